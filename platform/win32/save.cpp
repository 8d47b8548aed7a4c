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

// The files of a save: ".~deriveriz-" + six letters or digits + ".tmp" for
// the new bytes, the same with ".old" for the replaced file while the
// system swaps the two. Names no other program uses, of a length that does
// not depend on the target's.
constexpr std::u16string_view kBackupSuffix = u".old";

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

std::wstring win32::FolderLockName(const std::u16string& folder) {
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

}  // namespace deriveriz::platform
