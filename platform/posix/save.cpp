// The POSIX platform layer's safe save: a temporary file of this tool's name
// beside the target, flushed, and renamed over it; the target's rights,
// group and extended attributes carried over; and the clean-up of what a
// killed save left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "posix.h"

namespace deriveriz::platform {

using namespace posix;

namespace {

// What the last folder listing saw of temporary files: a save into that
// folder (a run saves into the folder it has just scanned) looks only at
// those instead of listing a folder of perhaps a million entries again.
// Leftovers that appear after the listing are removed by a later save.
std::mutex seenMutex;
std::optional<SeenTemps> seenTemps;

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

}  // namespace

namespace posix {

void RememberTemps(SeenTemps seen) {
    const std::lock_guard<std::mutex> lock(seenMutex);
    seenTemps = std::move(seen);
}

bool IsTempName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size()) return false;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    if (name.substr(kTempPrefix.size() + kTempRandom) != kTempSuffix) return false;
    const std::string_view random = name.substr(kTempPrefix.size(), kTempRandom);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return kTempLetters.find(c) != std::string_view::npos; });
}


}  // namespace posix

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
        const bool looked = ::fstat(fd.get(), &held) == 0;
        if (looked && ::fstatat(folderFd.get(), temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) break;
        } else if (!looked || errno != ENOENT) {
            // The file could not be looked at: it is still ours (no save
            // removes a locked file), and the save fails with the reason.
            const int code = errno;
            ::unlinkat(folderFd.get(), temp.c_str(), 0);
            CreateFailed(path, code);
        }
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
        // A file that is no longer there has changed; a look that failed
        // tells nothing about the file, and the save fails with its reason.
        if (::stat(target.c_str(), &now) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) CreateFailed(path, errno);
            ThrowChangedError(FullPath(path));
        }
        if (StampOf(now) != *unchangedSince) ThrowChangedError(FullPath(path));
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

}  // namespace deriveriz::platform
