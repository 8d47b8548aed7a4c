// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <bit>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"
#include "utf.h"

namespace deriveriz::platform {
namespace {

#include "windows1251_table.inc"

std::string Native(const std::u16string& path) { return EncodeFileName(path); }

std::u16string FromNative(std::string_view bytes) { return DecodeFileName(bytes); }

// What the user can do about an error number.
Cause CauseOf(int code) {
    switch (code) {
    case ENOENT: case ENOTDIR: return Cause::FileMissing;
    case EACCES: case EPERM: case EROFS: return Cause::ReadOnly;
    case ETXTBSY: case EWOULDBLOCK: return Cause::Held;
    default: return Cause::Other;
    }
}

[[noreturn]] void OpenFailed(const std::u16string& path, int code) {
    ThrowOpenError(FullPath(path), ErrorText(code), CauseOf(code));
}

[[noreturn]] void CreateFailed(const std::u16string& path, int code) {
    ThrowCreateError(FullPath(path), ErrorText(code), CauseOf(code));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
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

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.file = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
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

// Temporary files of a save are named ".~deriveriz-XXXXXX.tmp" (six ASCII
// letters or digits): whatever the target is called, the name is short, and
// no other program's file is ever taken for one of ours.
constexpr std::string_view kTempPrefix = ".~deriveriz-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandom = 6;
constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsTempName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    if (name.substr(kTempPrefix.size() + kTempRandom) != kTempSuffix) return false;
    const std::string_view random = name.substr(kTempPrefix.size(), kTempRandom);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return kTempLetters.find(c) != std::string_view::npos; });
}

std::string RandomTempName() {
    // Seeded afresh in every process: a child made by fork() would
    // otherwise draw the same names as its parent and its siblings, and a
    // few of their leftovers would use up every attempt.
    static std::mt19937_64 generator;
    static pid_t seededFor = 0;
    if (const pid_t self = ::getpid(); seededFor != self) {
        seededFor = self;
        std::random_device device;
        generator.seed((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(seededFor));
    }
    std::string name(kTempPrefix);
    for (std::size_t i = 0; i < kTempRandom; ++i) name.push_back(kTempLetters[generator() % kTempLetters.size()]);
    name.append(kTempSuffix);
    return name;
}

// Removes the file `name` of the folder if it is a leftover temporary file:
// a plain file that no save is still writing. Every save holds an exclusive
// lock on its temporary file until it has been renamed, and a lock dies with
// its process.
void RemoveIfLeftover(int folderFd, const char* name) {
    const Fd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {}, named {};
    if (!fd.ok() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a save is writing it
    if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlinkat(folderFd, name, 0);
}

// What the last folder listing saw of temporary files: a save into that
// folder (a run saves into the folder it has just scanned) looks only at
// those instead of listing a folder of perhaps a million entries again.
// Leftovers that appear after the listing are removed by a later save.
struct SeenTemps {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
};
std::mutex seenMutex;
std::optional<SeenTemps> seenTemps;

// A save killed part way leaves its temporary file behind. Removes those in
// the folder that no save is still writing.
void RemoveLeftovers(int folderFd) {
    struct stat folder {};
    if (::fstat(folderFd, &folder) == 0) {
        std::optional<SeenTemps> seen;
        {
            const std::lock_guard<std::mutex> lock(seenMutex);
            if (seenTemps && seenTemps->device == folder.st_dev && seenTemps->inode == folder.st_ino)
                seen = std::exchange(seenTemps, std::nullopt);
        }
        if (seen) {
            for (const std::string& name : seen->names) RemoveIfLeftover(folderFd, name.c_str());
            return;
        }
    }
    const int listFd = ::dup(folderFd);
    if (listFd < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), &::closedir);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsTempName(entry->d_name)) RemoveIfLeftover(folderFd, entry->d_name);
    }
}

