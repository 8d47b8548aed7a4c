// Windows implementation of the platform layer, on the Unicode Windows API.
// wchar_t is 16 bits here, so UTF-16 text crosses the API unconverted.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include "platform.h"
#include "utf.h"
#include "win32_calls.h"

namespace deriveriz::platform {

win32::Calls& win32::SystemCalls() {
    static Calls calls;
    return calls;
}

namespace {

using win32::SystemCalls;

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string U(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string U(const wchar_t* text) { return U(text, std::wcslen(text)); }

// What the user can do about a system error code.
Cause CauseOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
        return Cause::FileMissing;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: return Cause::ReadOnly;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return Cause::Held;
    default: return Cause::Other;
    }
}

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
std::wstring ApiPath(const std::u16string& path) {
    constexpr std::wstring_view kLong = L"\\\\?\\";
    constexpr std::wstring_view kDevice = L"\\\\.\\";
    std::wstring text(reinterpret_cast<const wchar_t*>(path.data()), path.size());
    if (text.starts_with(kLong)) {
        std::wstring out(kLong);
        for (std::size_t i = kLong.size(); i < text.size(); ++i) {
            const bool separator = text[i] == L'\\' || text[i] == L'/';
            if (separator && out.size() > kLong.size() && out.back() == L'\\') continue;
            out += separator ? L'\\' : text[i];
        }
        return out;
    }
    if (text.starts_with(kDevice)) return text;
    // Folders are limited to 248 characters, files to 259.
    constexpr std::size_t kShort = MAX_PATH - 12;
    const std::u16string full = FullPath(path);
    if (full.size() < kShort) return text;
    std::wstring out(reinterpret_cast<const wchar_t*>(full.data()), full.size());
    if (out.starts_with(kLong) || out.starts_with(kDevice)) return out;
    if (out.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + out.substr(2);
    if (out.size() >= 3 && out[1] == L':' && out[2] == L'\\') return std::wstring(kLong) + out;
    return out;
}

// The failures that may be another program holding a file for a moment
// (virus scanners, the search indexer and sync clients open a file that
// has just been written), by what is being done:
// - creating a new file: a sharing or lock violation only; access denied is
//   a folder that refuses new files, for good;
// - opening, moving or removing a file that exists: also access denied,
//   which is what a file being deleted by another program answers;
// - ReplaceFileW: a sharing or lock violation, and "unable to remove the
//   replaced file" when another program has it open. Its access denied is
//   a share that refuses the replace (see PutInPlace), not a hold.
constexpr DWORD kHeldNewFile[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION};
constexpr DWORD kHeldFile[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED};
constexpr DWORD kHeldReplace[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED};

// Calls `attempt` until it succeeds, fails with a code that is not in
// `held`, or the waits between attempts (growing, kHeldRetryBudget in all)
// are used up. The last failure's code stays the thread's last error.
template <typename Attempt>
bool Retried(Attempt&& attempt, std::span<const DWORD> held) {
    DWORD waited = 0;
    for (DWORD wait = 10;; wait *= 2) {
        if (attempt()) return true;
        const DWORD code = ::GetLastError();
        if (std::find(held.begin(), held.end(), code) == held.end() || waited >= win32::kHeldRetryBudget) {
            ::SetLastError(code);
            return false;
        }
        wait = std::min(wait, win32::kHeldRetryBudget - waited);
        SystemCalls().sleep(wait);
        waited += wait;
    }
}

DWORD Attributes(const std::u16string& path) { return SystemCalls().getFileAttributes(ApiPath(path).c_str()); }

// `flags` may hold file attributes too; without any, the file is normal.
HANDLE CreateFileOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    constexpr DWORD kAttributeBits = 0xFFFF;
    if ((flags & kAttributeBits) == 0) flags |= FILE_ATTRIBUTE_NORMAL;
    return SystemCalls().createFile(ApiPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Opens or creates a file; tried again for a while when another program
// holds it for a moment (a new file: see kHeldNewFile).
Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Retried(
        [&] {
            handle = CreateFileOnce(path, access, share, disposition, flags);
            return handle != INVALID_HANDLE_VALUE;
        },
        disposition == CREATE_NEW ? std::span<const DWORD>(kHeldNewFile) : std::span<const DWORD>(kHeldFile));
    return Handle(handle);
}

// The same, at once: for probes where a failure only means "not now".
Handle OpenOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return Handle(CreateFileOnce(path, access, share, disposition, flags));
}

bool Move(const std::u16string& from, const std::u16string& to) {
    return Retried(
        [&] {
            return SystemCalls().moveFileEx(ApiPath(from).c_str(), ApiPath(to).c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        kHeldFile);
}

bool Remove(const std::u16string& path) {
    return Retried([&] { return SystemCalls().deleteFile(ApiPath(path).c_str()) != 0; }, kHeldFile);
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileStamp stamp;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    stamp.modified = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

// Whether the handle is an ordinary file on disk (not a folder, pipe,
// console or device); fills `info` for it.
bool IsRegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string Join(std::u16string folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    return folder + name;
}

// Whether a reparse point's tag makes it a link: only name surrogates
// (symbolic links, junctions and mount points) lead elsewhere. The cloud
// tags of files on demand (OneDrive, other sync clients), deduplicated
// files and the rest are files and folders in their own place. A reparse
// point whose tag is not known (0: the system did not say) counts as a
// link, so that nothing is followed or removed on a guess.
bool IsLinkTag(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

// Whether the name (with these attributes, from Attributes) is a link. The
// tag is read from the name itself, not from what it may point to.
bool IsLink(const std::u16string& path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    const Handle name = OpenOnce(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!name.valid() ||
        !SystemCalls().getFileInformationByHandleEx(name.get(), FileAttributeTagInfo, &info, sizeof info))
        return true;
    // No tag (wine answers so for the links it shows) is no answer.
    return IsLinkTag(info.ReparseTag);
}

// Where the file that `path` names really lives: a symbolic link (or a
// chain of them) is followed. A name that does not exist yet, and a
// reparse point that is no link (a cloud file), stays as it is.
std::u16string FollowLinks(const std::u16string& path) {
    if (!IsLink(path, Attributes(path))) return path;
    const Handle file = OpenOnce(path, 0, kShareAll, OPEN_EXISTING);
    if (!file.valid()) return path;
    std::array<wchar_t, 32768> buffer{};
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buffer.size()) return path;
    std::u16string final = U(buffer.data(), n);
    // "\\?\C:\..." -> "C:\...", "\\?\UNC\server\..." -> "\\server\..."
    if (final.starts_with(u"\\\\?\\UNC\\")) return u"\\" + final.substr(7);
    if (final.starts_with(u"\\\\?\\")) return final.substr(4);
    return final;
}

// Gives the file these attributes (or, with 0, the plain archive bit a new
// file has); times are left alone.
void SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_ARCHIVE;
    ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// ------------------------------------------------------------- safe save

// The files of a save: ".~deriveriz-" + six letters or digits + ".tmp" for
// the new bytes, the same with ".old" for the replaced file while the
// system swaps the two. Names no other program uses, of a length that does
// not depend on the target's.
constexpr std::u16string_view kTempPrefix = u".~deriveriz-";
constexpr std::u16string_view kTempSuffix = u".tmp";
constexpr std::u16string_view kBackupSuffix = u".old";
constexpr std::size_t kTempRandom = 6;

bool IsTempName(std::u16string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (!name.starts_with(kTempPrefix) || !(name.ends_with(kTempSuffix) || name.ends_with(kBackupSuffix)))
        return false;
    for (char16_t c : name.substr(kTempPrefix.size(), kTempRandom)) {
        const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!alnum) return false;
    }
    return true;
}

std::u16string RandomTempName() {
    static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 engine{std::random_device{}() ^ ::GetCurrentProcessId() ^ ::GetTickCount()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::u16string name(kTempPrefix);
    for (std::size_t i = 0; i < kTempRandom; ++i) name += kAlphabet[pick(engine)];
    name += kTempSuffix;
    return name;
}

// A search of FindFirstFileW, ended when it goes.
struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { ::FindClose(search); }
};

// A killed save leaves its temporary file behind. Removes those in the
// folder that no process has open: a save keeps its own open until its
// replace is done, and the handle dies with its process. A file opened
// here without sharing, to be deleted when closed, cannot be one in use.
// Never taken: folders, links (a reparse point that is a name surrogate,
// or whose tag is not known), and read-only files, which is how a save
// marks a file of this name that its message told the user about (see
// Rescue). A cloud file (a synced folder's placeholder) is a file.
void RemoveLeftovers(const std::u16string& folder) {
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = Join(folder, std::u16string(kTempPrefix) + u"*");
    const HANDLE search = SystemCalls().findFirstFile(ApiPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const SearchCloser closer{search};
    do {
        const std::u16string name = U(found.cFileName);
        // The pattern also matches short names: only our own long names count.
        if (!IsTempName(name) || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            continue;
        // dwReserved0 holds the tag of a reparse point.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(found.dwReserved0)) continue;
        const Handle leftover = OpenOnce(Join(folder, name), DELETE, 0, OPEN_EXISTING,
                                         FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
    } while (SystemCalls().findNextFile(search, &found));
}

class FileSink : public ByteSink {
public:
    explicit FileSink(HANDLE file) : file_(file) {}
    void Write(std::string_view bytes) override {
        if (buffer_.size() + bytes.size() > kBufferSize) Flush();
        if (bytes.size() >= kBufferSize) {
            WriteAll(bytes);
        } else {
            buffer_.append(bytes);
        }
    }
    void Flush() {
        WriteAll(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBufferSize = 1 << 16;
    void WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data(), piece, &written, nullptr) || written == 0) ThrowWriteError();
            bytes.remove_prefix(written);
        }
    }
    HANDLE file_;
    std::string buffer_;
};

// An exclusive byte-range lock far beyond the end of the file that a save
// replaces: every save of this tool takes it on the file it is about to
// replace, so a second save waits until the first has replaced the file
// (and then finds it changed). The system releases it with the handle, also
// when the process dies.
class SaveLock {
public:
    explicit SaveLock(HANDLE file) : file_(file) {
        overlapped_.Offset = 0xFFFFFFFEu;
        overlapped_.OffsetHigh = 0x7FFFFFFFu;
        locked_ = ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &overlapped_) != 0;
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    ~SaveLock() {
        if (locked_) ::UnlockFileEx(file_, 0, 1, 0, &overlapped_);
    }

private:
    HANDLE file_;
    OVERLAPPED overlapped_{};
    bool locked_ = false;
};

// Keeps the saves of this tool into one folder, on this machine, from
// running their last steps at the same time: between closing its
// temporary file and replacing the target a save's file is not open, and
// the clean-up of leftovers must not take it then. A named mutex (see
// FolderLockName), released by the system when its holder dies.
class FolderGuard {
public:
    explicit FolderGuard(const std::u16string& folder) {
        const std::wstring name = win32::FolderLockName(folder);
        mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name.c_str()));
        // Without the right to the global namespace: this session's.
        if (!mutex_.valid()) mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name.c_str() + 7));
        if (!mutex_.valid()) return;
        const DWORD waited = ::WaitForSingleObject(mutex_.get(), INFINITE);
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        if (held_) ::ReleaseMutex(mutex_.get());
    }

private:
    Handle mutex_;
    bool held_ = false;
};

