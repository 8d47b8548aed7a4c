// The Windows platform layer's safe save: a temporary file of this tool's
// name beside the target, flushed, and put in place with ReplaceFileW;
// what is done when the system fails part way; the locks that keep saves
// of this tool apart; and the clean-up of what a killed save left.
#include <windows.h>

#include <cstdio>
#include <optional>

#include "files.h"
#include "utf.h"

namespace deriveriz::platform {

using namespace win32;

namespace {

// ------------------------------------------------------------ the names

// A save writes its new bytes to a file of this tool's name beside the
// target, ".~deriveriz-" + three letters or digits that stand for the
// target's name + three chosen at random + ".tmp", and ReplaceFileW keeps
// the replaced file under the same name ending in ".old" while it swaps the
// two. Clean-up can take neither while it may be the only copy:
// - a ".tmp" file holds new contents, which a failed save's message may
//   name; it is removed only by a later save of the file it was made for,
//   once that file is in place and readable (RemoveLeftovers);
// - a ".old" file may hold the only copy of the old contents: only the
//   save that made it removes it.
constexpr std::u16string_view kBackupSuffix = u".old";
constexpr std::size_t kTagLength = 3;

// The three characters that stand for the target's name (its last part,
// whatever its case): lower-case letters and digits.
std::u16string TagOf(const std::u16string& full) {
    const auto slash = full.find_last_of(u"\\/");
    const std::u16string name = LowerCase(slash == std::u16string::npos ? full : full.substr(slash + 1));
    std::uint32_t hash = 2166136261u;
    for (const char16_t unit : name) {
        hash ^= unit;
        hash *= 16777619u;
    }
    static constexpr char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
    std::u16string tag;
    for (std::size_t i = 0; i < kTagLength; ++i, hash /= 36) tag += kDigits[hash % 36];
    return tag;
}

std::u16string TempNameFor(const std::u16string& tag) {
    std::u16string name = RandomTempName();
    name.replace(kTempPrefix.size(), kTagLength, tag);
    return name;
}

// The name ReplaceFileW keeps the replaced file under: the temporary
// file's, ending in ".old".
std::u16string BackupNameOf(const std::u16string& temp) {
    std::u16string name = temp;
    name.replace(name.size() - kTempSuffix.size(), kTempSuffix.size(), kBackupSuffix);
    return name;
}

// Whether `name` is a ".tmp" file that a save of the file with this tag
// wrote (the tag spelt exactly: the search below ignores case).
bool IsLeftoverOf(std::u16string_view name, std::u16string_view tag) {
    if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
    const std::u16string_view middle = name.substr(kTempPrefix.size(), kTempRandom);
    if (!middle.starts_with(tag)) return false;
    for (char16_t c : middle) {
        const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!alnum) return false;
    }
    return true;
}

// The names the user is told about when a save cannot put the new or the
// old file in place: "<name>.new" and "<name>.old" beside the target
// ("<name>.new-2", ... when taken). Out of this tool's names, so no later
// save removes them.
std::u16string RescueName(const std::u16string& full, std::u16string_view ending, int number) {
    std::u16string name = full + u"." + std::u16string(ending);
    if (number > 1) name += u"-" + U16(std::to_string(number));
    return name;
}

// ------------------------------------------------------------ one save

// One save's names and what it found of the target, for its steps.
struct Save {
    std::u16string path;    // as given; the messages name its full path
    std::u16string target;  // links followed
    std::u16string full;    // the target's full path
    std::u16string folder;  // the target's folder, with its separator
    std::u16string tag;     // stands for the target's name in this save's file names
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    bool exists = false;
    FileStamp old;          // the replaced file as found (Identify)
    std::u16string temp;    // the new bytes, under this tool's name
    std::u16string backup;  // where ReplaceFileW puts the replaced file
    std::uint64_t size = 0; // how many bytes the new file holds