// Carries the target's extended attributes (ACL entries included) over to
// the new file, each as far as the system lets us.
void CopyExtendedAttributes(const std::string& from, int toFd) {
    ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::llistxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0) continue;
        (void)::fsetxattr(toFd, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

class FdSink : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
    void Write(std::string_view bytes) override {
        if (buffer_.size() + bytes.size() > kBlock) Flush();
        // A whole block goes to the file as it is.
        if (bytes.size() >= kBlock) {
            if (!WriteAll(fd_, bytes)) ThrowWriteError();
            return;
        }
        buffer_.append(bytes);
    }
    void Flush() {
        if (!WriteAll(fd_, buffer_)) ThrowWriteError();
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    int fd_;
    std::string buffer_;
};

// The working folder as the system names it; empty when there is none
// (Linux reports a removed one without its leading "/").
std::string WorkingFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer[0] == '/' ? std::string(buffer.data()) : std::string();
}

// A path made absolute against the working folder, nothing else changed.
std::string Absolute(const std::string& native) {
    if (!native.empty() && native.front() == '/') return native;
    std::string folder = WorkingFolder();
    if (folder.empty()) return native;
    if (folder.back() != '/') folder.push_back('/');
    return folder + native;
}

// The program of that name in a folder of PATH that is given in full: an
// empty or relative entry (the working folder) is never searched. Nothing
// when there is none.
std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = folder + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// How long an opener is waited for before it counts as handed over: long
// enough for xdg-open to find no program for the file and say so, short
// enough not to hold the window when it starts the program itself.
constexpr auto kOpenerGrace = std::chrono::milliseconds(1000);

// Starts a program with its own arguments (no shell ever sees them) in a
// session of its own, its output sent nowhere. It is found in PATH's full
// folders (FindProgram). Waits a moment for it: an opener that ends with a
// failure in that time is told (its reason comes back); one still running
// then is left to a thread of ours, which reaps it when it ends.
std::optional<OpenFailure> Launch(const std::string& program, const std::vector<std::string>& arguments) {
    const std::u16string name = U16(program);
    const auto failed = [&name](OpenFailure::Kind kind, int code, std::u16string text) {
        return OpenFailure{kind, name, code, std::move(text)};
    };
    const std::optional<std::string> found = FindProgram(program);
    if (!found) return failed(OpenFailure::Kind::NoOpener, 0, name + u" was not found");
    std::vector<std::string> args{*found};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return failed(OpenFailure::Kind::NotStarted, ENOMEM, ErrorText(ENOMEM));
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return failed(OpenFailure::Kind::NotStarted, ENOMEM, ErrorText(ENOMEM));
    }
    for (const int fd : {0, 1, 2})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return failed(OpenFailure::Kind::NotStarted, rc, name + u": " + ErrorText(rc));
    const auto until = std::chrono::steady_clock::now() + kOpenerGrace;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
            if (WIFEXITED(status))
                return failed(OpenFailure::Kind::Ended, WEXITSTATUS(status),
                              name + u" ended with status " + U16(std::to_string(WEXITSTATUS(status))));
            return failed(OpenFailure::Kind::Killed, WTERMSIG(status),
                          name + u" ended by signal " + U16(std::to_string(WTERMSIG(status))));
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace

char16_t PathSeparator() { return u'/'; }

std::u16string CurrentFolder() { return FromNative(WorkingFolder()); }

std::u16string FullPath(const std::u16string& path) {
    std::u16string absolute = path;
    if (absolute.empty() || absolute.front() != u'/') {
        const std::u16string cwd = CurrentFolder();
        if (cwd.empty()) return path;  // no working folder
        absolute = cwd + u"/" + path;
    }
    std::vector<std::u16string_view> parts;
    const std::u16string_view text(absolute);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(u'/', start);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view part = text.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string out;
    for (const auto part : parts) {
        out += u'/';
        out += part;
    }
    return out.empty() ? u"/" : out;
}

