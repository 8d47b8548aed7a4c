// The Windows platform layer's files: the table of file calls and the waits
// between attempts, what the other files share (files.h), the working
// folder, full paths, the folder listing, reading a file and the page copy.
#include "files.h"

#include <array>
#include <cstring>
#include <optional>
#include <random>

#include "utf.h"

namespace deriveriz::platform {

win32::Calls& win32::SystemCalls() {
    static Calls calls;
    return calls;
}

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

Cause CauseOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
        return Cause::FileMissing;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: return Cause::ReadOnly;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return Cause::Held;
    default: return Cause::Other;
    }
}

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

DWORD Attributes(const std::u16string& path) { return SystemCalls().getFileAttributes(ApiPath(path).c_str()); }

Look LookAt(const std::u16string& path) {
    Look look;
    look.attributes = Attributes(path);
    if (look.attributes != INVALID_FILE_ATTRIBUTES) {
        look.state = Look::Here;
        return look;
    }
    look.error = ::GetLastError();
    look.state = look.error == ERROR_FILE_NOT_FOUND ? Look::Gone : Look::Unknown;
    return look;
}

HANDLE CreateFileOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    constexpr DWORD kAttributeBits = 0xFFFF;
    if ((flags & kAttributeBits) == 0) flags |= FILE_ATTRIBUTE_NORMAL;
    return SystemCalls().createFile(ApiPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

Handle Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    const std::span<const DWORD> held =
        disposition == CREATE_NEW ? std::span<const DWORD>(kHeldNewFile) : std::span<const DWORD>(kHeldFile);
    RetriedWhile(
        [&] {
            handle = CreateFileOnce(path, access, share, disposition, flags);
            return handle != INVALID_HANDLE_VALUE;
        },
        [&](DWORD code) {
            if (std::find(held.begin(), held.end(), code) == held.end()) return false;
            if (code != ERROR_ACCESS_DENIED) return true;
            // A file pending deletion refuses every open, even one that
            // asks for nothing but its attributes; a file that opens so
            // refuses what was asked for good.
            return !OpenOnce(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS).valid();
        });
    return Handle(handle);
}

Handle OpenOnce(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return Handle(CreateFileOnce(path, access, share, disposition, flags));
}

bool Move(const std::u16string& from, const std::u16string& to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return Retried(
        [&] { return SystemCalls().moveFileEx(ApiPath(from).c_str(), ApiPath(to).c_str(), flags) != 0; }, kHeldFile);
}

bool Remove(const std::u16string& path) {
    return Retried([&] { return SystemCalls().deleteFile(ApiPath(path).c_str()) != 0; }, kHeldFile);
}

namespace {
// GetFileInformationByHandle, through the table: for Identify alone, so
// that every stamp is made one way.
bool FileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return SystemCalls().getFileInformationByHandle(handle, &info) != 0;
}
}  // namespace

bool Identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, FileStamp& stamp) {
    if (!FileInformation(handle, info)) return false;
    stamp = FileStamp{};
    stamp.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    stamp.modified = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
    FILE_ID_INFO id{};
    if (SystemCalls().getFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        stamp.volume = id.VolumeSerialNumber;
        std::memcpy(&stamp.file, id.FileId.Identifier, sizeof stamp.file);
        std::memcpy(&stamp.fileHigh, id.FileId.Identifier + sizeof stamp.file, sizeof stamp.fileHigh);
    } else {
        stamp.volume = info.dwVolumeSerialNumber;
        stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    return true;
}

bool HasFileId(const FileStamp& stamp) {
    constexpr std::uint64_t kOnes = ~std::uint64_t{0};
    const bool zero = stamp.file == 0 && stamp.fileHigh == 0;
    const bool ones = stamp.file == kOnes && (stamp.fileHigh == 0 || stamp.fileHigh == kOnes);
    return !zero && !ones;
}

bool SameFile(const FileStamp& a, const FileStamp& b) { return HasFileId(a) && a == b; }

std::optional<FileStamp> StampAt(const std::u16string& path, DWORD& error) {
    const Handle file = OpenOnce(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    if (!file.valid() || !Identify(file.get(), info, stamp)) {
        error = ::GetLastError();
        return std::nullopt;
    }
    return stamp;
}

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string Join(std::u16string folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    return folder + name;
}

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

void SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_ARCHIVE;
    SystemCalls().setFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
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

}  // namespace win32

using namespace win32;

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
    // Which file the open reached: where the system does not say (a share
    // whose link dropped), its reason is told, not "not a regular file".
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) ThrowOpenError(FullPath(path), kNotRegularFile);
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    if (!Identify(file.get(), info, stamp)) {
        const DWORD code = ::GetLastError();
        ThrowOpenError(FullPath(path), ErrorText(static_cast<int>(code)), CauseOf(code));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowOpenError(FullPath(path), kNotRegularFile);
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
    return stamp;
}