    [[noreturn]] void Fail(DWORD code) const {
        ThrowCreateError(FullPath(path), ErrorText(static_cast<int>(code)), CauseOf(code));
    }
    // Controlled Folder Access ("Ransomware protection" in Windows
    // Security) refuses a program it does not know a new file in a folder
    // it guards, and a write to a file there, as if the file or folder
    // were missing (ERROR_FILE_NOT_FOUND). Said so where the file is known
    // to be the one the save found there (see TellNotFound), or its folder
    // to be there.
    [[noreturn]] void Blocked(DWORD code) const {
        ThrowCreateError(FullPath(path),
                         ErrorText(static_cast<int>(code)) +
                             u". Windows refused to write in this folder, which is there: if Windows Security "
                             u"reported a blocked change, allow this program under Controlled folder access",
                         Cause::Blocked);
    }
    // The name is a link that no open can follow: it leads to a file or
    // folder that is not there (a file removed, a drive gone), round a loop
    // of links, or to a reparse point no filter here reads.
    [[noreturn]] void BrokenLink(DWORD code) const {
        const auto slash = target.find_last_of(u"\\/");
        const std::u16string name = slash == std::u16string::npos ? target : target.substr(slash + 1);
        ThrowCreateError(FullPath(path),
                         ErrorText(static_cast<int>(code)) + u". \"" + name +
                             u"\" is a link to a file that is not there: remove the link, or put back the file it "
                             u"leads to",
                         Cause::BrokenLink);
    }
    // Windows answered "not found" for a file the look had found, and
    // what the name holds now could not be looked at (`there` false), or
    // which file it is could not be read, or either of the two has no file
    // ID (`why` says which): whether Windows refused this program or
    // another file took the name is not known, and neither is said.
    [[noreturn]] void Unchecked(DWORD code, bool there, const std::u16string& why) const {
        ThrowCreateError(FullPath(path),
                         ErrorText(static_cast<int>(code)) +
                             (there ? u". A file is there, and whether it is the one this run read could not be checked ("
                                    : u". Whether a file is there now could not be checked (") +
                             why + u"). Nothing was written; try again",
                         Cause::Unchecked);
    }
    // Another file took the name between this save's look and its write.
    [[noreturn]] void Changed(const FileStamp* read) const {
        if (read) ThrowChangedError(FullPath(path));
        throw Error(u"Cannot save file \"" + FullPath(path) +
                        u"\": another program put another file under its name while it was being saved. Nothing "
                        u"was written; try again.",
                    Cause::Changed);
    }
};

// A killed save leaves its temporary file behind. Once the save of
// `save`'s file is in place and can be read, removes the temporary files
// made for that file (its tag) that no process has open: a save keeps its
// own open until its replace is done, and the handle dies with its
// process. A file opened here without sharing, to be deleted when closed,
// cannot be one in use. Never taken: ".old" files, files made for another
// name, folders, links (a reparse point that is a name surrogate, or whose
// tag is not known), and read-only files, which is how a save marks a file
// that its message told the user about where it could not rename it (see
// Rescue). A cloud file (a synced folder's placeholder) is a file.
void RemoveLeftovers(const Save& save) {
    const Handle now = OpenOnce(save.target, GENERIC_READ, kShareAll, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    if (!now.valid() || !Identify(now.get(), info, stamp) || stamp.size != static_cast<std::int64_t>(save.size))
        return;
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = Join(save.folder, std::u16string(kTempPrefix) + save.tag + u"*");
    const HANDLE search = SystemCalls().findFirstFile(ApiPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const SearchCloser closer{search};
    do {
        const std::u16string name = U(found.cFileName);
        // The pattern also matches short names: only our own long names count.
        if (!IsLeftoverOf(name, save.tag) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            continue;
        // dwReserved0 holds the tag of a reparse point.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(found.dwReserved0)) continue;
        const Handle leftover = OpenOnce(Join(save.folder, name), DELETE, 0, OPEN_EXISTING,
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
    std::uint64_t Written() const { return written_; }

private:
    static constexpr std::size_t kBufferSize = 1 << 16;
    void WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data(), piece, &written, nullptr) || written == 0) ThrowWriteError();
            bytes.remove_prefix(written);
            written_ += written;
        }
    }
    HANDLE file_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

// ------------------------------------------------------------ the locks

// How a save waits for another save of this tool to finish its last
// steps: in slices of kWaitSlice through the table's wait (the window's
// wait hook runs before each), kOtherSaveBudget in all for both locks
// below. Then the save fails, names its file and says why; nothing is
// written.
class OtherSaveWait {
public:
    explicit OtherSaveWait(const Save& save) : save_(save) {}
    void Wait() {
        if (waited_ >= win32::kOtherSaveBudget)
            throw Error(u"Cannot save file \"" + FullPath(save_.path) +
                            u"\": another deriveriz is saving into this folder. Nothing was written; try again "
                            u"when it has finished.",
                        Cause::FolderBusy);
        SystemCalls().sleep(win32::kWaitSlice);
        waited_ += win32::kWaitSlice;
    }

private:
    const Save& save_;
    DWORD waited_ = 0;
};

// An exclusive byte-range lock far beyond the end of the file that a save
// replaces: every save of this tool takes it on the file it is about to
// replace, so a second save waits until the first has replaced the file
// (and then finds it changed). The system releases it with the handle, also
// when the process dies. Where the file system has no such locks, the save
// goes on without.
class SaveLock {
public:
    SaveLock(HANDLE file, OtherSaveWait& wait) : file_(file) {
        overlapped_.Offset = 0xFFFFFFFEu;
        overlapped_.OffsetHigh = 0x7FFFFFFFu;
        for (;;) {
            if (::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped_)) {
                locked_ = true;
                return;
            }
            if (::GetLastError() != ERROR_LOCK_VIOLATION) return;
            wait.Wait();
        }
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
// FolderLockName), released by the system when its holder dies: one that
// a killed process held (WAIT_ABANDONED) is taken over.
class FolderGuard {
public:
    FolderGuard(const std::u16string& folder, OtherSaveWait& wait) {
        const std::wstring name = win32::FolderLockName(folder);
        mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name.c_str()));
        // Without the right to the global namespace: this session's.
        if (!mutex_.valid()) mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name.c_str() + 7));
        if (!mutex_.valid()) return;
        for (;;) {
            const DWORD got = ::WaitForSingleObject(mutex_.get(), 0);
            if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
                held_ = true;
                return;
            }
            if (got != WAIT_TIMEOUT) return;
            wait.Wait();
        }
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

// ------------------------------------------------------------ the steps

// Whether the target's name still holds the file the save found there:
// the same file by every measure (SameFile: volume, file ID, size and
// last-write time) or, where the file system gives no file IDs, one of
// the same volume, size and time. Another program's file that got the old
// file's ID (a share that reuses IDs) differs in its size or time.
bool HoldsTheOldFile(const Save& save) {
    const Handle now = OpenOnce(save.target, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp there;
    if (!now.valid() || !Identify(now.get(), info, there)) return false;
    if (HasFileId(there) || HasFileId(save.old)) return SameFile(there, save.old);
    return there == save.old;
}

// What an open of a name that is a link answers when the link leads
// nowhere: to a file, or into a folder, that is not there; round a loop of
// links; to a reparse point that no filter on this system reads.
bool LeadsNowhere(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_CANT_RESOLVE_FILENAME ||
           code == ERROR_CANT_ACCESS_FILE;
}

// The open for writing of a file that the look had found answered `code`,
// one of LeadsNowhere's. Says what it is, against `found`: the stamp of
// the file the run read (`read`) where there is one, else the one this
// save's look found:
// - the name holds nothing now: with a read, the file the run read went
//   meanwhile (a sync client that deletes the file and renames its
//   download into place, caught between the two): Save::Changed, as a
//   changed file is told; without one, the system's reason
//   (Cause::FileMissing);
// - the name cannot be looked at, or the file there cannot be opened for
//   its attributes: "could not check" (Save::Unchecked);
// - a folder (no link) took the name: not a regular file, as a folder
//   found by the first look is told;
// - the name is a link that no open follows: Save::BrokenLink;
// - a name that is no link answered anything but "not found" (a cloud
//   file whose sync client is not running: ERROR_CANT_ACCESS_FILE): the
//   system's reason;
// - the file there is `found` by every measure (SameFile) and Windows said
//   "not found": Controlled Folder Access (Save::Blocked);
// - a file that differs from `found` in anything (another file renamed
//   into place, or another file under a reused ID, which its size or time
//   tells): Save::Changed;
// - where either has no file ID, a file of the same volume, size and time:
//   "could not check"; one that differs in any of them: Save::Changed.
[[noreturn]] void TellNotFound(const Save& save, DWORD code, const std::optional<FileStamp>& found, DWORD unread,
                               const FileStamp* read) {
    const auto gone = [&] {
        if (read) save.Changed(read);
        save.Fail(code);
    };
    const Look now = LookAt(save.target);
    if (now.state == Look::Gone) gone();
    if (now.state == Look::Unknown) save.Unchecked(code, false, ErrorText(static_cast<int>(now.error)));
    const bool link = IsLink(save.target, now.attributes);
    if (!link && (now.attributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowCreateError(FullPath(save.path), kNotRegularFile);
    if (!link && code != ERROR_FILE_NOT_FOUND) save.Fail(code);
    DWORD error = 0;
    const std::optional<FileStamp> there = StampAt(save.target, error);
    if (!there) {
        if (link && LeadsNowhere(error)) save.BrokenLink(code);
        if (error == ERROR_FILE_NOT_FOUND) gone();
        save.Unchecked(code, true, ErrorText(static_cast<int>(error)));
    }
    // Controlled Folder Access answers "not found", nothing else.
    if (code != ERROR_FILE_NOT_FOUND) save.Fail(code);
    if (!found) save.Unchecked(code, true, ErrorText(static_cast<int>(unread)));
    if (SameFile(*there, *found)) save.Blocked(code);
    const bool alike =
        there->volume == found->volume && there->size == found->size && there->modified == found->modified;
    if (alike && !(HasFileId(*there) && HasFileId(*found)))
        save.Unchecked(code, true, u"the file system gives no file IDs");
    save.Changed(read);
}

// Before anything is written, the target must be one that a save may
// replace: a folder ("not a regular file"), a read-only file (told at once,
// ERROR_ACCESS_DENIED), a file that cannot be opened for writing and a
// folder that is missing are refused, each with the system's reason and
// its cause. A file that refuses writing for good (its ACL, a share's read
// rights, Program Files) is told at once; one that refuses every open (a
// file being deleted) or is held is waited for (see Open). A name that
// does not exist is a first save; a name that cannot be looked at for any
// other reason is refused with that reason. A write-open that answers "not
// found" (or, for a link, that it leads nowhere) is told as TellNotFound
// finds it, against the file the run read (`read`) or, without one, the
// file this look found.
void CheckTarget(Save& save, const FileStamp* read) {
    const Look look = LookAt(save.target);
    if (look.state != Look::Here) {
        if (look.error == ERROR_FILE_NOT_FOUND) return;
        save.Fail(look.error);
    }
    save.exists = true;
    save.attributes = look.attributes;
    if (save.attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowCreateError(FullPath(save.path), kNotRegularFile);
    if (save.attributes & FILE_ATTRIBUTE_READONLY) save.Fail(ERROR_ACCESS_DENIED);
    DWORD unread = 0;
    const std::optional<FileStamp> found = read ? std::optional<FileStamp>(*read) : StampAt(save.target, unread);
    const Handle probe = Open(save.target, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    if (!probe.valid()) {
        const DWORD code = ::GetLastError();
        if (LeadsNowhere(code)) TellNotFound(save, code, found, unread, read);
        save.Fail(code);
    }
    // Which file the open reached: where the system does not say (a share
    // whose link dropped), its reason is told, not "not a regular file".
    if (::GetFileType(probe.get()) != FILE_TYPE_DISK) ThrowCreateError(FullPath(save.path), kNotRegularFile);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Identify(probe.get(), info, save.old)) save.Fail(::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowCreateError(FullPath(save.path), kNotRegularFile);
}

// Writes the new bytes into a temporary file of this tool's name beside
// the target, created new (CREATE_NEW: a name taken is tried again with
// another) and kept from the search indexer (FILE_ATTRIBUTE_NOT_CONTENT_
// INDEXED) while it is written, then flushed to disk. A folder that
// refuses new files (access denied, or "not found" from Controlled Folder
// Access in a folder that is there) is reported at once; a failed write or
// flush is "Stream write error". The file keeps the replaced file's
// attributes (hidden, system, archive, not indexed), or a new file's. The
// file stays open, shared, so that no other save takes it for a leftover.
// Its backup name (BackupNameOf) must hold nothing either: ReplaceFileW
// writes over a file there, and the save removes it once done, but a
// ".old" file that an earlier save left may be the only copy of its
// contents. With the temporary file made, no other save of this tool
// draws that name, so the look at the backup name holds; where it is
// taken, the temporary file goes and another name is drawn; where it
// cannot be looked at, the save is refused with the look's reason.
Handle WriteTemporary(Save& save) {
    for (int attempt = 0;; ++attempt) {
        save.temp = Join(save.folder, TempNameFor(save.tag));
        save.backup = BackupNameOf(save.temp);
        Handle file = Open(save.temp, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (!file.valid()) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND && IsFolder(save.folder)) save.Blocked(code);
            if (code != ERROR_FILE_EXISTS || attempt == 16) save.Fail(code);
            continue;
        }
        const Look backup = LookAt(save.backup);
        if (backup.state == Look::Gone) return file;
        file.Close();
        Remove(save.temp);
        if (backup.state == Look::Unknown) save.Fail(backup.error);
        if (attempt == 16) save.Fail(ERROR_FILE_EXISTS);
    }
}

void FillTemporary(Save& save, HANDLE file, const std::function<void(ByteSink&)>& produce) {
    FileSink sink(file);
    produce(sink);
    sink.Flush();
    if (!::FlushFileBuffers(file)) ThrowWriteError();
    save.size = sink.Written();
    SetAttributes(file, save.exists ? save.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                                    : 0);
}

// Gives a file that a message is about to name a name of its own: the
// first of the rescue names that is free (a rename that never replaces).
// Where no rename is possible (the move was refused, which is why the save
// failed), the file keeps its name and is made read-only, which the
// clean-up of leftovers never takes. Where neither can be done (the share
// is out of reach), it keeps its name: a ".tmp" file is then removed only
// by a later save of the same file once that file is in place, a ".old"
// file by none. Returns the full name to tell.
std::u16string Rescue(const Save& save, const std::u16string& file, std::u16string_view ending) {
    for (int number = 1; number <= 99; ++number) {
        const std::u16string name = RescueName(save.full, ending, number);
        if (SystemCalls().moveFileEx(ApiPath(file).c_str(), ApiPath(name).c_str(), MOVEFILE_WRITE_THROUGH))
            return FullPath(name);
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    const Look look = LookAt(file);
    if (look.state == Look::Here)
        SystemCalls().setFileAttributes(ApiPath(file).c_str(), look.attributes | FILE_ATTRIBUTE_READONLY);
    return FullPath(file);
}

// The save failed and neither the new nor the old file could be put under
// the target's name, or what the name holds could not be looked at
// (`there`). Keeps both copies, renamed out of this tool's names where it
// can (Rescue), and says where each is: "Cannot create file" with the
// replace's reason, then
// - the name holds nothing: "The file is not there now: its new contents
//   are in "…", its old contents in "…"" (Cause::NotInPlace);
// - another program put a file there meanwhile: "Another program has put a
//   file under its name: …" (Cause::NotInPlace);
// - the name could not be looked at (a share whose link dropped): "Whether
//   the file is still there could not be checked (the reason): its new
//   contents are kept in "…", its old contents may be in "…""
//   (Cause::Unchecked).
// The old copy is named when the backup name holds it, or may hold it.
[[noreturn]] void ThrowKept(const Save& save, DWORD code, const Look& there, const Look& backup) {
    std::u16string text = ErrorText(static_cast<int>(code)) + u". ";
    switch (there.state) {
    case Look::Gone: text += u"The file is not there now: its new contents are in \""; break;
    case Look::Here: text += u"Another program has put a file under its name: its new contents are in \""; break;
    case Look::Unknown:
        text += u"Whether the file is still there could not be checked (" +
                ErrorText(static_cast<int>(there.error)) + u"): its new contents are kept in \"";
        break;
    }
    text += Rescue(save, save.temp, u"new") + u"\"";
    if (backup.state == Look::Here) text += u", its old contents in \"" + Rescue(save, save.backup, u"old") + u"\"";
    if (backup.state == Look::Unknown)
        text += u", its old contents may be in \"" + Rescue(save, save.backup, u"old") + u"\"";
    ThrowCreateError(FullPath(save.path), text, there.state == Look::Unknown ? Cause::Unchecked : Cause::NotInPlace);
}

// ReplaceFileW failed and the target's name no longer holds a file.
// Windows documents two such states: ERROR_UNABLE_TO_MOVE_REPLACEMENT
// (1176) with the replaced file gone, and ERROR_UNABLE_TO_MOVE_
// REPLACEMENT_2 (1177) with the replaced file under the backup name; in
// both the new file is still under its temporary name. What the names hold
// is looked at rather than taken from the code. In order:
// - the new file is moved into the free name: saved;
// - else the old file is moved back from the backup name: "Cannot create
//   file" with the replace's reason, the new file removed;
// - else both are kept and named (ThrowKept). Neither is ever deleted:
//   each may be the only copy.
// Neither move takes the name from a file another program put there.
void Recover(const Save& save, DWORD code) {
    if (Move(save.temp, save.full, /*replace=*/false)) {
        if (LookAt(save.backup).state != Look::Gone) Remove(save.backup);
        return;
    }
    const Look backup = LookAt(save.backup);
    if (backup.state != Look::Gone && Move(save.backup, save.full, /*replace=*/false)) {
        Remove(save.temp);
        save.Fail(code);
    }
    ThrowKept(save, code, LookAt(save.full), backup);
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
//   holds a file (kHeldReplace). When it fails, the target's name is looked
//   at (a name holds nothing only when the system says so):
//   - it holds the old file and the error is a share's refusal
//     (ShareRefusesReplace): the new file is moved over it with MoveFileExW
//     (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which carries
//     no ACL, named stream or creation time over; if that fails too, the
//     old file stays and the message gives the replace's reason;
//   - it holds a file, otherwise: "Cannot create file" with the replace's
//     reason; that file stays, the new one goes (and the backup name, should
//     it hold the old file, is kept and named);
//   - it holds nothing: Recover;
//   - it cannot be looked at (a share whose link dropped: the replace may
//     have done nothing, or moved the old file to the backup name): nothing
//     is moved; both files are kept and named (ThrowKept).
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
    const bool replaced = Retried(
        [&] {
            return SystemCalls().replaceFile(ApiPath(save.full).c_str(), ApiPath(save.temp).c_str(),
                                             ApiPath(save.backup).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                             nullptr) != 0;
        },
        kHeldReplace);
    if (replaced) {
        // The old bytes under the backup name are no longer needed.
        if (LookAt(save.backup).state != Look::Gone) Remove(save.backup);
        kept = true;
        return;
    }
    const DWORD code = ::GetLastError();
    release();
    const Look there = LookAt(save.full);
    if (there.state == Look::Here) {
        if (ShareRefusesReplace(code) && HoldsTheOldFile(save) && Move(save.temp, save.full)) {
            kept = true;
            return;
        }
        const Look backup = LookAt(save.backup);
        if (backup.state == Look::Gone) save.Fail(code);
        ThrowCreateError(FullPath(save.path),
                         ErrorText(static_cast<int>(code)) +
                             (backup.state == Look::Here ? u". Its old contents are kept in \""
                                                         : u". Its old contents may be in \"") +
                             Rescue(save, save.backup, u"old") + u"\"",
                         CauseOf(code));
    }
    // The new file may now be the only copy: it is kept until it is in its
    // place or the old file is back.
    kept = true;
    if (there.state == Look::Gone) {
        Recover(save, code);
        return;
    }
    ThrowKept(save, code, there, LookAt(save.backup));
}

}  // namespace

std::wstring win32::FolderLockName(const std::u16string& folder) {
    wchar_t name[96];
    const Handle handle =
        OpenOnce(folder, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    // By the folder's volume and ID alone: its size and time change as
    // files come and go.
    if (handle.valid() && Identify(handle.get(), info, stamp) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        HasFileId(stamp)) {
        std::swprintf(name, 96, L"Global\\deriveriz-save-%016llx-%016llx%016llx",
                      static_cast<unsigned long long>(stamp.volume), static_cast<unsigned long long>(stamp.fileHigh),
                      static_cast<unsigned long long>(stamp.file));
        return name;
    }
    // Named after the folder's full path, whatever its case (also where the
    // file system gives no file IDs, lest every folder there be one).
    std::uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : LowerCase(FullPath(folder))) {
        hash ^= unit;
        hash *= 1099511628211ull;
    }
    std::swprintf(name, 96, L"Global\\deriveriz-save-path-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// The steps: CheckTarget, WriteTemporary and FillTemporary, the changed
// check under the locks, PutInPlace (with Recover and ThrowKept), and the
// clean-up of this file's leftovers once it is in place.
void SafeSave(const std::u16string& path, const std::function<void(ByteSink&)>& produce,
              const FileStamp* unchangedSince) {
    Save save;
    save.path = path;
    save.target = FollowLinks(path);
    save.full = FullPath(save.target);
    const auto slash = save.full.find_last_of(u"\\/");
    save.folder = slash == std::u16string::npos ? u"." : save.full.substr(0, slash + 1);
    save.tag = TagOf(save.full);
    CheckTarget(save, unchangedSince);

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
    OtherSaveWait otherSave(save);
    Handle locked;
    std::optional<SaveLock> lock;
    if (save.exists) {
        locked = Open(save.target, GENERIC_READ, kShareAll, OPEN_EXISTING);
        if (!locked.valid()) {
            const DWORD code = ::GetLastError();
            if (unchangedSince && code == ERROR_FILE_NOT_FOUND) ThrowChangedError(FullPath(path));
            save.Fail(code);
        }
        lock.emplace(locked.get(), otherSave);
    }
    const FolderGuard guard(save.folder, otherSave);
    if (unchangedSince) {
        // The file the run read, gone, was changed; where which file holds
        // the name cannot be learnt (a share whose link dropped, a cloud
        // client not running), the save is refused with the system's reason:
        // no other program is known to have changed it.
        const Handle now = OpenOnce(save.target, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
        BY_HANDLE_FILE_INFORMATION info{};
        FileStamp stamp;
        if (!now.valid() || !Identify(now.get(), info, stamp)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) ThrowChangedError(FullPath(path));
            save.Fail(code);
        }
        if (stamp != *unchangedSince) ThrowChangedError(FullPath(path));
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
    RemoveLeftovers(save);
}

void SafeSave(const std::u16string& path, std::string_view bytes, const FileStamp* unchangedSince) {
    SafeSave(path, [&](ByteSink& sink) { sink.Write(bytes); }, unchangedSince);
}

}  // namespace deriveriz::platform
