// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform.h"
#include "utf.h"

namespace deriveriz::platform {
namespace {

#include "windows1251_table.inc"

std::string Native(const std::u16string& path) { return EncodeUtf8(path); }

[[noreturn]] void ThrowFileError(const char* what, const std::u16string& path, int code) {
    throw Error(U16(what) + u" \"" + FullPath(path) + u"\". " + ErrorText(code));
}

[[noreturn]] void ThrowOpenError(const std::u16string& path, int code) {
    ThrowFileError("Cannot open file", path, code);
}

[[noreturn]] void ThrowCreateError(const std::u16string& path, int code) {
    ThrowFileError("Cannot create file", path, code);
}

[[noreturn]] void ThrowWriteError() { throw Error(u"Stream write error"); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int get() const { return fd_; }
    int Close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool IsDirectory(const std::string& native) {
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a symbolic link chain ends at (the target may not exist yet).
std::string FollowLinks(std::string native) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return native;
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(native.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return native;
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        if (!target.empty() && target.front() != '/') {
            const auto slash = native.rfind('/');
            target = (slash == std::string::npos ? std::string() : native.substr(0, slash + 1)) + target;
        }
        native = std::move(target);
    }
    return native;
}

// A save killed part way leaves its temporary file ".<leaf>.XXXXXX" behind.
// Removes those of the target that no save is still writing: every save
// holds an exclusive lock on its temporary file until it has been renamed,
// and a lock dies with its process.
void RemoveLeftovers(const std::string& folder, const std::string& leaf) {
    const std::string prefix = "." + leaf + ".";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        const std::string path = folder + name;
        const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {}, named {};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save is writing it
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.c_str());
    }
}

// Starts a program with its own arguments (no shell ever sees them) and
// does not wait for it: a short-lived intermediate process starts it in a
// session of its own, so init adopts and reaps it.
void Launch(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

char16_t PathSeparator() { return u'/'; }

std::u16string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return DecodeUtf8Lenient(buffer.data());
}

std::u16string FullPath(const std::u16string& path) {
    if (!path.empty() && path.front() == u'/') return path;
    std::u16string cwd = CurrentFolder();
    if (cwd.empty()) return path;
    if (cwd.back() != u'/') cwd.push_back(u'/');
    return cwd + path;
}

bool ListFolder(const std::u16string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
    const std::string native = Native(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), &::closedir);
    if (!dir) return false;
    std::string base = native;
    if (base.empty() || base.back() != '/') base.push_back('/');
    while (const dirent* entry = ::readdir(dir.get())) {
        FolderEntry item;
        item.name = DecodeUtf8Lenient(entry->d_name);
        if (entry->d_type == DT_DIR) {
            item.directory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            item.directory = IsDirectory(base + entry->d_name);
        }
        visit(item);
    }
    return true;
}

std::string ReadWholeFile(const std::u16string& path) {
    const Fd fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) ThrowOpenError(path, errno);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowOpenError(path, errno);
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

void SafeSave(const std::u16string& path, std::string_view bytes) {
    const std::string target = FollowLinks(Native(path));
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);

    // The existing file must be writable by us, as if we were to overwrite
    // it in place; its permissions carry over to the new file.
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) ThrowCreateError(path, EISDIR);
        const Fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (probe.get() < 0) ThrowCreateError(path, errno);
        mode = st.st_mode & 07777;
        keepMode = true;
    } else if (errno != ENOENT) {
        ThrowCreateError(path, errno);
    }

    // The temporary file is locked until the rename is done, so that no
    // other save takes it for a leftover; the lock is held through a
    // duplicate, which keeps it when the written descriptor is closed. A
    // save elsewhere may have removed the file in the moment before the
    // lock: then the name no longer leads to it, and a new one is made.
    std::string temp;
    std::optional<Fd> fd, lock;
    for (int attempt = 0;; ++attempt) {
        temp = folder + "." + leaf + ".XXXXXX";
        fd.emplace(::mkostemp(temp.data(), O_CLOEXEC));
        if (fd->get() < 0) ThrowCreateError(path, errno);
        lock.emplace(::dup(fd->get()));
        if (lock->get() < 0 || ::flock(lock->get(), LOCK_EX) != 0) break;  // no locks: no one removes it
        struct stat held {}, named {};
        if (::fstat(fd->get(), &held) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        if (attempt == 8) ThrowCreateError(path, ENOENT);
    }
    struct Cleanup {
        const std::string& name;
        bool armed = true;
        ~Cleanup() {
            if (armed) ::unlink(name.c_str());
        }
    } cleanup{temp};

    if (keepMode) {
        if (::fchmod(fd->get(), mode) != 0) ThrowCreateError(path, errno);
        // Keep the owner where we may (only possible for a privileged user).
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(fd->get(), st.st_uid, st.st_gid);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd->get(), mode & ~mask) != 0) ThrowCreateError(path, errno);
    }
    if (!WriteAll(fd->get(), bytes) || ::fsync(fd->get()) != 0) ThrowWriteError();
    if (fd->Close() != 0) ThrowWriteError();
    if (::rename(temp.c_str(), target.c_str()) != 0) ThrowCreateError(path, errno);
    cleanup.armed = false;
    RemoveLeftovers(folder, leaf);
    // Make the rename itself durable.
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
}

