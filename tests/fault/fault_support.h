// Helpers for the fault tests: running deriveriz-cli in a child process under
// a fault (dropped privileges, a file size limit, a mount of its own), taking
// a byte-for-byte picture of a folder tree, and a standard project to run on.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace deriveriz::test {

struct CliOutcome {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct CliFault {
    bool unprivileged = false;            // run as nobody (uid/gid 65534) when root
    rlim_t fileSizeLimit = RLIM_INFINITY; // RLIMIT_FSIZE, with SIGXFSZ ignored
    bool errorIntoOutput = false;         // standard error into standard output's file (2>&1): all in `out`
};

// Runs deriveriz-cli with `args` in `cwd` and waits for it. Run as another
// user, it runs a copy of the program that this user can reach wherever the
// build tree lies. A child that cannot start the program (a folder it may
// not enter, a failed drop of privileges) throws std::runtime_error naming
// the program, the user and the errno.
CliOutcome RunCli(const fs::path& cwd, const std::vector<std::string>& args, const CliFault& fault = {});

// Starts deriveriz-cli in `cwd` without waiting for it to end (output
// discarded); throws as RunCli when the program cannot be started.
pid_t StartCli(const fs::path& cwd, const std::vector<std::string>& args);

// Every entry under `root` (root itself excluded), keyed by relative path:
// "dir <mode>", "link -> <target>" or "file <mode> <bytes>".
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& root);
std::string FileEntry(const std::string& bytes, unsigned mode = 0644);
// A readable account of how two trees differ (empty when they are equal).
std::string TreeDiff(const Tree& expected, const Tree& actual);

// The lines of a program's output, sorted; a last line without a line
// break counts too.
std::vector<std::string> SortedLines(const std::string& text);

// Names of temporary files a save of the contents file may leave.
std::vector<std::string> SaveLeftovers(const fs::path& folder);


// A project folder "project" and a working folder "work" with main.htm, in
// `root`, both open to every user (so that an unprivileged child can reach
// them); contents of issues 1..19, issue folders 1..19 (listed, each whole;
// with `listedFolders` false only 19), 20 and 21 (new).
struct Project {
    explicit Project(const fs::path& root, bool listedFolders = true);
    fs::path root, project, work, contents;
    std::string page = "<html>template page</html>\r\n";
    fs::path PagePath(int n) const;
};

}  // namespace deriveriz::test