// One save's names and what it found of the target, for its steps.
struct Save {
    std::u16string path;    // as given; the messages name its full path
    std::u16string target;  // links followed
    std::u16string full;    // the target's full path
    std::u16string folder;  // the target's folder, with its separator
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    bool exists = false;
    FileStamp old;          // the replaced file as found (volume and file ID)
    std::u16string temp;    // the new bytes, under this tool's name
    std::u16string backup;  // where ReplaceFileW puts the replaced file

    [[noreturn]] void Fail(DWORD code) const {
        ThrowCreateError(FullPath(path), ErrorText(static_cast<int>(code)), CauseOf(code));
    }
};

// Whether the target's name still holds the file the save found there.
bool HoldsTheOldFile(const Save& save) {
    const Handle now = OpenOnce(save.target, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!now.valid() || !::GetFileInformationByHandle(now.get(), &info)) return false;
    const FileStamp there = StampOf(info);
    return there.volume == save.old.volume && there.file == save.old.file;
}

// Before anything is written, the target must be one that a save may
// replace: a folder ("not a regular file"), a read-only file (told at once,
// ERROR_ACCESS_DENIED, not after the waits for a held file), a file that
// cannot be opened for writing (access denied, a sharing or lock violation
// after the waits) and a folder that is missing are refused, each with the
// system's reason and its cause. A name that does not exist is a first save.
void CheckTarget(Save& save) {
    save.attributes = Attributes(save.target);
    save.exists = save.attributes != INVALID_FILE_ATTRIBUTES;
    if (!save.exists) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) save.Fail(code);
        return;
    }
    if (save.attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowCreateError(FullPath(save.path), kNotRegularFile);
    if (save.attributes & FILE_ATTRIBUTE_READONLY) save.Fail(ERROR_ACCESS_DENIED);
    const Handle probe = Open(save.target, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    if (!probe.valid()) save.Fail(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsRegularFile(probe.get(), info)) ThrowCreateError(FullPath(save.path), kNotRegularFile);
    save.old = StampOf(info);
}

// Writes the new bytes into a temporary file of this tool's name beside
// the target, created new (CREATE_NEW: a name taken is tried again with
// another) and kept from the search indexer (FILE_ATTRIBUTE_NOT_CONTENT_
// INDEXED) while it is written, then flushed to disk. A folder that
// refuses new files (access denied) is reported at once; a failed write or
// flush is "Stream write error". The file keeps the replaced file's
// attributes (hidden, system, archive, not indexed), or a new file's. The
// file stays open, shared, so that no other save takes it for a leftover.
Handle WriteTemporary(Save& save) {
    Handle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        save.temp = Join(save.folder, RandomTempName());
        file = Open(save.temp, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (file.valid()) break;
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS || attempt == 16) save.Fail(code);
    }
    return file;
}

