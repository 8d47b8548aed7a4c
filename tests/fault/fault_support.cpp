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
#include <sstream>

namespace deriveriz::test {
namespace {

std::string ReadAll(int fd) {
    std::string out;
    char buffer[65536];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

int TempFd() {
    char name[] = "/tmp/deriveriz-cli-output-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::unlink(name);
    return fd;
}

[[noreturn]] void ExecCli(const fs::path& cwd, const std::vector<std::string>& args) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(97);
    ::umask(022);  // new files get 0644, whatever the caller's mask
    std::vector<std::string> all = {DERIVERIZ_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(98);
}

int StatusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

CliOutcome RunCli(const fs::path& cwd, const std::vector<std::string>& args, const CliFault& fault) {
    const int out = TempFd(), err = TempFd();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(96);
        if (fault.fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
            const rlimit limit{fault.fileSizeLimit, fault.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(95);
        }
        if (fault.unprivileged && !DropPrivileges()) ::_exit(94);
        ExecCli(cwd, args);
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    CliOutcome r;
    r.status = StatusOf(raw);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    ::close(out);
    ::close(err);
    return r;
}

pid_t StartCli(const fs::path& cwd, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(96);
        ExecCli(cwd, args);
    }
    return pid;
}

std::string FileEntry(const std::string& bytes, unsigned mode) { return "file " + Mode(mode) + " " + bytes; }

Tree Snapshot(const fs::path& root) {
    Tree tree;
    std::error_code ec;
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

std::vector<std::string> SaveLeftovers(const fs::path& folder) {
    const std::string prefix = ".~deriveriz-";
    const std::string suffix = ".tmp";
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    }
    return found;
}

std::vector<std::string> ContentsLines(int last) {
    std::vector<std::string> lines;
    std::istringstream in(StandardContents(last));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ContentsAfterRun(int last, int added) {
    std::vector<std::string> lines = ContentsLines(last);
    // The blocks go in front of the line before the last "</UL>" line.
    std::size_t at = lines.size();
    while (at-- > 0 && lines[at].find("</UL>") == std::string::npos) {
    }
    std::vector<std::string> blocks;
    for (int n = last; n < last + added; ++n) {
        if (n % 10 == 0)
            for (auto& l : GroupLines(n + 1, n + 10)) blocks.push_back(l);
        for (auto& l : EntryLines(n + 1)) blocks.push_back(l);
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at - 1), blocks.begin(), blocks.end());
    return lines;
}

Project::Project(const fs::path& r)
    : root(r), project(r / "project"), work(r / "work"), contents(r / "project" / "Table of Contents.hhc") {
    fs::create_directories(project);
    fs::create_directories(work);
    WriteBytes(work / "main.htm", page);
    WriteBytes(contents, StandardContents(19));
    for (int n : {19, 20, 21}) MakeIssueFolder(project, n);
    ::chmod(root.c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(root))
        ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
}

fs::path Project::PagePath(int n) const {
    const std::string name = "rizad" + std::to_string(n);
    return project / name / name / "frame" / "main.htm";
}

}  // namespace deriveriz::test
