/*
 * Runs the command-line program in a child process under a chosen fault, and records and compares
 * folder trees so that a test can check what the run left on disk. RunCli and StartCli both go
 * through Spawn, which forks, lets RunChild apply the fault and exec, and learns through a
 * close-on-exec pipe whether the program started. RunCli then waits, turns the raw status into a
 * number and reads the output back from temporary files. Snapshot and FileEntry share one text
 * format, so an expected tree can be edited by hand and passed to TreeDiff.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sstream>

namespace deriveriz::test {
namespace {

std::string ReadAll(int fd) {
    std::string out;
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output until it is set back.
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The name is removed at once: the file lives only as long as a descriptor to it is open. Returns
// -1 on failure, which the caller must check.
int TempFd() {
    char name[] = "/tmp/deriveriz-cli-output-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd >= 0) ::unlink(name);
    return fd;
}

// The program the children run. A child that drops privileges cannot reach
// a build tree inside a private folder (a home folder of mode 0700, a
// checkout below `mktemp -d`), so it runs a copy kept for the process in a
// temporary folder that every user can enter.
std::string ProgramFor(const CliFault& fault) {
    if (!fault.unprivileged || ::geteuid() != 0) return DERIVERIZ_CLI;
    // Made on the first call that needs it and reused by later ones; if making it throws, the next
    // such call tries again.
    static const std::unique_ptr<TempDir> folder = [] {
        auto made = std::make_unique<TempDir>();
        const fs::path copy = made->path() / fs::path(DERIVERIZ_CLI).filename();
        fs::copy_file(DERIVERIZ_CLI, copy);
        // The modes are set outright, so that neither the folder's own mode nor the umask keeps
        // uid 65534 from entering it and running the copy.
        fs::permissions(made->path(), fs::perms(0755));
        fs::permissions(copy, fs::perms(0755));
        return made;
    }();
    return (folder->path() / fs::path(DERIVERIZ_CLI).filename()).string();
}

// What the child does between fork and exec. A step that fails is told
// through `report` (closed by a successful exec) and ends the child.
struct ChildSetup {
    std::string program;
    fs::path cwd;
    std::vector<std::string> args;
    int in = -1, out = -1, err = -1;
    CliFault fault;
    int report = -1;
};

[[noreturn]] void ChildFailed(const ChildSetup& s, const char* step) {
    // Saved first, because the calls below may change errno.
    const int error = errno;
    char text[2048];
    const int n = std::snprintf(text, sizeof text, "cannot start %s in %s as uid %u gid %u: %s: %s (errno %d)",
                                s.program.c_str(), s.cwd.c_str(), static_cast<unsigned>(::getuid()),
                                static_cast<unsigned>(::getgid()), step, std::strerror(error), error);
    // snprintf returns the length it wanted to write, which can exceed the buffer: for 3000 only
    // the 2047 bytes present are sent. _exit then skips the exit handlers and static destructors
    // inherited from the parent.
    if (n > 0) (void)!::write(s.report, text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
    ::_exit(127);
}

[[noreturn]] void RunChild(const ChildSetup& s) {
    if (::dup2(s.in, 0) < 0 || ::dup2(s.out, 1) < 0 || ::dup2(s.err, 2) < 0) ChildFailed(s, "redirecting its output");
    // dup2 onto the same number keeps close-on-exec: clear it on all three.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_SETFD, 0) != 0) ChildFailed(s, "redirecting its output");
    if (s.fault.fileSizeLimit != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
        // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        const rlimit limit{s.fault.fileSizeLimit, s.fault.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFailed(s, "setrlimit(RLIMIT_FSIZE)");
    }
    if (s.fault.unprivileged && !DropPrivileges()) ChildFailed(s, "dropping privileges to uid/gid 65534");
    // Done after the drop of privileges, so that the right to enter the folder is judged for the
    // user the program runs as.
    if (::chdir(s.cwd.c_str()) != 0) ChildFailed(s, "chdir");
    ::umask(022);  // new files get 0644, whatever the caller's mask
    std::vector<std::string> all = {s.program};
    all.insert(all.end(), s.args.begin(), s.args.end());
    // Holds pointers into the strings of `all`, which must stay unchanged until execv; the list
    // must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv returns, which it does only on failure.
    ChildFailed(s, "execv");
}

// Starts the child and returns its id once it runs the program; a child
// that cannot get there is reaped and its reason thrown, so that a test
// says why nothing ran instead of failing on the empty outcome.
pid_t Spawn(ChildSetup s) {
    int pipeFds[2];
    // Close-on-exec makes a successful exec close the child's write end. The parent must close its
    // own copy before reading, or the read would never see the end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    s.report = pipeFds[1];
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(s);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("fork failed");
    }
    std::string reason;
    char buffer[512];
    ssize_t n;
    // Blocks until the child has either run the program (end of file, nothing read) or sent its
    // reason and exited.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) reason.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (!reason.empty()) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error(reason);
    }
    return pid;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137.
int StatusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Drops the file type bits: 0100644 becomes "0644".
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

CliOutcome RunCli(const fs::path& cwd, const std::vector<std::string>& args, const CliFault& fault) {
    // Files rather than pipes: the child can write any amount without waiting for the parent to
    // read.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC), out = TempFd(), err = TempFd();
    const auto closeAll = [&] {
        for (int fd : {in, out, err}) ::close(fd);
    };
    if (in < 0 || out < 0 || err < 0) {
        closeAll();
        throw std::runtime_error("cannot open the child's input and output files");
    }
    pid_t pid;
    try {
        // With errorIntoOutput both streams share one open file and one offset, so their text
        // keeps the order of writing and `err` stays empty.
        pid = Spawn({ProgramFor(fault), cwd, args, in, out, fault.errorIntoOutput ? out : err, fault});
    } catch (...) {
        closeAll();
        throw;
    }
    int raw = 0;
    // Output is read only after the child has ended, so that it is complete.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    CliOutcome r;
    r.status = StatusOf(raw);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    closeAll();
    return r;
}

// The caller owns the returned process id and has to wait for it.
pid_t StartCli(const fs::path& cwd, const std::vector<std::string>& args) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) throw std::runtime_error("cannot open /dev/null");
    pid_t pid;
    try {
        pid = Spawn({DERIVERIZ_CLI, cwd, args, devNull, devNull, devNull, {}});
    } catch (...) {
        ::close(devNull);
        throw;
    }
    ::close(devNull);
    return pid;
}

std::string FileEntry(const std::string& bytes, unsigned mode) { return "file " + Mode(mode) + " " + bytes; }

Tree Snapshot(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    // Errors go to `ec` instead of being thrown. A folder that may not be listed keeps its own
    // entry, but nothing below it appears; links to folders are not followed.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string key = p.lexically_relative(root).string();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            tree[key] = "unreadable";
        } else if (S_ISLNK(st.st_mode)) {
            tree[key] = "link -> " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[key] = "dir " + Mode(st.st_mode);
        } else {
            std::string bytes;
            try {
                bytes = ReadBytes(p);
            } catch (const std::exception&) {
                // The entry still records the mode, so a change of rights shows even when the
                // bytes cannot be read.
                bytes = "<unreadable>";
            }
            tree[key] = FileEntry(bytes, st.st_mode & 07777);
        }
    }
    return tree;
}

std::string TreeDiff(const Tree& expected, const Tree& actual) {
    const auto brief = [](const std::string& v) {
        return v.size() > 120 ? v.substr(0, 120) + "... (" + std::to_string(v.size()) + " characters)" : v;
    };
    std::ostringstream s;
    for (const auto& [key, value] : expected) {
        const auto it = actual.find(key);
        if (it == actual.end()) s << "missing: " << key << "\n";
        else if (it->second != value) s << "changed: " << key << "\n  expected " << brief(value) << "\n  actual   " << brief(it->second) << "\n";
    }
    for (const auto& [key, value] : actual)
        if (!expected.count(key)) s << "unexpected: " << key << " = " << brief(value) << "\n";
    return s.str();
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Only an unfinished last line is left here: "b\na\n" gives two lines, not an empty third, and
    // empty text gives none.
    if (start < text.size()) lines.push_back(text.substr(start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> SaveLeftovers(const fs::path& folder) {
    const std::string prefix = ".~deriveriz-";
    const std::string suffix = ".tmp";
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // 12 + 6 + 4 = 22 characters; checking the length first also keeps the subtraction below
        // from wrapping on short names.
        if (name.size() == prefix.size() + 6 + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    }
    return found;
}


Project::Project(const fs::path& r, bool listedFolders)
    : root(r), project(r / "project"), work(r / "work"), contents(r / "project" / "Table of Contents.hhc") {
    fs::create_directories(project);
    fs::create_directories(work);
    WriteBytes(work / "main.htm", page);
    WriteBytes(contents, StandardContents(19));
    // Without listedFolders the loop starts at 19 and makes three folders instead of 21.
    for (int n = listedFolders ? 1 : 19; n <= 21; ++n) MakeIssueFolder(project, n);
    ::chmod(root.c_str(), 0755);
    // Gives every entry a fixed mode whatever the umask, so tests must change modes after
    // construction.
    for (const auto& e : fs::recursive_directory_iterator(root))
        ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
}

// Only builds the path, for example project/rizad20/rizad20/frame/main.htm; nothing checks that it
// exists.
fs::path Project::PagePath(int n) const {
    const std::string name = "rizad" + std::to_string(n);
    return project / name / name / "frame" / "main.htm";
}

}  // namespace deriveriz::test