void FillTemporary(const Save& save, HANDLE file, const std::function<void(ByteSink&)>& produce) {
    FileSink sink(file);
    produce(sink);
    sink.Flush();
    if (!::FlushFileBuffers(file)) ThrowWriteError();
    SetAttributes(file, save.exists ? save.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                                    : 0);
}

// The names the user is told about when neither the new nor the old file
// could be put in place: "<name>.new" and "<name>.old" beside the target
// ("<name>.new-2", ... when taken). Out of the leftover pattern, so no
// later save removes them.
std::u16string RescueName(const Save& save, std::u16string_view ending, int number) {
    std::u16string name = save.full + u"." + std::u16string(ending);
    if (number > 1) name += u"-" + U16(std::to_string(number));
    return name;
}

// Gives a file that a message is about to name a name of its own: the
// first of the rescue names that is free (a rename that never replaces).
// Where no rename is possible (the move was refused, which is why the save
// failed), the file keeps its temporary name and is made read-only, which
// the clean-up of leftovers never takes. Returns the name to tell.
std::u16string Rescue(const Save& save, const std::u16string& file, std::u16string_view ending) {
    for (int number = 1; number <= 99; ++number) {
        const std::u16string name = RescueName(save, ending, number);
        if (SystemCalls().moveFileEx(ApiPath(file).c_str(), ApiPath(name).c_str(), MOVEFILE_WRITE_THROUGH))
            return name;
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    const DWORD attributes = Attributes(file);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(ApiPath(file).c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    return file;
}

// ReplaceFileW failed and the target's name no longer holds the old file.
// Windows documents two such states: ERROR_UNABLE_TO_MOVE_REPLACEMENT
// (1176) with the replaced file gone, and ERROR_UNABLE_TO_MOVE_
// REPLACEMENT_2 (1177) with the replaced file under the backup name; in
// both the new file is still under its temporary name. What the names hold
// is looked at rather than taken from the code. In order:
// - the new file is moved into place: saved;
// - else the old file is moved back from the backup name: "Cannot create
//   file" with the replace's reason, the new file removed;
// - else neither is in place: both are renamed out of the leftover pattern
//   (Rescue) and the message names them (Cause::NotInPlace). Neither is
//   ever deleted: each may be the only copy.
void Recover(const Save& save, DWORD code) {
    if (Move(save.temp, save.full)) {
        if (Attributes(save.backup) != INVALID_FILE_ATTRIBUTES) Remove(save.backup);
        return;
    }
    const bool backupKept = Attributes(save.backup) != INVALID_FILE_ATTRIBUTES;
    if (backupKept && Move(save.backup, save.full)) {
        Remove(save.temp);
        save.Fail(code);
    }
    std::u16string where = ErrorText(static_cast<int>(code)) + u". The file is not there now: its new contents are in \"" +
                           FullPath(Rescue(save, save.temp, u"new")) + u"\"";
    if (backupKept) where += u", its old contents in \"" + FullPath(Rescue(save, save.backup, u"old")) + u"\"";
    ThrowCreateError(FullPath(save.path), where, Cause::NotInPlace);
}

// What redirectors answer when a share cannot do what ReplaceFileW asks:
// a share that grants "Change" but not WRITE_DAC on the new file refuses
// with ERROR_ACCESS_DENIED; others with ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION.
bool ShareRefusesReplace(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
           code == ERROR_INVALID_FUNCTION;
}

// Puts the closed temporary file in place of the target.
// - First save (no file yet): MoveFileExW, write-through; a failure is
//   "Cannot create file" and the temporary file goes.
// - Otherwise ReplaceFileW, the replaced file going to the backup name
//   while the system swaps the two; tried again while another program
//   holds a file (kHeldReplace). When it fails:
//   - the name still holds the old file and the error is a share's refusal
//     (ShareRefusesReplace): the new file is moved over it with MoveFileExW
//     (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which carries
//     no ACL, named stream or creation time over; if that fails too, the
//     old file stays and the message gives the replace's reason;
//   - the name still holds a file, otherwise: "Cannot create file" with the
//     replace's reason; the old file stays, the new one goes;
//   - the name holds nothing: Recover.
// `release` lets go of this save's own hold on the old file, which must
// happen before the names are looked at (a file removed while open keeps
// its name until the last handle goes). Returns normally when saved; the
// caller then no longer removes the temporary file (`kept`).
void PutInPlace(Save& save, const std::function<void()>& release, bool& kept) {
    if (!save.exists) {
        if (!Move(save.temp, save.full)) save.Fail(::GetLastError());
        kept = true;
        return;
    }
    save.backup = save.temp;
    save.backup.replace(save.backup.size() - kTempSuffix.size(), kTempSuffix.size(), kBackupSuffix);
    const bool replaced = Retried(
        [&] {
            return SystemCalls().replaceFile(ApiPath(save.full).c_str(), ApiPath(save.temp).c_str(),
                                             ApiPath(save.backup).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                             nullptr) != 0;
        },
        kHeldReplace);
    if (replaced) {
        // The old bytes under the backup name are no longer needed.
        if (Attributes(save.backup) != INVALID_FILE_ATTRIBUTES) Remove(save.backup);
        kept = true;
        return;
    }
    const DWORD code = ::GetLastError();
    release();
    if (Attributes(save.full) != INVALID_FILE_ATTRIBUTES) {
        if (ShareRefusesReplace(code) && HoldsTheOldFile(save) && Move(save.temp, save.full)) {
            kept = true;
            return;
        }
        save.Fail(code);
    }
    // The new file may now be the only copy: it is kept until it is in its
    // place or the old file is back.
    kept = true;
    Recover(save, code);
}

}  // namespace

char16_t PathSeparator() { return u'\\'; }

namespace win32 {

namespace {
std::function<void()>& WaitHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void SetWaitHook(std::function<void()> hook) { WaitHook() = std::move(hook); }

void WINAPI WaitBetweenAttempts(DWORD milliseconds) {
    for (;;) {
        if (WaitHook()) WaitHook()();
        const DWORD slice = std::min(milliseconds, kWaitSlice);
        ::Sleep(slice);
        milliseconds -= slice;
        if (milliseconds == 0) return;
    }
}

std::wstring FolderLockName(const std::u16string& folder) {
    wchar_t name[96];
    const Handle handle =
        OpenOnce(folder, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle.valid() && ::GetFileInformationByHandle(handle.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::swprintf(name, 96, L"Global\\deriveriz-save-%08lx-%08lx%08lx",
                      static_cast<unsigned long>(info.dwVolumeSerialNumber),
                      static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
        return name;
    }
    // Named after the folder's full path, whatever its case.
    std::uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : LowerCase(FullPath(folder))) {
        hash ^= unit;
        hash *= 1099511628211ull;
    }
    std::swprintf(name, 96, L"Global\\deriveriz-save-path-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace win32

std::u16string CurrentFolder() {
    // The buffer the folder must fit: MAX_PATH + 1 characters.
    std::array<wchar_t, 261> buffer{};
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n >= buffer.size()) {
        std::array<wchar_t, 32768> whole{};
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(whole.size()), whole.data());
        throw Error(u"The working folder \"" + U(whole.data(), length < whole.size() ? length : 0) +
                    u"\" is longer than 260 characters: start the program from a shorter folder");
    }
    return U(buffer.data(), n);
}

std::u16string FullPath(const std::u16string& path) {
    if (path.empty()) return path;
    DWORD size = MAX_PATH;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring buffer(size, L'\0');
        const DWORD n = ::GetFullPathNameW(W(path), size, buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < size) return U(buffer.data(), n);
        size = n;
    }
    return path;
}

bool ListFolder(const std::u16string& folder, const std::function<void(const FolderEntry&)>& visit) {
    std::u16string pattern = folder;
    if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
    pattern += u"*.*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = SystemCalls().findFirstFile(ApiPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    const SearchCloser closer{search};
    FolderEntry item;  // one for all entries: a folder may hold millions
    do {
        item.name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
        item.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        visit(item);
    } while (SystemCalls().findNextFile(search, &found));
    return true;
}

FileStamp ReadFile(const std::u16string& path, const std::function<void(std::string_view)>& chunk,
                   const std::function<void(std::uint64_t size)>& sized) {
    // Others may read the file, but a program that has it open for writing
    // makes the open fail, as does one that starts writing while we read.
    // A folder is told at once rather than after the waits of a held file.
    if (IsFolder(path)) ThrowOpenError(FullPath(path), kNotRegularFile);
    const Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        if (IsFolder(path)) ThrowOpenError(FullPath(path), kNotRegularFile);
        ThrowOpenError(FullPath(path), ErrorText(static_cast<int>(code)), CauseOf(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsRegularFile(file.get(), info)) ThrowOpenError(FullPath(path), kNotRegularFile);
    if (sized) sized((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const DWORD code = ::GetLastError();
            ThrowOpenError(FullPath(path), ErrorText(static_cast<int>(code)), CauseOf(code));
        }
        if (n == 0) break;
        chunk(std::string_view(buffer.data(), n));
    }
    return StampOf(info);
}

std::string ReadWholeFile(const std::u16string& path, FileStamp* stamp) {
    std::string bytes;
    const FileStamp read = ReadFile(
        path, [&](std::string_view piece) { bytes.append(piece); }, [&](std::uint64_t size) { bytes.reserve(size); });
    if (stamp) *stamp = read;
    return bytes;
}

// The steps: CheckTarget, WriteTemporary and FillTemporary, the changed
// check under the locks, PutInPlace (with Recover), and the clean-up of
// leftovers once the file is in place.
void SafeSave(const std::u16string& path, const std::function<void(ByteSink&)>& produce,
              const FileStamp* unchangedSince) {
    Save save;
    save.path = path;
    save.target = FollowLinks(path);
    save.full = FullPath(save.target);
    const auto slash = save.full.find_last_of(u"\\/");
    save.folder = slash == std::u16string::npos ? u"." : save.full.substr(0, slash + 1);
    CheckTarget(save);

    Handle file = WriteTemporary(save);
    // Removed on the way out unless it is in its place, or it may be the
    // only copy of the contents (see PutInPlace).
    bool kept = false;
    struct Cleanup {
        const Save& save;
        const bool& kept;
        ~Cleanup() {
            if (!kept) Remove(save.temp);
        }
    } cleanup{save, kept};
    FillTemporary(save, file.get(), produce);

    // Another save of this tool into the same file waits here until this
    // one has replaced it; then it finds the file changed.
    Handle locked;
    std::optional<SaveLock> lock;
    if (save.exists) {
        locked = Open(save.target, GENERIC_READ, kShareAll, OPEN_EXISTING);
        if (!locked.valid()) {
            const DWORD code = ::GetLastError();
            if (unchangedSince && code == ERROR_FILE_NOT_FOUND) ThrowChangedError(FullPath(path));
            save.Fail(code);
        }
        lock.emplace(locked.get());
    }
    const FolderGuard guard(save.folder);
    if (unchangedSince) {
        const Handle now = OpenOnce(save.target, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!now.valid() || !::GetFileInformationByHandle(now.get(), &info) || StampOf(info) != *unchangedSince)
            ThrowChangedError(FullPath(path));
    }
    // ReplaceFileW wants the new file to itself; the folder guard keeps
    // other saves' clean-up away from it from here on.
    file.Close();
    PutInPlace(
        save,
        [&] {
            lock.reset();
            locked.Close();
        },
        kept);
    RemoveLeftovers(save.folder);
}

void SafeSave(const std::u16string& path, std::string_view bytes, const FileStamp* unchangedSince) {
    SafeSave(path, [&](ByteSink& sink) { sink.Write(bytes); }, unchangedSince);
}

std::optional<Page> ReadPage(const std::u16string& path) {
    try {
        Page page;
        page.path = path;
        page.bytes = ReadWholeFile(path, &page.stamp);
        return page;
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool CopyPage(const Page& page, const std::u16string& folder, std::span<const std::u16string> below) {
    if (below.empty()) return false;
    std::u16string target = folder;
    for (std::size_t i = 0; i + 1 < below.size(); ++i) {
        target = Join(target, below[i]);
        // A link on the way is not followed, and no folder is created; a
        // synced folder (a cloud reparse point) is a folder.
        const DWORD attributes = Attributes(target);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            IsLink(target, attributes))
            return false;
    }
    const std::u16string place = target;
    target = Join(target, below.back());
    const DWORD attributes = Attributes(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (IsLink(target, attributes)) {
            // A link to a folder is removed first; a link to a file is
            // replaced by the page below. What it points to stays as it is.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !::RemoveDirectoryW(ApiPath(target).c_str())) return false;
        } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            return false;
        } else {
            // Copying the page onto itself would change nothing.
            const Handle existing = OpenOnce(target, 0, kShareAll, OPEN_EXISTING);
            BY_HANDLE_FILE_INFORMATION info{};
            if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &info)) {
                const FileStamp there = StampOf(info);
                if (there.volume == page.stamp.volume && there.file == page.stamp.file) return true;
            }
        }
    }
    // The page is written beside the target under a name of this tool's
    // own and then takes the target's name in one step, so a copy that
    // fails part way (a full disk) leaves the old page whole and no page
    // half written. A frame folder that refuses new files is told at once.
    const std::u16string temp = Join(place, RandomTempName());
    {
        Handle file = Open(temp, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (!file.valid()) return false;
        std::string_view rest = page.bytes;
        while (!rest.empty()) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
            if (!::WriteFile(file.get(), rest.data(), piece, &written, nullptr) || written == 0) {
                file.Close();
                Remove(temp);
                return false;
            }
            rest.remove_prefix(written);
        }
        SetAttributes(file.get(), 0);
    }
    if (Move(temp, target)) return true;
    Remove(temp);
    return false;
}

namespace {

// Hands a path or address to the shell, which starts the program associated
// with it from its own registered place (never a program found by a bare
// name in the working folder). Some shell handlers need COM on the calling
// thread, as the documentation of ShellExecuteW asks.
std::optional<std::u16string> ShellOpen(const std::u16string& what) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ::SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, nullptr, W(what), nullptr, nullptr, SW_SHOWNORMAL));
    DWORD code = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result > 32) return std::nullopt;
    // The old-style results, where the last error says nothing more.
    if (code == ERROR_SUCCESS) {
        switch (result) {
        case SE_ERR_NOASSOC: code = ERROR_NO_ASSOCIATION; break;
        case SE_ERR_ACCESSDENIED: code = ERROR_ACCESS_DENIED; break;
        case SE_ERR_FNF: code = ERROR_FILE_NOT_FOUND; break;
        case SE_ERR_PNF: code = ERROR_PATH_NOT_FOUND; break;
        case SE_ERR_OOM: case 0: code = ERROR_NOT_ENOUGH_MEMORY; break;
        default: code = ERROR_INVALID_FUNCTION; break;
        }
    }
    return ErrorText(static_cast<int>(code));
}

}  // namespace

