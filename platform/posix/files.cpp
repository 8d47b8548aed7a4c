// The POSIX platform layer's files and folders: the working folder and
// full paths, the folder listing, reading a file, and the page copy and
// the start-page look.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "posix.h"

namespace deriveriz::platform {

namespace posix {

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

std::string WorkingFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer[0] == '/' ? std::string(buffer.data()) : std::string();
}

}  // namespace posix

using namespace posix;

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
        RememberTemps(std::move(seen));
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

namespace {

// Writes the page into `out`, the file `name` of the folder (`made`: its
// look). A copy that fails part way takes away the file it wrote, so that
// no issue is left with a page cut short.
bool WritePage(int folder, const std::string& name, Fd out, const struct stat& made, const std::string& bytes) {
    if (WriteAll(out.get(), bytes) && out.Close() == 0) return true;
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == made.st_dev &&
        named.st_ino == made.st_ino)
        ::unlinkat(folder, name.c_str(), 0);
    return false;
}

}  // namespace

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
        if (out.ok()) {
            struct stat made {};
            if (::fstat(out.get(), &made) == 0) return WritePage(current, wanted, std::move(out), made, page.bytes);
            ::unlinkat(current, wanted.c_str(), 0);  // made an instant ago, empty
            return false;
        }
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
    // An older page is cut only once the name is known to be a regular
    // file: a failed look leaves it whole.
    Fd out(::openat(current, name.c_str(), flags | (replace ? O_EXCL : 0), 0666));
    if (!out.ok()) return false;
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!replace && ::ftruncate(out.get(), 0) != 0) return false;
    return WritePage(current, name, std::move(out), st, page.bytes);
}

// The folder held open for the looks below it, so that each walks only
// the names below it (a run looks a million times); where it cannot be
// opened, each look takes the whole path and meets what kept it closed.
struct PageLooker::State {
    Fd folder;
    std::string native;
    mutable std::string path;
};

PageLooker::PageLooker(const std::u16string& folder) : state_(std::make_unique<State>()) {
    state_->native = Native(folder);
    state_->folder = Fd(::open(state_->native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

PageLooker::~PageLooker() = default;

PageLook PageLooker::Look(std::span<const std::u16string> below) const {
    if (below.empty()) return PageLook::Missing;
    std::string& path = state_->path;
    path.clear();
    if (!state_->folder.ok()) path = state_->native + '/';
    for (const std::u16string& name : below) {
        if (&name != &below.front()) path += '/';
        // ASCII names, the usual ones, go into the path as they are.
        if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
            path.append(name.begin(), name.end());
        } else {
            path += Native(name);
        }
    }
    struct stat found {};
    const int looked = state_->folder.ok() ? ::fstatat(state_->folder.get(), path.c_str(), &found, 0)
                                           : ::stat(path.c_str(), &found);
    if (looked == 0) return S_ISREG(found.st_mode) ? PageLook::There : PageLook::Missing;
    return errno == ENOENT || errno == ENOTDIR ? PageLook::Missing : PageLook::CannotLook;
}

PageLook LookForPage(const std::u16string& folder, std::span<const std::u16string> below, LookRefusal* why) {
    if (below.empty()) return PageLook::Missing;
    // The look the system refused, with its reason.
    const auto refused = [why] {
        const int code = errno;
        if (why) {
            why->code = code;
            why->text = ErrorText(code);
            why->remedy = code == EACCES || code == EPERM ? LookRefusal::Remedy::Rights
                          : code == ENOTCONN || code == ESTALE || code == EHOSTDOWN || code == EHOSTUNREACH ||
                                  code == ENETUNREACH || code == ENODEV || code == ENXIO || code == EIO
                              ? LookRefusal::Remedy::Gone
                              : LookRefusal::Remedy::Other;
        }
        return PageLook::CannotLook;
    };
    // What a failed open or look says: the name is not there, or the system
    // would not let this tool look.
    const auto failed = [&] { return errno == ENOENT || errno == ENOTDIR ? PageLook::Missing : refused(); };
    // Spelled as given, the usual case: one look.
    std::string path = Native(folder);
    for (const std::u16string& name : below) (path += '/') += Native(name);
    struct stat found {};
    if (::stat(path.c_str(), &found) == 0) return S_ISREG(found.st_mode) ? PageLook::There : PageLook::Missing;
    if (errno != ENOENT && errno != ENOTDIR) return refused();
    Fd walked(::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walked.ok()) return failed();
    // Each name as spelled, else one that differs only in case; a link is
    // followed, as the help compiler follows it. The path as spelled was
    // not there: a page found so is there only under other spellings.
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
        if (last) return S_ISREG(st.st_mode) ? PageLook::OtherCase : PageLook::Missing;
        if (!S_ISDIR(st.st_mode)) return PageLook::Missing;
        Fd next(::openat(walked.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.ok()) return failed();
        walked = std::move(next);
    }
    return PageLook::Missing;
}
}  // namespace deriveriz::platform