bool ListFolder(const std::u16string& folder,
                const std::function<void(const FolderEntry&)>& visit) {
    const std::string native = Native(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), &::closedir);
    if (!dir) return false;
    const int dirFd = ::dirfd(dir.get());
    SeenTemps seen;
    struct stat self {};
    const bool known = ::fstat(dirFd, &self) == 0;
    // Folders are gathered, then handed over in the order Windows lists a
    // folder of its file system (NTFS): by name with every letter
    // upper-cased, unit by unit; names that differ only in case, by their
    // own units. Other entries are handed over as they are read, so that a
    // folder of a million files goes by with the caller's hand-overs.
    // The folders' names lie one after the other in `names`; a name that
    // is not all ASCII also has its key in `wide` (rare: the sort then
    // compares units, else bytes, which is the same for ASCII).
    struct Listed {
        std::uint32_t start, size;
        std::int32_t wide;     // index into `wide`, -1 for an ASCII name
        std::uint64_t prefix;  // an ASCII name's first eight bytes in upper case, first byte highest
    };
    std::string names;
    std::vector<Listed> listed;
    std::vector<std::u16string> wide;
    FolderEntry item;  // one for all entries: a folder may hold millions
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (IsTempName(name)) seen.names.emplace_back(name);
        bool directory = false;
        if (entry->d_type == DT_DIR) {
            directory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            directory = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        const bool ascii =
            std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!directory) {
            if (ascii)
                item.name.assign(name.begin(), name.end());
            else
                item.name = FromNative(name);
            item.directory = false;
            visit(item);
            continue;
        }
        Listed folder{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), -1, 0};
        for (std::size_t k = 0; k < 8; ++k) {
            const char c = k < name.size() ? name[k] : '\0';
            folder.prefix = folder.prefix << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        names.append(name);
        if (!ascii) {
            std::u16string key = FromNative(name);
            for (char16_t& unit : key) {
                if (unit < 0x80) {
                    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
                } else if (unit < 0xD800 || unit > 0xDFFF) {
                    const UChar32 upper = u_toupper(unit);
                    if (upper <= 0xFFFF) unit = static_cast<char16_t>(upper);
                }
            }
            folder.wide = static_cast<std::int32_t>(wide.size());
            wide.push_back(std::move(key));
        }
        listed.push_back(folder);
    }
    const auto text = [&](const Listed& f) { return std::string_view(names).substr(f.start, f.size); };
    const auto key = [&](const Listed& f) {
        if (f.wide >= 0) return wide[static_cast<std::size_t>(f.wide)];
        std::u16string out(f.size, u'\0');
        const std::string_view t = text(f);
        std::transform(t.begin(), t.end(), out.begin(), [](char c) {
            return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        });
        return out;
    };
    std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) {
        if (a.wide < 0 && b.wide < 0) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const std::string_view x = text(a), y = text(b);
            const std::size_t n = std::min(x.size(), y.size());
            for (std::size_t k = 8; k < n; ++k) {
                const char cx = x[k] >= 'a' && x[k] <= 'z' ? static_cast<char>(x[k] - 32) : x[k];
                const char cy = y[k] >= 'a' && y[k] <= 'z' ? static_cast<char>(y[k] - 32) : y[k];
                if (cx != cy) return cx < cy;
            }
            if (x.size() != y.size()) return x.size() < y.size();
            return x < y;
        }
        const std::u16string kx = key(a), ky = key(b);
        if (kx != ky) return kx < ky;
        return FromNative(text(a)) < FromNative(text(b));
    });
    if (known) {
        seen.device = self.st_dev;
        seen.inode = self.st_ino;
        const std::lock_guard<std::mutex> lock(seenMutex);
        seenTemps = std::move(seen);
    }
    item.directory = true;
    for (const Listed& folder : listed) {
        if (folder.wide < 0)
            item.name.assign(text(folder).begin(), text(folder).end());
        else
            item.name = FromNative(text(folder));
        visit(item);
    }
    return true;
}

