// The program the save sweep runs: one save of deriveriz (the contents
// file's, the settings file's, a page copy) with its system calls counted
// or one of them failed, through libfiu.
//
// Started with libfiu's POSIX preload library (LD_PRELOAD), which puts a
// failure point on open, read, write, fsync, close, opendir, readdir and
// the rest; the calls of the save that library does not wrap (openat,
// renameat, unlinkat, the stat family, flock, dup, fchmod, fchown, the
// extended attributes, getdents64, openat2) get failure points here, named
// in libfiu's manner and failed through libfiu alike.
//
//   deriveriz_save_probe contents PROJECT     PROJECT listed and its contents file loaded
//                                             as a run does, a line added, the file saved
//                                             as a run saves it (only if unchanged)
//   deriveriz_save_probe settings WORK FOLDER  FOLDER saved as WORK/deriveriz.ini's folder
//   deriveriz_save_probe page WORK FOLDER      WORK/main.htm copied to FOLDER/frame/main.htm
// Only the save is counted and failed, not what comes before it.
//
// DERIVERIZ_FAULT chooses what happens to the operation's calls:
//   "record"            every call is told ("call N POINT DETAIL")
//   "N ERRNO once"      the N-th call (from 1) fails with ERRNO
//   "N ERRNO always"    the N-th call and every later call of its kind fail
//   "N replace"         right before the N-th call another program puts a
//                       file of its own (the bytes "another program's\n")
//                       under the contents file's name
// Each failure made is told ("failed N POINT DETAIL"), then the outcome:
// "done" (with "notcopied ISSUE" for each page a run could not copy) or
// "error CAUSE MESSAGE" (the cause's number, the message as UTF-8).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fiu-control.h>
#include <fiu.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "remembered_folder.h"
#include "update_run.h"
#include "utf.h"

