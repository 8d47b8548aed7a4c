// What the files of the Windows platform layer share: handles that close
// themselves, the form of a path the file calls take, the attempts that are
// tried again while another program holds a file for a moment, and the
// looks at a name (what it is, whether it is a link). Every file call goes
// through the table of win32_calls.h. Internal to platform/win32.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform.h"
#include "win32_calls.h"

namespace deriveriz::platform::win32 {

inline const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline std::u16string U(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

inline std::u16string U(const wchar_t* text) { return U(text, std::wcslen(text)); }

// What the user can do about a system error code.
Cause CauseOf(DWORD code);

// A handle that closes itself.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~Handle() { Close(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Close() {
        if (valid()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The form of a path that the file calls take whatever its length. A path
// whose full form (what Windows measures, also for a relative name such as
// "deriveriz.ini" in a deep working folder) is near MAX_PATH characters or
// longer gets the "\\?\" prefix, which lifts the limit where the system
// does not do so by itself (a program may only ask for it in its manifest;
// the system's own setting may still be off). Prefixed paths skip the
// system's clean-up of the text, so a path the user typed with that prefix
// has its doubled separators collapsed and its "/" made "\" here
// ("\\?\C:\project\" + "\Table of Contents.hhc"). Shorter paths are passed
// on as they are.
std::wstring ApiPath(const std::u16string& path);

// The failures that may be another program holding a file for a moment
// (virus scanners, the search indexer and sync clients open a file that
// has just been written), by what is being done:
// - creating a new file: a sharing or lock violation only; access denied is
//   a folder that refuses new files, for good;
// - opening an existing file: also access denied, but only while the file
//   refuses every open, which is what a file being deleted by another
//   program answers (see Open); one that still opens for its attributes
//   refuses this open for good (its ACL, a share's read rights, a folder
//   such as Program Files) and is told at once;
// - moving or removing a file that exists: also access denied;
// - ReplaceFileW: a sharing or lock violation, and "unable to remove the
//   replaced file" when another program has it open. Its access denied is
//   a share that refuses the replace (see PutInPlace), not a hold.
inline constexpr DWORD kHeldNewFile[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION};
inline constexpr DWORD kHeldFile[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED};
inline constexpr DWORD kHeldReplace[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED};

// Calls `attempt` until it succeeds, fails with a code for which `held`
// says no, or the waits between attempts (growing, kHeldRetryBudget in
// all) are used up. The last failure's code stays the thread's last error.
template <typename Attempt, typename Held>
bool RetriedWhile(Attempt&& attempt, Held&& held) {
    DWORD waited = 0;
    for (DWORD wait = 10;; wait *= 2) {
        if (attempt()) return true;
        const DWORD code = ::GetLastError();
        if (waited >= win32::kHeldRetryBudget || !held(code)) {
            ::SetLastError(code);
            return false;
        }
        wait = std::min(wait, win32::kHeldRetryBudget - waited);
        SystemCalls().sleep(wait);
        waited += wait;
    }
}

// The same, tried again for the codes in `held`.
template <typename Attempt>
bool Retried(Attempt&& attempt, std::span<const DWORD> held) {
    return RetriedWhile(std::forward<Attempt>(attempt),
                        [held](DWORD code) { return std::find(held.begin(), held.end(), code) != held.end(); });
}

DWORD Attributes(const std::u16string& path);

// What a look at a name found. A name holds nothing only when the system
// says so (ERROR_FILE_NOT_FOUND). Any other failure tells nothing about
// the name, and what it may hold is kept: a share whose link dropped
// (ERROR_NETNAME_DELETED), a file being deleted (ERROR_ACCESS_DENIED), and
// ERROR_PATH_NOT_FOUND, which says that the folder on the way is not
// there (removed, a USB disk pulled, a mapped drive letter dropped), not
// that the name in it holds nothing.
struct Look {
    enum State { Here, Gone, Unknown } state = Unknown;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;  // when Here
    DWORD error = 0;                             // why it is not Here
};
Look LookAt(const std::u16string& path);

// `flags` may hold file attributes too; without any, the file is normal.
HANDLE CreateFileOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Opens or creates a file; tried again for a while when another program
// holds it for a moment (a new file: see kHeldNewFile; an existing file
// refused with access denied only while it refuses every open).
Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

// The same, at once: for probes where a failure only means "not now".
Handle OpenOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

// MoveFileExW with MOVEFILE_WRITE_THROUGH, and MOVEFILE_REPLACE_EXISTING
// unless `replace` is false (then a name that holds a file is never
// taken), and DeleteFileW; both tried again while another program holds
// the file.
bool Move(const std::u16string& from, const std::u16string& to, bool replace = true);
bool Remove(const std::u16string& path);

// Which file a handle is open on, with its size and last-write time: the
// one way every stamp of this layer is made, so that any two compare.
// Where the system gives FILE_ID_INFO (GetFileInformationByHandleEx with
// FileIdInfo, through the table), its 64-bit volume serial number and
// 128-bit file ID; where it refuses that (older systems, some
// redirectors), the 32-bit serial and 64-bit index of
// BY_HANDLE_FILE_INFORMATION, which also gives `info` (size, time,
// attributes) in both cases. What each file system gives:
// - NTFS: both, the 128-bit ID the 64-bit index widened; stable while the
//   file lives, reused only after it is deleted;
// - ReFS (a Dev Drive): a 128-bit ID; its 64-bit index "is not guaranteed
//   to be unique", which is why FileIdInfo is asked first;
// - FAT and exFAT: an ID made from the directory entry's place, which the
//   next file in that place gets;
// - SMB shares: what the server hands on (a Samba share on ext4: the inode
//   number, given to the next file once freed); Remote Desktop and
//   virtual machines' shared folders: one ID for different files once a
//   handle is closed;
// - the WebDAV redirector, some network storage: zero, or all ones: no ID.
// An ID alone therefore never says that a file is the one found earlier:
// SameFile asks the size and time too.
bool Identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, FileStamp& stamp);

// Whether the stamp carries a file ID: some file systems give none (zero:
// the WebDAV redirector, some network storage; all ones: the ID of none,
// in 64 or 128 bits).
bool HasFileId(const FileStamp& stamp);

// Whether two stamps are of one file: both have a file ID (HasFileId) and
// the volume, the file ID, the size and the last-write time all agree.
// Without IDs, no two files are known to be one.
bool SameFile(const FileStamp& a, const FileStamp& b);

// The stamp of the file that `path` leads to (a link followed), through an
// open that asks for nothing but its attributes, which even a folder that
// Controlled Folder Access guards allows. Without one (the open or the
// query failed), `error` says why.
std::optional<FileStamp> StampAt(const std::u16string& path, DWORD& error);

bool IsFolder(const std::u16string& path);

std::u16string Join(std::u16string folder, const std::u16string& name);

// Whether a reparse point's tag makes it a link: only name surrogates
// (symbolic links, junctions and mount points) lead elsewhere. The cloud
// tags of files on demand (OneDrive, other sync clients), deduplicated
// files and the rest are files and folders in their own place. A reparse
// point whose tag is not known (0: the system did not say) counts as a
// link, so that nothing is followed or removed on a guess.
inline bool IsLinkTag(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

// Whether the name (with these attributes, from Attributes) is a link. The
// tag is read from the name itself, not from what it may point to.
bool IsLink(const std::u16string& path, DWORD attributes);

// Where the file that `path` names really lives: a symbolic link (or a
// chain of them) is followed. A name that does not exist yet, and a
// reparse point that is no link (a cloud file), stays as it is.
std::u16string FollowLinks(const std::u16string& path);

// Gives the file these attributes (or, with 0, the plain archive bit a new
// file has); times are left alone.
void SetAttributes(HANDLE file, DWORD attributes);

// The name of a file this tool writes beside its target before it takes
// the target's name: ".~deriveriz-" + six letters or digits + ".tmp". A name
// no other program uses, of a length that does not depend on the target's.
inline constexpr std::u16string_view kTempPrefix = u".~deriveriz-";
inline constexpr std::u16string_view kTempSuffix = u".tmp";
inline constexpr std::size_t kTempRandom = 6;

std::u16string RandomTempName();

// The system's text for an error code, as ErrorText gives it, with its
// inserts filled or dropped: %1 stands for `subject` where one is given
// (the program or document that was to be opened); every other insert
// (%2 to %99, and the kernel's printf conversions such as %hs, %ls, %wZ,
// %d, %x, %08lx), and %1 without a subject, is left out with the sentence
// it stands in. No insert is ever shown.
std::u16string ErrorTextAbout(DWORD code, std::u16string_view subject);

// A search of FindFirstFileW, ended when it goes.
struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { ::FindClose(search); }
};

}  // namespace deriveriz::platform::win32