FileStamp ReadFile(const std::u16string& path, const std::function<void(std::string_view)>& chunk,
                   const std::function<void(std::uint64_t size)>& sized) {
    const std::string native = Native(path);
    // Look before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) OpenFailed(path, errno);
    if (S_ISDIR(st.st_mode)) OpenFailed(path, EISDIR);
    if (!S_ISREG(st.st_mode)) ThrowOpenError(FullPath(path), kNotRegularFile);
    const Fd fd(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) OpenFailed(path, errno);
    if (::fstat(fd.get(), &st) != 0) OpenFailed(path, errno);
    if (!S_ISREG(st.st_mode)) ThrowOpenError(FullPath(path), kNotRegularFile);
    const FileStamp stamp = StampOf(st);
    if (sized) sized(static_cast<std::uint64_t>(st.st_size));
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) OpenFailed(path, errno);
        if (n == 0) break;
        chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return stamp;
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
    const std::string target = FollowLinks(Native(path));
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);

    // The existing file must be a regular file that we could overwrite in
    // place; its permissions, owner and attributes carry over.
    struct stat st {};
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) CreateFailed(path, EISDIR);
        if (!S_ISREG(st.st_mode)) ThrowCreateError(FullPath(path), kNotRegularFile);
        const Fd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.ok()) CreateFailed(path, errno);
        exists = true;
    } else if (errno != ENOENT) {
        CreateFailed(path, errno);
    }

    const Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.ok()) CreateFailed(path, errno);

    // The temporary file is locked until the rename is done, so that no
    // other save takes it for a leftover; the lock is held through a
    // duplicate, which keeps it when the written descriptor is closed. A
    // save elsewhere may have removed the file in the moment before the
    // lock: then the name no longer leads to it, and a new one is made. It
    // is created with mode 0666, which the process's umask narrows.
    std::string temp;
    Fd fd, lock;
    for (int attempt = 0;; ++attempt) {
        temp = RandomTempName();
        fd = Fd(::openat(folderFd.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.ok()) {
            if (errno == EEXIST && attempt < 16) continue;
            CreateFailed(path, errno);
        }
        lock = Fd(::dup(fd.get()));
        if (!lock.ok() || ::flock(lock.get(), LOCK_EX) != 0) break;  // no locks: no one removes it
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::fstatat(folderFd.get(), temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        if (attempt >= 16) CreateFailed(path, ENOENT);
    }
    struct Cleanup {
        int folder;
        const std::string& name;
        bool armed = true;
        ~Cleanup() {
            if (armed) ::unlinkat(folder, name.c_str(), 0);
        }
    } cleanup{folderFd.get(), temp};

    if (exists) {
        // The owner can be kept only by a privileged user; otherwise keep at
        // least the group, which shared folders rely on.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) (void)!::fchown(fd.get(), static_cast<uid_t>(-1), st.st_gid);
        }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) CreateFailed(path, errno);
        CopyExtendedAttributes(target, fd.get());
    }

    FdSink sink(fd.get());
    produce(sink);
    sink.Flush();
    if (::fsync(fd.get()) != 0) ThrowWriteError();
    if (fd.Close() != 0) ThrowWriteError();

    // Only around the check and the rename: other saves of this tool into
    // the same folder wait here, so none of them can slip in between.
    (void)::flock(folderFd.get(), LOCK_EX);
    if (unchangedSince) {
        struct stat now {};
        if (::stat(target.c_str(), &now) != 0 || StampOf(now) != *unchangedSince)
            ThrowChangedError(FullPath(path));
    }
    if (::renameat(folderFd.get(), temp.c_str(), folderFd.get(), leaf.c_str()) != 0) CreateFailed(path, errno);
    cleanup.armed = false;
    // Make the rename itself durable.
    (void)::fsync(folderFd.get());
    (void)::flock(folderFd.get(), LOCK_UN);
    RemoveLeftovers(folderFd.get());
}

void SafeSave(const std::u16string& path, std::string_view bytes, const FileStamp* unchangedSince) {
    SafeSave(path, [bytes](ByteSink& sink) { sink.Write(bytes); }, unchangedSince);
}