namespace {

// What the call being made is about (a path), for the record.
thread_local const char* callDetail = nullptr;

struct Plan {
    bool record = false;
    bool replace = false;
    std::string target_path;  // replace: the name taken
    long target = 0;      // the call to fail, from 1
    long code = 0;        // its errno
    bool always = false;  // that call and every later one of its kind
};
Plan plan;
long calls = 0;
std::string failingPoint;  // "always": the kind of call that fails
std::ostringstream told;   // written out once the points are off
bool acting = false;       // another program's calls are made: none counted

// Another program saving the contents file its own way: a file of its own
// renamed over the name.
void ReplaceAsAnotherProgram() {
    acting = true;
    const std::string made = plan.target_path + ".another";
    if (FILE* file = std::fopen(made.c_str(), "wb")) {
        std::fputs("another program's\n", file);
        std::fclose(file);
        if (std::rename(made.c_str(), plan.target_path.c_str()) == 0) told << "replaced\n";
    }
    acting = false;
}

int Decide(const char* name, int*, void** failinfo, unsigned*) {
    const std::string point(name);
    // A short write is no failure: every write of the save goes on.
    if (acting || (point.size() > 7 && point.compare(point.size() - 7, 7, "/reduce") == 0)) return 0;
    const long n = ++calls;
    const char* detail = callDetail ? callDetail : "";
    if (plan.record) {
        told << "call " << n << ' ' << point << ' ' << detail << '\n';
        return 0;
    }
    if (plan.replace) {
        if (n == plan.target) ReplaceAsAnotherProgram();
        return 0;
    }
    bool fail = n == plan.target;
    if (fail) failingPoint = point;
    if (!fail && plan.always && n > plan.target) fail = point == failingPoint;
    if (!fail) return 0;
    *failinfo = reinterpret_cast<void*>(plan.code);
    told << "failed " << n << ' ' << point << ' ' << detail << '\n';
    return 1;
}

// Every point of libfiu's POSIX preload library that the operations can
// meet, and those of this program.
const char* const kPoints[] = {
    "posix/io/oc/open", "posix/io/oc/close", "posix/io/rw/read", "posix/io/rw/read/reduce", "posix/io/rw/write",
    "posix/io/rw/write/reduce", "posix/io/rw/pread", "posix/io/rw/pwrite", "posix/io/rw/readv", "posix/io/rw/writev",
    "posix/io/rw/truncate", "posix/io/rw/ftruncate", "posix/io/sync/fsync", "posix/io/sync/fdatasync",
    // Not closedir: the system releases the stream also when it reports a
    // failure, and libfiu's failed closedir would keep it.
    "posix/io/dir/opendir", "posix/io/dir/fdopendir", "posix/io/dir/readdir",
    "posix/io/dir/unlink", "posix/io/dir/rename", "linux/io/sync_file_range",
    // This program's.
    "posix/io/oc/openat", "posix/io/oc/dup", "posix/io/dir/renameat", "posix/io/dir/unlinkat", "posix/io/dir/readlink",
    "linux/io/dir/getdents64", "linux/io/oc/openat2", "posix/io/stat/stat", "posix/io/stat/lstat",
    "posix/io/stat/fstat", "posix/io/stat/fstatat", "posix/io/lock/flock", "posix/io/attr/fchmod",
    "posix/io/attr/fchown", "linux/io/xattr/llistxattr", "linux/io/xattr/lgetxattr", "linux/io/xattr/fsetxattr",
};

void Arm() {
    for (const char* point : kPoints) fiu_enable_external(point, 1, nullptr, 0, Decide);
}
void Disarm() {
    for (const char* point : kPoints) fiu_disable(point);
}

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether the call `point` about `detail` is to fail; errno is set then.
bool Fails(const char* point, const char* detail) {
    if (acting) return false;
    callDetail = detail;
    const bool fail = fiu_fail(point) != 0;
    callDetail = nullptr;
    if (fail) errno = static_cast<int>(reinterpret_cast<long>(fiu_failinfo()));
    return fail;
}

class Host : public deriveriz::RunHost {
public:
    explicit Host(std::u16string folder) : folder_(std::move(folder)) {}
    std::u16string FolderText() override { return folder_; }
    void ClearNewFolders() override { count_ = 0; }
    void AddNewFolder(const std::u16string&) override { ++count_; }
    long long CountNewFolders() override { return count_; }
    bool LaunchCompiler() override { return false; }
    void ProcessMessages() override {}

private:
    std::u16string folder_;
    long long count_ = 0;
};

class Field : public deriveriz::window::FolderField {
public:
    std::u16string Text() const override { return text; }
    void SetText(const std::u16string& value) override { text = value; }
    std::u16string text;
};

}  // namespace