namespace {

std::string JoinNative(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Finds an existing entry of the folder named like `name` without regard to
// case; the exact name wins.
std::string MatchComponent(const std::string& folder, const std::string& name) {
    const std::string exact = JoinNative(folder, name);
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    // Folders copied from a case-insensitive system are mostly lower case:
    // try that before reading the whole folder.
    const std::u16string wanted = LowerCase(DecodeUtf8Lenient(name));
    const std::string lower = JoinNative(folder, EncodeUtf8(wanted));
    if (::lstat(lower.c_str(), &st) == 0) return lower;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
            if (LowerCase(DecodeUtf8Lenient(entry->d_name)) == wanted) return JoinNative(folder, entry->d_name);
        }
    }
    return exact;
}

// The path with each component matched against what exists on disk.
std::string ResolveCase(const std::string& path) {
    std::string resolved = !path.empty() && path.front() == '/' ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == "." || name == "..") {
            resolved = JoinNative(resolved, name);
        } else if (!name.empty()) {
            resolved = MatchComponent(resolved, name);
        }
        start = end + 1;
    }
    return resolved;
}

}  // namespace

bool CopyFileOver(const std::u16string& from, const std::u16string& to) {
    const Fd in(::open(Native(from).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    const std::string target = ResolveCase(Native(to));
    const Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return false;
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(out.get(), std::string_view(chunk.data(), static_cast<std::size_t>(n))))
            return false;
    }
    return const_cast<Fd&>(out).Close() == 0;
}

void OpenDocument(const std::u16string& path) { Launch({"xdg-open", Native(path)}); }

void OpenAddress(const std::u16string& address) { Launch({"xdg-open", Native(address)}); }

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& unit : out) {
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            const UChar32 lower = u_tolower(unit);
            if (lower <= 0xFFFF) unit = static_cast<char16_t>(lower);
        }
    }
    return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = b < 0x80 ? static_cast<char16_t>(b) : kDecodeHigh[b - 0x80];
    }
    return out;
}

namespace {

unsigned char EncodeUnit(char16_t unit) {
    if (unit < 0x80) return static_cast<unsigned char>(unit);
    const auto* end = std::end(kEncode);
    const auto* it = std::lower_bound(std::begin(kEncode), end, unit,
                                      [](const auto& entry, char16_t u) { return entry.unit < u; });
    return it != end && it->unit == unit ? it->byte : static_cast<unsigned char>('?');
}

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

void AppendAnsi(std::string& out, std::u16string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[start + i] = static_cast<char>(EncodeUnit(text[i]));
}

bool AnsiCanHold(std::u16string_view text) {
    return AnsiToUtf16(Utf16ToAnsi(text)) == text;
}

std::u16string ErrorText(int code) {
    std::array<char, 512> buffer{};
    const char* text = ::strerror_r(code, buffer.data(), buffer.size());
    std::u16string out = DecodeUtf8Lenient(text ? text : "");
    while (!out.empty() && (out.back() <= 32 || out.back() == u'.')) out.pop_back();
    return out;
}

}  // namespace deriveriz::platform