std::optional<Page> ReadPage(const std::u16string& path) {
    if (path.empty()) return std::nullopt;
    try {
        Page page;
        page.path = path;
        page.bytes = ReadWholeFile(path, &page.stamp);
        return page;
    } catch (const Error&) {
        return std::nullopt;
    }
}

namespace {

// Reads the names in an open folder from where its descriptor stands (the
// start, for a descriptor just opened) and hands each to `visit` until it
// returns true. False when the folder cannot be read.
template <typename Visit>
bool ForEachName(int folderFd, Visit&& visit) {
    alignas(struct dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = ::getdents64(folderFd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            if (visit(std::string_view(entry->d_name))) return true;
            at += entry->d_reclen;
        }
    }
}

// An entry of the folder whose name, lower-cased, is `wanted`.
std::optional<std::string> FindIgnoringCase(int folder, const std::u16string& wanted) {
    const Fd list(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<std::string> found;
    if (!list.ok()) return found;
    ForEachName(list.get(), [&](std::string_view name) {
        if (LowerCase(FromNative(name)) == wanted) found.emplace(name);
        return found.has_value();
    });
    return found;
}

// Opens the subfolder `name` of a folder without following a link, trying
// the exact spelling, then lower case, then any spelling that differs only
// in case.
Fd OpenMatchingFolder(int parent, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(parent, name.c_str(), flags));
    if (fd.ok() || errno != ENOENT) return fd;
    const std::u16string wanted = LowerCase(FromNative(name));
    const std::string lower = Native(wanted);
    if (lower != name) {
        fd = Fd(::openat(parent, lower.c_str(), flags));
        if (fd.ok() || errno != ENOENT) return fd;
    }
    if (const auto found = FindIgnoringCase(parent, wanted)) return Fd(::openat(parent, found->c_str(), flags));
    return fd;
}

// The name in a folder that `name` stands for: the exact spelling when it
// exists, else an existing spelling that differs only in case; nullopt when
// it exists in neither. `listFd` is a descriptor of the folder that has not
// been read yet; a folder that cannot be listed gives `name` (whatever is
// there is then taken as it comes).
std::optional<std::string> MatchingName(int listFd, const std::string& name) {
    const std::u16string wanted = LowerCase(FromNative(name));
    bool exact = false;
    std::optional<std::string> other;
    if (!ForEachName(listFd, [&](std::string_view entry) {
            if (entry == name) return exact = true;
            if (!other && LowerCase(FromNative(entry)) == wanted) other.emplace(entry);
            return false;
        }))
        return name;
    if (exact) return name;
    return other;
}

// Opens the folder `below` names under `base` in one step where the system
// can: every name spelled exactly, no link on the way. Whatever that cannot
// settle (another spelling, a link, an older system) is left to the walk
// one name at a time, which decides alike; an invalid Fd then.
Fd OpenBelowInOneStep(int base, std::span<const std::u16string> below) {
    static std::atomic<bool> unsupported{false};
    if (unsupported || below.empty()) return Fd();
    std::string path;
    for (const std::u16string& name : below) {
        path += Native(name);
        path += '/';
    }
    path.pop_back();
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) unsupported = true;  // EPERM: a filter that forbids it
    return Fd(fd < 0 ? -1 : static_cast<int>(fd));
}

}  // namespace

// The folder that the copies of a page go below, opened once for all of
// them.
struct CopyBase {
    std::string folder;
    Fd fd;
};

