// Windows implementation of the platform layer, on the Unicode Windows API.
// wchar_t is 16 bits here, so UTF-16 text crosses the API unconverted.
#include <windows.h>
#include <shellapi.h>

#include <array>
#include <cwchar>
#include <optional>
#include <random>
#include <utility>

#include "platform.h"
#include "utf.h"

namespace deriveriz::platform {
namespace {

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string U(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::u16string U(const wchar_t* text) { return U(text, std::wcslen(text)); }

std::u16string LastErrorText() { return ErrorText(static_cast<int>(::GetLastError())); }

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

Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return Handle(::CreateFileW(W(path), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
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
    const DWORD attributes = ::GetFileAttributesW(W(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string Join(std::u16string folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    return folder + name;
}

// Where the file that `path` names really lives: a symbolic link (or a
// chain of them) is followed. A name that does not exist yet stays as it is.
std::u16string FollowLinks(const std::u16string& path) {
    const DWORD attributes = ::GetFileAttributesW(W(path));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    const Handle file = Open(path, 0, kShareAll, OPEN_EXISTING);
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

// ------------------------------------------------------------- safe save

// The temporary files of a save: ".~deriveriz-" + six letters or digits +
// ".tmp", a name no other program uses and of a length that does not depend
// on the target's.
constexpr std::u16string_view kTempPrefix = u".~deriveriz-";
constexpr std::u16string_view kTempSuffix = u".tmp";
constexpr std::size_t kTempRandom = 6;

bool IsTempName(std::u16string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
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
void RemoveLeftovers(const std::u16string& folder) {
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = Join(folder, std::u16string(kTempPrefix) + u"*" + std::u16string(kTempSuffix));
    const HANDLE search = ::FindFirstFileW(W(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const SearchCloser closer{search};
    do {
        const std::u16string name = U(found.cFileName);
        // The pattern also matches short names: only our own long names count.
        if (!IsTempName(name) || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        const Handle leftover = Open(Join(folder, name), DELETE, 0, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
    } while (::FindNextFileW(search, &found));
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
// the clean-up of leftovers must not take it then. A named mutex, released
// by the system when its holder dies.
class FolderGuard {
public:
    explicit FolderGuard(const std::u16string& folder) {
        // Named after the folder's full path, whatever its case.
        std::uint64_t hash = 14695981039346656037ull;
        for (char16_t unit : LowerCase(FullPath(folder))) {
            hash ^= unit;
            hash *= 1099511628211ull;
        }
        wchar_t name[64];
        std::swprintf(name, 64, L"Global\\deriveriz-save-%016llx", static_cast<unsigned long long>(hash));
        mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name));
        if (!mutex_.valid()) mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name + 7));  // "Local" namespace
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

}  // namespace

char16_t PathSeparator() { return u'\\'; }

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
    const HANDLE search = ::FindFirstFileW(W(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    const SearchCloser closer{search};
    FolderEntry item;  // one for all entries: a folder may hold millions
    do {
        item.name.assign(reinterpret_cast<const char16_t*>(found.cFileName));
        item.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        visit(item);
    } while (::FindNextFileW(search, &found));
    return true;
}

FileStamp ReadFile(const std::u16string& path, const std::function<void(std::string_view)>& chunk,
                   const std::function<void(std::uint64_t size)>& sized) {
    // Others may read the file, but a program that has it open for writing
    // makes the open fail, as does one that starts writing while we read.
    const Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        if (IsFolder(path)) ThrowOpenError(FullPath(path), kNotRegularFile);
        ThrowOpenError(FullPath(path), ErrorText(static_cast<int>(code)));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsRegularFile(file.get(), info)) ThrowOpenError(FullPath(path), kNotRegularFile);
    if (sized) sized((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            ThrowOpenError(FullPath(path), LastErrorText());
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

void SafeSave(const std::u16string& path, const std::function<void(ByteSink&)>& produce,
              const FileStamp* unchangedSince) {
    const std::u16string target = FollowLinks(path);
    const std::u16string full = FullPath(target);
    const auto slash = full.find_last_of(u"\\/");
    const std::u16string folder = slash == std::u16string::npos ? u"." : full.substr(0, slash + 1);

    // The existing file must be one we could write in place; its attributes
    // carry over to the new file.
    const DWORD attributes = ::GetFileAttributesW(W(target));
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowCreateError(FullPath(path), kNotRegularFile);
        const Handle probe = Open(target, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
        if (!probe.valid()) ThrowCreateError(FullPath(path), LastErrorText());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!IsRegularFile(probe.get(), info)) ThrowCreateError(FullPath(path), kNotRegularFile);
    } else if (const DWORD code = ::GetLastError(); code != ERROR_FILE_NOT_FOUND) {
        ThrowCreateError(FullPath(path), ErrorText(static_cast<int>(code)));
    }

    // The temporary file stays open, shared, until the replace is done, so
    // that no other save takes it for a leftover.
    std::u16string temp;
    Handle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        temp = Join(folder, RandomTempName());
        file = Open(temp, GENERIC_WRITE, kShareAll, CREATE_NEW);
        if (!file.valid() && (::GetLastError() != ERROR_FILE_EXISTS || attempt == 16))
            ThrowCreateError(FullPath(path), LastErrorText());
    }
    struct Cleanup {
        const std::u16string& name;
        bool armed = true;
        ~Cleanup() {
            if (armed) ::DeleteFileW(W(name));
        }
    } cleanup{temp};

    FileSink sink(file.get());
    produce(sink);
    sink.Flush();
    if (!::FlushFileBuffers(file.get())) ThrowWriteError();

    // Another save of this tool into the same file waits here until this
    // one has replaced it; then it finds the file changed.
    Handle locked;
    std::optional<SaveLock> lock;
    if (exists) {
        locked = Open(target, GENERIC_READ, kShareAll, OPEN_EXISTING);
        if (!locked.valid()) {
            if (unchangedSince && ::GetLastError() == ERROR_FILE_NOT_FOUND) ThrowChangedError(FullPath(path));
            ThrowCreateError(FullPath(path), LastErrorText());
        }
        lock.emplace(locked.get());
    }
    const FolderGuard guard(folder);
    if (unchangedSince) {
        const Handle now = Open(target, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!now.valid() || !::GetFileInformationByHandle(now.get(), &info) || StampOf(info) != *unchangedSince)
            ThrowChangedError(FullPath(path));
    }
    if (exists) {
        // The replaced file's attributes, on the new file too.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
    // ReplaceFileW wants the new file to itself; the folder guard keeps
    // other saves' clean-up away from it from here on.
    file.Close();
    if (exists) {
        if (!::ReplaceFileW(W(full), W(temp), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            ThrowCreateError(FullPath(path), LastErrorText());
    } else if (!::MoveFileExW(W(temp), W(full), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ThrowCreateError(FullPath(path), LastErrorText());
    }
    cleanup.armed = false;
    RemoveLeftovers(folder);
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
        // A link on the way is not followed, and no folder is created.
        const DWORD attributes = ::GetFileAttributesW(W(target));
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return false;
    }
    target = Join(target, below.back());
    const DWORD attributes = ::GetFileAttributesW(W(target));
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link is replaced by the page; what it points to stays as it is.
            const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(W(target))
                                                                         : ::DeleteFileW(W(target));
            if (!removed) return false;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return false;
        } else {
            // Copying the page onto itself would change nothing.
            const Handle existing = Open(target, 0, kShareAll, OPEN_EXISTING);
            BY_HANDLE_FILE_INFORMATION info{};
            if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &info)) {
                const FileStamp there = StampOf(info);
                if (there.volume == page.stamp.volume && there.file == page.stamp.file) return true;
            }
        }
    }
    return ::CopyFileW(W(page.path), W(target), FALSE) != 0;
}

void OpenDocument(const std::u16string& path) {
    const std::u16string full = FullPath(path);
    ::ShellExecuteW(nullptr, nullptr, W(full), nullptr, nullptr, SW_SHOWNORMAL);
}

void OpenAddress(const std::u16string& address) {
    const std::string command = "explorer.exe " + Utf16ToAnsi(address);
    ::WinExec(command.c_str(), 1);
}

void LowerCaseInPlace(std::u16string& text) {
    if (!text.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    LowerCaseInPlace(out);
    return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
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