bool CopyPage(const Page& page, const std::u16string& folder, std::span<const std::u16string> below, Cause* why) {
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
            // Copying the page onto itself would change nothing: it is
            // skipped only where the target is the page's own file by
            // every measure (SameFile). Otherwise, also where the system
            // gives no file IDs or one ID to other files, the page is
            // copied (onto itself, too, it stays whole).
            const Handle existing = OpenOnce(target, 0, kShareAll, OPEN_EXISTING);
            BY_HANDLE_FILE_INFORMATION info{};
            FileStamp there;
            if (existing.valid() && Identify(existing.get(), info, there) && SameFile(there, page.stamp))
                return true;
        }
    }
    // The page is written beside the target under a name of this tool's
    // own and then takes the target's name in one step, so a copy that
    // fails part way (a full disk) leaves the old page whole and no page
    // half written. A frame folder that refuses new files is told at once;
    // one that answers "not found" although it is there is guarded by
    // Controlled Folder Access.
    const std::u16string temp = Join(place, RandomTempName());
    {
        Handle file = Open(temp, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (!file.valid()) {
            if (why && ::GetLastError() == ERROR_FILE_NOT_FOUND && IsFolder(place)) *why = Cause::Blocked;
            return false;
        }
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

// What a cloud folder's files answer while its sync client is not running,
// or after it ended (ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING and
// ERROR_CLOUD_FILE_PROVIDER_TERMINATED, which these headers lack).
constexpr DWORD kCloudClientNotRunning = 362;
constexpr DWORD kCloudClientEnded = 404;

// What the user can do about a look that the system refused with `code`.
LookRefusal::Remedy RemedyOf(DWORD code) {
    switch (code) {
    case ERROR_ACCESS_DENIED: case ERROR_NETWORK_ACCESS_DENIED: return LookRefusal::Remedy::Rights;
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_NOT_READY: case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST: case ERROR_NETNAME_DELETED: case ERROR_UNEXP_NET_ERR: case ERROR_BAD_NET_NAME:
    case ERROR_NETWORK_UNREACHABLE: case ERROR_HOST_UNREACHABLE: case ERROR_NO_NET_OR_BAD_PATH:
        return LookRefusal::Remedy::Gone;
    case kCloudClientNotRunning: case kCloudClientEnded:
        return LookRefusal::Remedy::CloudClient;
    default: return LookRefusal::Remedy::Other;
    }
}

}  // namespace

PageLook LookForPage(const std::u16string& folder, std::span<const std::u16string> below, LookRefusal* why) {
    if (below.empty()) return PageLook::Missing;
    // A name holds nothing only when the system says so (file not found);
    // "path not found" says that a folder on the way went (the project
    // folder or its drive, between the listing and the look), not that the
    // page is missing; anything else is the system's refusal.
    const auto failed = [why](bool throughLink = false) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || (throughLink && code == ERROR_PATH_NOT_FOUND)) return PageLook::Missing;
        if (why) *why = {RemedyOf(code), static_cast<std::int64_t>(code), ErrorText(static_cast<int>(code))};
        return PageLook::CannotLook;
    };
    // The page itself in one look, the usual case; a failure is told by
    // the name on the way that fails.
    std::u16string target = folder;
    for (const std::u16string& name : below) target = Join(target, name);
    const DWORD page = Attributes(target);
    if (page != INVALID_FILE_ATTRIBUTES && (page & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        return PageLook::There;
    target = folder;
    for (std::size_t i = 0; i + 1 < below.size(); ++i) {
        target = Join(target, below[i]);
        const DWORD attributes = Attributes(target);
        if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return PageLook::Missing;
    }
    target = Join(target, below.back());
    const DWORD attributes = Attributes(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PageLook::Missing;
    if (!IsLink(target, attributes)) return PageLook::There;
    // A link to the page: what it points to must be a file. A link into a
    // folder that is not there leads to no page.
    const Handle linked = OpenOnce(target, 0, kShareAll, OPEN_EXISTING);
    if (!linked.valid()) return failed(/*throughLink=*/true);
    // What it leads to, where the system cannot say, could not be looked for.
    if (::GetFileType(linked.get()) != FILE_TYPE_DISK) return PageLook::Missing;
    BY_HANDLE_FILE_INFORMATION info{};
    FileStamp stamp;
    if (!Identify(linked.get(), info, stamp)) return failed();
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PageLook::Missing : PageLook::There;
}

// Names ignore case here: the help compiler finds a page under any spelling.
struct PageLooker::State {
    std::u16string folder;
};

PageLooker::PageLooker(const std::u16string& folder) : state_(std::make_unique<State>(State{folder})) {}

PageLooker::~PageLooker() = default;

PageLook PageLooker::Look(std::span<const std::u16string> below) const { return LookForPage(state_->folder, below); }

}  // namespace deriveriz::platform