// The calls libfiu's preload library leaves alone.
extern "C" {

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (Fails("posix/io/oc/openat", path)) return -1;
    return Real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int dup(int fd) {
    if (Fails("posix/io/oc/dup", "")) return -1;
    return Real<int (*)(int)>("dup")(fd);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (Fails("posix/io/dir/renameat", from)) return -1;
    return Real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int unlinkat(int dir, const char* path, int flags) {
    if (Fails("posix/io/dir/unlinkat", path)) return -1;
    return Real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (Fails("posix/io/dir/readlink", path)) return -1;
    return Real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size);
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
    if (Fails("linux/io/dir/getdents64", "")) return -1;
    return Real<ssize_t (*)(int, void*, size_t)>("getdents64")(fd, buffer, size);
}

// openat2 has no function of its own: it is reached through syscall().
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2 && Fails("linux/io/oc/openat2", reinterpret_cast<const char*>(a[1]))) return -1;
    return Real<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int stat(const char* path, struct stat* st) {
    if (Fails("posix/io/stat/stat", path)) return -1;
    return Real<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int lstat(const char* path, struct stat* st) {
    if (Fails("posix/io/stat/lstat", path)) return -1;
    return Real<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int fstat(int fd, struct stat* st) {
    if (Fails("posix/io/stat/fstat", "")) return -1;
    return Real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    if (Fails("posix/io/stat/fstatat", path)) return -1;
    return Real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}

int flock(int fd, int operation) {
    if (Fails("posix/io/lock/flock", "")) return -1;
    return Real<int (*)(int, int)>("flock")(fd, operation);
}

int fchmod(int fd, mode_t mode) {
    if (Fails("posix/io/attr/fchmod", "")) return -1;
    return Real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (Fails("posix/io/attr/fchown", "")) return -1;
    return Real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

ssize_t llistxattr(const char* path, char* list, size_t size) {
    if (Fails("linux/io/xattr/llistxattr", path)) return -1;
    return Real<ssize_t (*)(const char*, char*, size_t)>("llistxattr")(path, list, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    if (Fails("linux/io/xattr/lgetxattr", path)) return -1;
    return Real<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr")(path, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (Fails("linux/io/xattr/fsetxattr", name)) return -1;
    return Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size, flags);
}

}  // extern "C"

int main(int argc, char** argv) {
    using namespace deriveriz;
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: deriveriz_save_probe contents|settings|page FOLDER [FOLDER]\n";
        return 2;
    }
    const std::string operation = argv[1];
    const std::u16string first = DecodeFileName(argv[2]);
    const std::u16string second = argc > 3 ? DecodeFileName(argv[3]) : std::u16string();
    const char* fault = std::getenv("DERIVERIZ_FAULT");
    if (!fault) {
        std::cerr << "deriveriz_save_probe: DERIVERIZ_FAULT is not set\n";
        return 2;
    }
    if (std::string(fault) == "record") {
        plan.record = true;
    } else {
        std::istringstream in(fault);
        std::string mode;
        in >> plan.target >> mode;
        plan.replace = mode == "replace";
        if (!plan.replace) {
            plan.code = std::strtol(mode.c_str(), nullptr, 10);
            in >> mode;
        }
        if (!in || plan.target < 1 || (!plan.replace && mode != "once" && mode != "always")) {
            std::cerr << "deriveriz_save_probe: DERIVERIZ_FAULT is \"" << fault << "\"\n";
            return 2;
        }
        plan.always = mode == "always";
    }
    if (fiu_init(0) != 0) {
        std::cerr << "deriveriz_save_probe: libfiu did not start\n";
        return 2;
    }

    std::vector<std::u16string> notCopied;
    std::optional<Failure> failure;
    if (operation == "contents") {
        // As a run: the folder listed, the file loaded, then saved.
        Host host(first);
        LineList folders, lines;
        const std::u16string path = first + u"/" + std::u16string(kContentsFileName);
        plan.target_path = EncodeFileName(path);
        ListIssueFolders(first, folders, host);
        if (const auto loaded = DispatchFailure([&] { lines.Load(path); })) {
            std::cerr << "deriveriz_save_probe: " << U8(loaded->message) << '\n';
            return 2;
        }
        lines.Insert(lines.Count() - 1, u"<!-- saved -->");
        Arm();
        failure = DispatchFailure([&] { lines.Save(path, /*onlyIfUnchanged=*/true); });
        Disarm();
    } else if (operation == "settings") {
        if (::chdir(argv[2]) != 0) return 2;
        window::RememberedFolder remembered;
        Field field;
        if (const auto loaded = DispatchFailure([&] { remembered.Load(field); })) {
            std::cerr << "deriveriz_save_probe: " << U8(loaded->message) << '\n';
            return 2;
        }
        field.text = second;
        Arm();
        failure = DispatchFailure([&] { remembered.SaveIfChanged(field); });
        Disarm();
    } else if (operation == "page") {
        const std::optional<platform::Page> page = platform::ReadPage(first + u"/main.htm");
        if (!page) return 2;
        const std::u16string below[] = {u"frame", u"main.htm"};
        Arm();
        const bool copied = platform::CopyPage(*page, second, below);
        Disarm();
        if (!copied) notCopied.push_back(second);
    } else {
        std::cerr << "deriveriz_save_probe: no operation " << operation << '\n';
        return 2;
    }
    std::cout << told.str();
    if (failure) {
        std::cout << "error " << static_cast<int>(failure->cause) << ' ' << U8(failure->message) << '\n';
    } else {
        for (const std::u16string& issue : notCopied) std::cout << "notcopied " << EncodeFileName(issue) << '\n';
        std::cout << "done\n";
    }
    return 0;
}