std::optional<std::u16string> OpenDocument(const std::u16string& path) { return ShellOpen(FullPath(path)); }

std::optional<std::u16string> OpenAddress(const std::u16string& address) { return ShellOpen(address); }

void LowerCaseInPlace(std::u16string& text) {
    if (!text.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    LowerCaseInPlace(out);
    return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string out;
    AppendAnsiDecoded(out, bytes);
    return out;
}

void AppendAnsiDecoded(std::u16string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const int size = static_cast<int>(bytes.size());
    const std::size_t start = out.size();
    // No code page gives more UTF-16 units than it has bytes: one call
    // almost always does; else it is asked how many there are.
    out.resize(start + bytes.size());
    int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + start), size);
    if (n == 0) {
        n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
        out.resize(start + static_cast<std::size_t>(n));
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + start), n);
    }
    out.resize(start + static_cast<std::size_t>(n));
}

void AppendAnsi(std::string& out, std::u16string_view text) {
    if (text.empty()) return;
    const auto* units = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    // Best fit allowed; what has none becomes the code page's default, '?'.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, units, size, nullptr, 0, nullptr, nullptr);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_ACP, 0, units, size, out.data() + start, n, nullptr, nullptr);
}

// Large pages need a privilege that an editor's account does not have.
void AdviseLargeBlock(void*, std::size_t) {}

const char16_t* AnsiByteTable() {
    // Only a code page of one byte per character that keeps ASCII has one.
    static const std::optional<std::array<char16_t, 256>> table = []() -> std::optional<std::array<char16_t, 256>> {
        CPINFO info{};
        if (!::GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return std::nullopt;
        std::array<char16_t, 256> units{};
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            wchar_t unit = 0;
            if (::MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1) return std::nullopt;
            if (b < 0x80 && unit != static_cast<wchar_t>(b)) return std::nullopt;
            units[static_cast<std::size_t>(b)] = static_cast<char16_t>(unit);
        }
        return units;
    }();
    return table ? table->data() : nullptr;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

bool AnsiCanHold(std::u16string_view text) { return AnsiToUtf16(Utf16ToAnsi(text)) == text; }

std::u16string ErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string out = n ? U(text, n) : std::u16string();
    if (text) ::LocalFree(text);
    return TrimErrorText(std::move(out));
}

}  // namespace deriveriz::platform
