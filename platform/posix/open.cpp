// The POSIX platform layer's opening of documents and addresses: the
// opener found in PATH's full folders and started with an argument vector,
// never through a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "posix.h"

namespace deriveriz::platform {

using namespace posix;

namespace {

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

std::optional<OpenFailure> OpenDocument(const std::u16string& path) {
    return Launch("xdg-open", {Absolute(Native(path))});
}

std::optional<OpenFailure> OpenAddress(const std::u16string& address) {
    return Launch("xdg-open", {Native(address)});
}

}  // namespace deriveriz::platform