// No system here refuses a folder that is there the way Controlled Folder
// Access does: `why` is never set.
bool CopyPage(const Page& page, const std::u16string& folder, std::span<const std::u16string> below, Cause*) {
    if (below.empty()) return false;
    const std::string base = Native(folder);
    CopyBase* open = page.copyBase.get();
    if (!open || open->folder != base) {
        Fd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.ok()) return false;
        auto made = std::make_shared<CopyBase>(CopyBase{base, std::move(fd)});
        open = made.get();
        page.copyBase = std::move(made);
    }
    Fd walked = OpenBelowInOneStep(open->fd.get(), below.first(below.size() - 1));
    if (!walked.ok()) {
        int parent = open->fd.get();
        for (std::size_t i = 0; i + 1 < below.size(); ++i) {
            walked = OpenMatchingFolder(parent, Native(below[i]));
            if (!walked.ok()) return false;
            parent = walked.get();
        }
        // The page goes right into the folder: a descriptor of its own to list.
        if (below.size() == 1) walked = Fd(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!walked.ok()) return false;
    }
    // Every descriptor opened above is fresh: listing it reads from the start.
    const int current = walked.get();
    const std::string wanted = Native(below.back());
    const std::optional<std::string> existing = MatchingName(current, wanted);

    // Nothing there in any spelling (the usual case for a new issue): the
    // page goes into a file of its own making.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!existing) {
        Fd out(::openat(current, wanted.c_str(), flags | O_EXCL, 0666));
        if (out.ok()) return WriteAll(out.get(), page.bytes) && out.Close() == 0;
        if (errno != EEXIST) return false;
    }
    const std::string& name = existing ? *existing : wanted;

    // The page replaces the name: a link there is removed, never written
    // through; a file with other names is not changed behind them either.
    struct stat st {};
    bool replace = false;
    if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            replace = true;
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        } else if (static_cast<std::uint64_t>(st.st_dev) == page.stamp.volume &&
                   static_cast<std::uint64_t>(st.st_ino) == page.stamp.file) {
            return true;  // the page itself
        } else if (st.st_nlink > 1) {
            replace = true;
        }
        if (replace && ::unlinkat(current, name.c_str(), 0) != 0) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    Fd out(::openat(current, name.c_str(), flags | (replace ? O_EXCL : O_TRUNC), 0666));
    if (!out.ok()) return false;
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!WriteAll(out.get(), page.bytes)) return false;
    return out.Close() == 0;
}

PageLook LookForPage(const std::u16string& folder, std::span<const std::u16string> below) {
    if (below.empty()) return PageLook::Missing;
    // What a failed open or look says: the name is not there, or the system
    // would not let this tool look.
    const auto failed = [] { return errno == ENOENT || errno == ENOTDIR ? PageLook::Missing : PageLook::CannotLook; };
    // Spelled as given, the usual case: one look.
    std::string path = Native(folder);
    for (const std::u16string& name : below) (path += '/') += Native(name);
    struct stat found {};
    if (::stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode)) return PageLook::There;
    if (errno != ENOENT && errno != ENOTDIR) return PageLook::CannotLook;
    Fd walked(::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walked.ok()) return failed();
    // Each name as spelled, else one that differs only in case; a link is
    // followed, as the help compiler follows it.
    for (std::size_t i = 0; i < below.size(); ++i) {
        const bool last = i + 1 == below.size();
        std::string name = Native(below[i]);
        struct stat st {};
        if (::fstatat(walked.get(), name.c_str(), &st, 0) != 0) {
            if (errno != ENOENT) return failed();
            const std::optional<std::string> other = FindIgnoringCase(walked.get(), LowerCase(below[i]));
            if (!other) return PageLook::Missing;
            name = *other;
            if (::fstatat(walked.get(), name.c_str(), &st, 0) != 0) return failed();
        }
        if (last) return S_ISREG(st.st_mode) ? PageLook::There : PageLook::Missing;
        if (!S_ISDIR(st.st_mode)) return PageLook::Missing;
        Fd next(::openat(walked.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.ok()) return failed();
        walked = std::move(next);
    }
    return PageLook::Missing;
}

std::optional<OpenFailure> OpenDocument(const std::u16string& path) {
    return Launch("xdg-open", {Absolute(Native(path))});
}

std::optional<OpenFailure> OpenAddress(const std::u16string& address) {
    return Launch("xdg-open", {Native(address)});
}

