// The helpers of support.h that need POSIX: temporary folders, file names,
// child processes and dropped privileges.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support.h"
#include "utf.h"

namespace deriveriz::test {

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string that
    // afterwards holds the real name.
    std::string pattern = (fs::temp_directory_path() / "deriveriz-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back any rights a test took away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added before the next increment, which is what opens the folder to descend
        // into it. Links are skipped because permissions follows them and would change a target
        // outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::u16string TempDir::u16() const { return ToU16(path_); }

std::u16string ToU16(const fs::path& path) { return DecodeUtf8Lenient(path.string()); }

// Carries the child's result back through a pipe. The parent closes its writing end, or its read
// would never see the end, and it reads everything before waiting, so a long result cannot block
// the child. An empty result also reads as "child died".
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        const char* p = out.data();
        std::size_t left = out.size();
        // write may take only part of the text, so the rest is sent again.
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out.empty() ? "child died" : out;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The value is copied before setenv, which may invalidate getenv's pointer. The optional tells
    // an empty value from an unset one.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

bool DropPrivileges() {
    if (::geteuid() != 0) return true;
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace deriveriz::test