void AdviseLargeBlock(void* data, std::size_t bytes) {
    // Whole pages around the block: a large block is a mapping of its own
    // that starts a page before it (its header) and ends at a page end, so
    // the advice covers the mapping as one piece. Advice on part of it would
    // split it in two, and realloc could then no longer grow it in place.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) / page * page;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void LowerCaseInPlace(std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t& unit = text[i];
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            const UChar32 lower = u_tolower(unit);
            if (lower <= 0xFFFF) unit = static_cast<char16_t>(lower);
        } else if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A letter beyond U+FFFF (Deseret, Osage, Adlam...): lowered as
            // the one character its pair of units is, when its lower case
            // also takes two units (the length never changes).
            const UChar32 letter = 0x10000 + ((static_cast<UChar32>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            const UChar32 lower = u_tolower(letter);
            if (lower > 0xFFFF) {
                unit = static_cast<char16_t>(0xD800 + ((lower - 0x10000) >> 10));
                text[i + 1] = static_cast<char16_t>(0xDC00 + ((lower - 0x10000) & 0x3FF));
            }
            ++i;
        }
    }
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    LowerCaseInPlace(out);
    return out;
}

const char16_t* AnsiByteTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> bytes{};
        for (int b = 0; b < 0x80; ++b) bytes[b] = static_cast<char16_t>(b);
        for (int b = 0x80; b < 0x100; ++b) bytes[b] = kDecodeHigh[b - 0x80];
        return bytes;
    }();
    return table.data();
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string out;
    AppendAnsiDecoded(out, bytes);
    return out;
}

void AppendAnsiDecoded(std::u16string& out, std::string_view bytes) {
    const char16_t* table = AnsiByteTable();
    const std::size_t start = out.size();
    out.resize(start + bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[start + i] = table[static_cast<unsigned char>(bytes[i])];
}

namespace {

// The byte of every UTF-16 unit, looked up directly: a save of a large file
// encodes millions of characters.
const unsigned char* EncodeTable() {
    static const std::unique_ptr<unsigned char[]> table = [] {
        auto bytes = std::make_unique<unsigned char[]>(0x10000);
        std::fill_n(bytes.get(), 0x10000, static_cast<unsigned char>('?'));
        for (int unit = 0; unit < 0x80; ++unit) bytes[unit] = static_cast<unsigned char>(unit);
        for (const auto& entry : kEncode) bytes[entry.unit] = entry.byte;
        return bytes;
    }();
    return table.get();
}

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

void AppendAnsi(std::string& out, std::u16string_view text) {
    const unsigned char* table = EncodeTable();
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* to = out.data() + start;
    const char16_t* from = text.data();
    const char16_t* const end = from + text.size();
    // ASCII, most of a contents file, is narrowed eight units at a time.
    constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80ULL;
    while (end - from >= 8) {
        std::uint64_t words[2];
        std::memcpy(words, from, sizeof words);
        if (((words[0] | words[1]) & kNotAscii) != 0) {
            for (int k = 0; k < 8; ++k) to[k] = static_cast<char>(table[from[k]]);
        } else if constexpr (std::endian::native == std::endian::little) {
            for (int half = 0; half < 2; ++half) {
                const std::uint64_t w = words[half];
                const auto four = static_cast<std::uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) |
                                                             ((w >> 16) & 0xFF0000) | ((w >> 24) & 0xFF000000));
                std::memcpy(to + 4 * half, &four, sizeof four);
            }
        } else {
            for (int k = 0; k < 8; ++k) to[k] = static_cast<char>(from[k]);
        }
        from += 8;
        to += 8;
    }
    while (from < end) *to++ = static_cast<char>(table[*from++]);
}

bool AnsiCanHold(std::u16string_view text) {
    return AnsiToUtf16(Utf16ToAnsi(text)) == text;
}

std::u16string ErrorText(int code) {
    std::array<char, 512> buffer{};
    const char* text = ::strerror_r(code, buffer.data(), buffer.size());
    std::u16string out = DecodeUtf8Lenient(text ? text : "");
    return TrimErrorText(std::move(out));
}

}  // namespace deriveriz::platform
