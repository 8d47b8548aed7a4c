// The save sweep: each save (the contents file, the settings file, a page
// copy) is run once with its system calls recorded, then again with each
// call in turn failing, once and for good, with every code of a table of
// error classes, through libfiu (deriveriz_save_probe, started with libfiu's
// POSIX preload library). After each run what must always hold is checked:
// the target holds its old bytes or its new bytes, whole; a save told as
// done has the new bytes in place; a failure names the target and tells the
// reason injected, with a cause of that reason's class; a page told as not
// copied is not there; no temporary file is left that no message names
// (unless its removal was the call failed); and every file another program
// put in the folder (its backup, a temporary file another save is still
// writing) keeps its name and bytes. The contents file's save is also run
// with another program replacing the file right before each call.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "fault_support.h"
#include "platform.h"
#include "utf.h"

extern char** environ;

namespace deriveriz::test {
namespace {

// The codes a call is failed with, by class, and the causes a failure
// with that code may be told with.
struct Code {
    int number;
    const char* name;
    std::vector<Cause> causes;
    bool notThere = false;  // the system says a name on the way is not there
};
struct CodeClass {
    const char* name;
    std::vector<Code> codes;
};
const std::vector<CodeClass> kClasses = {
    {"not there", {{ENOENT, "ENOENT", {Cause::FileMissing}, true}}},
    {"path gone", {{ENOTDIR, "ENOTDIR", {Cause::FileMissing}, true}}},
    {"access denied",
     {{EACCES, "EACCES", {Cause::ReadOnly}}, {EPERM, "EPERM", {Cause::ReadOnly}}, {EROFS, "EROFS", {Cause::ReadOnly}}}},
    // Linux has no sharing locks: a file another program has open can
    // still be replaced, so nothing is waited for. A busy mount point
    // (EBUSY) has no program to close: it is told as it comes.
    {"busy or locked",
     {{ETXTBSY, "ETXTBSY", {Cause::Held}}, {EWOULDBLOCK, "EWOULDBLOCK", {Cause::Held}}, {EBUSY, "EBUSY", {Cause::Other}}}},
    {"a share gone", {{EIO, "EIO", {Cause::Other}}, {ESTALE, "ESTALE", {Cause::Other}}, {ENOTCONN, "ENOTCONN", {Cause::Other}}}},
    {"disk full", {{ENOSPC, "ENOSPC", {Cause::Other}}, {EDQUOT, "EDQUOT", {Cause::Other}}}},
    {"unknown", {{200, "code 200", {Cause::Other}}}},
};

constexpr const char* kAnother = "another program's\n";
constexpr const char* kBackup = "another program's backup\n";
constexpr const char* kKilledTemp = ".~deriveriz-Kill3d.tmp";  // left by a save that was killed
constexpr const char* kHeldTemp = ".~deriveriz-Held0n.tmp";    // another save is writing it

bool IsTempName(const std::string& name) {
    return name.size() == 22 && name.rfind(".~deriveriz-", 0) == 0 && name.substr(18) == ".tmp";
}

// What one run of the probe said.
struct Told {
    int status = -1;
    bool hung = false;
    std::string output;
    std::vector<std::string> calls;                              // record: "POINT DETAIL"
    std::vector<std::pair<std::string, std::string>> failed;     // the calls failed: point, detail
    bool replaced = false;
    bool done = false, error = false;
    bool notCopied = false;
    int cause = 0;
    std::string message;
};

// libfiu's preload library, after the sanitizers' runtime where the test
// (and so the probe, built alike) has one: it must come first of all.
std::string Preload() {
    std::string preload = DERIVERIZ_FIU_PRELOAD;
    Dl_info info{};
    if (void* runtime = ::dlsym(RTLD_DEFAULT, "__asan_init"); runtime && ::dladdr(runtime, &info) && info.dli_fname)
        preload = std::string(info.dli_fname) + ":" + preload;
    return preload;
}

Told RunProbe(const std::vector<std::string>& args, const std::string& fault) {
    Told told;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("DERIVERIZ_FAULT=", 0) != 0) env.push_back(entry);
    }
    static const std::string preload = Preload();
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("DERIVERIZ_FAULT=" + fault);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{DERIVERIZ_SAVE_PROBE};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc != 0) {
        ::close(pipe[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
    // A save that hangs is a failure of its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            told.hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd p{pipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 && (p.revents & (POLLIN | POLLHUP))) break;
        if (n > 0) told.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    told.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(told.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "call" || word == "failed") {
            long n = 0;
            std::string point, detail;
            in >> n >> point;
            std::getline(in, detail);
            if (!detail.empty() && detail.front() == ' ') detail.erase(0, 1);
            if (word == "call")
                told.calls.push_back(point + " " + detail);
            else
                told.failed.emplace_back(point, detail);
        } else if (word == "replaced") {
            told.replaced = true;
        } else if (word == "notcopied") {
            told.notCopied = true;
        } else if (word == "done") {
            told.done = true;
        } else if (word == "error") {
            told.error = true;
            in >> told.cause;
            std::getline(in, told.message);
            if (!told.message.empty() && told.message.front() == ' ') told.message.erase(0, 1);
        }
    }
    return told;
}

// One save of the sweep: what its folder holds before, what it is run as.
struct Save {
    const char* name;
    std::function<void(const fs::path& root)> make;
    std::function<std::vector<std::string>(const fs::path& root)> args;
    fs::path target;        // relative to the root
    fs::path folder;        // the target's folder, relative to the root
    bool checksUnchanged;   // refuses a file another program replaced
};

void MakeForeignFiles(const fs::path& folder) {
    WriteBytes(folder / ".Table of Contents.hhc.backup", kBackup);
    WriteBytes(folder / kKilledTemp, "a save killed part way\n");
    WriteBytes(folder / kHeldTemp, "a save still writing\n");
}

const std::string kOlderPage = "<html>an older page of this issue, longer than the template page</html>\r\n";
const std::string kTemplatePage = "<html>template page</html>\r\n";

// The template page copied into an issue's frame folder, which holds
// another file of the issue's and (`older`) an older page.
Save PageCopy(const char* name, bool older) {
    return {name,
            [older](const fs::path& root) {
                fs::create_directories(root / "work");
                WriteBytes(root / "work" / "main.htm", kTemplatePage);
                fs::create_directories(root / "issue" / "frame");
                if (older) WriteBytes(root / "issue" / "frame" / "main.htm", kOlderPage);
                WriteBytes(root / "issue" / "frame" / "notes.txt", kBackup);
            },
            [](const fs::path& root) {
                return std::vector<std::string>{"page", (root / "work").string(), (root / "issue").string()};
            },
            "issue/frame/main.htm", "issue/frame", false};
}

std::vector<Save> Saves() {
    return {
        {"the contents file",
         [](const fs::path& root) {
             fs::create_directories(root / "project");
             WriteBytes(root / "project" / "Table of Contents.hhc", StandardContents(19));
             MakeIssueFolder(root / "project", 19);
             MakeForeignFiles(root / "project");
         },
         [](const fs::path& root) { return std::vector<std::string>{"contents", (root / "project").string()}; },
         "project/Table of Contents.hhc", "project", true},
        {"the settings file",
         [](const fs::path& root) {
             fs::create_directories(root / "work");
             WriteBytes(root / "work" / "deriveriz.ini", "/home/editor/old project\r\n");
             MakeForeignFiles(root / "work");
         },
         [](const fs::path& root) {
             return std::vector<std::string>{"settings", (root / "work").string(), "/home/editor/new project"};
         },
         "work/deriveriz.ini", "work", false},
        PageCopy("a page copy into a new issue", false),
        PageCopy("a page copy over an older page", true),
    };
}

// One run of the sweep: a fresh folder, the probe run in it, what must hold
// checked. Returns what did not hold, "" when all did.
class SweepRun {
public:
    SweepRun(const Save& save, const std::string& fault) : save_(save), fault_(fault) {
        save_.make(dir_.path());
        // Another save is still writing its temporary file: it holds the lock.
        held_ = ::open((dir_.path() / save_.folder / kHeldTemp).c_str(), O_RDONLY | O_CLOEXEC);
        if (held_ >= 0 && ::flock(held_, LOCK_EX) != 0) {
            ::close(held_);
            held_ = -1;
        }
        before_ = Snapshot(dir_.path());
    }
    ~SweepRun() {
        if (held_ >= 0) ::close(held_);
    }

    Told Run() { return RunProbe(save_.args(dir_.path()), fault_); }
    const Tree& Before() const { return before_; }
    Tree After() const { return Snapshot(dir_.path()); }
    fs::path Root() const { return dir_.path(); }

private:
    const Save& save_;
    std::string fault_;
    TempDir dir_;
    int held_ = -1;
    Tree before_;
};

std::string Describe(const Told& told) {
    std::string out = "exit " + std::to_string(told.status) + (told.hung ? " (hung, killed)" : "") + "; said:\n";
    out += told.output;
    return out;
}

// What must hold after a run; `code` is the code injected (nullptr: none,
// or another program's replacement), `newEntry` what the target holds after
// a save that went through.
std::vector<std::string> Check(const Save& save, const SweepRun& run, const Told& told, const Code* code,
                               const std::string& newEntry, bool replaceBeforeCheck, bool replaceAfterRename) {
    std::vector<std::string> wrong;
    const auto fail = [&](const std::string& what) { wrong.push_back(what); };
    if (told.hung || told.status != 0 || (told.done == told.error)) {
        fail("the save did not end with an outcome");
        return wrong;
    }
    const std::string target = save.target.string();
    const Tree before = run.Before();
    const Tree after = run.After();
    const auto at = [](const Tree& tree, const std::string& key) {
        const auto it = tree.find(key);
        return it == tree.end() ? std::string("<absent>") : it->second;
    };
    const std::string oldEntry = at(before, target);
    const std::string anotherEntry = FileEntry(kAnother, 0644);
    const std::string now = at(after, target);
    const bool replaced = told.replaced;

    // The target: old or new, whole; what the outcome says of it.
    if (replaced) {
        const bool refused = told.error && told.cause == static_cast<int>(Cause::Changed);
        if (replaceBeforeCheck) {
            if (!refused) fail("a file another program put there before the check was not refused as changed");
            if (now != anotherEntry) fail("another program's file under the name was moved over: it holds " + now);
        } else if (replaceAfterRename) {
            if (!told.done) fail("a save whose rename was done was told as failed");
            if (now != anotherEntry) fail("another program's file under the name was moved over: it holds " + now);
        } else if (!(refused && now == anotherEntry) && !(told.done && now == newEntry)) {
            // Right before the rename, after the check: replaced either way.
            fail("the name holds " + now + " after another program's file came right before the rename");
        }
    } else if (now != oldEntry && now != newEntry) {
        // A page copy that failed part way takes its file away (an older
        // page it had cut goes with it), unless the system refused that.
        const std::string leaf = save.target.filename().string();
        const bool keptByTheSystem = std::any_of(told.failed.begin(), told.failed.end(), [&](const auto& call) {
            return call.second == leaf && (call.first == "posix/io/dir/unlinkat" || call.first == "posix/io/stat/fstatat");
        });
        if (!(told.notCopied && (now == "<absent>" || keptByTheSystem)))
            fail("the target holds neither its old nor its new bytes: " + now);
    } else if (told.done && !told.notCopied && now != newEntry) {
        fail("told as done, but the target does not hold the new bytes: " + now);
    } else if ((told.error || told.notCopied) && now == newEntry && now != oldEntry) {
        fail("told as failed, but the new bytes are in place");
    }

    // The message: the target named, the reason injected, a cause of its class.
    if (told.error) {
        const std::string path = U8(platform::FullPath(U16(run.Root().string() + "/" + target)));
        const std::string create = "Cannot create file \"" + path + "\". ";
        const std::string open = "Cannot open file \"" + path + "\". ";
        const std::string changed = "Cannot save file \"" + path + "\": another program changed it";
        const Cause cause = static_cast<Cause>(told.cause);
        const bool anyCause = !code;
        if (told.message.rfind(create, 0) == 0 || told.message.rfind(open, 0) == 0) {
            const std::string reason = told.message.substr(told.message.find("\". ") + 3);
            if (!code)
                fail("a failure where none was made");
            else if (reason != U8(platform::ErrorText(code->number)))
                fail("told the reason \"" + reason + "\" for " + code->name);
            else if (std::find(code->causes.begin(), code->causes.end(), cause) == code->causes.end())
                fail(std::string("told with cause ") + std::to_string(told.cause) + " for " + code->name);
        } else if (told.message == "Stream write error") {
            if (!anyCause && cause != Cause::Other) fail("a write error told with a cause");
            if (!code) fail("a write error where none was made");
        } else if (told.message.rfind(changed, 0) == 0) {
            if (cause != Cause::Changed) fail("told as changed with another cause");
            if (!replaced && !(code && code->notThere))
                fail(std::string("told as changed by another program when a call failed with ") +
                     (code ? code->name : "nothing"));
        } else {
            fail("a message that names neither the target nor its reason");
        }
    }
    if (!told.failed.empty() && !code) fail("a call failed where none was to");

    // Every other name: another program's files untouched, no leftover
    // that no message names.
    for (const auto& [key, entry] : before) {
        if (key == target) continue;
        const std::string name = fs::path(key).filename().string();
        if (name == kKilledTemp && at(after, key) == "<absent>") continue;  // removed as a leftover
        if (at(after, key) != entry) fail("another program's " + key + " became " + at(after, key));
    }
    for (const auto& [key, entry] : after) {
        if (key == target || before.count(key)) continue;
        const std::string name = fs::path(key).filename().string();
        // Left where the system refused to remove it, or said it was not there.
        const bool keptByTheSystem = std::any_of(told.failed.begin(), told.failed.end(), [&](const auto& call) {
            return call.second == name && (call.first == "posix/io/dir/unlinkat" || (code && code->notThere));
        });
        if (IsTempName(name) && keptByTheSystem) continue;
        fail("left " + key + " (" + entry.substr(0, 40) + "), which no message names");
    }
    return wrong;
}

struct Finding {
    std::string run;
    std::string what;
    std::string said;
};

// Sweeps one save; returns how many runs it made.
std::size_t Sweep(const Save& save, std::vector<Finding>& findings) {
    // The save once, its calls recorded.
    std::string newEntry;
    std::vector<std::string> calls;
    {
        SweepRun run(save, "record");
        const Told told = run.Run();
        calls = told.calls;
        const Tree after = run.After();
        const auto it = after.find(save.target.string());
        // A save that fails by itself fails every run: told once.
        if (!told.done || told.notCopied || it == after.end()) {
            ADD_FAILURE() << save.name << " fails with no call failed: " << Describe(told);
            return 1;
        }
        newEntry = it->second;
        for (const std::string& what : Check(save, run, told, nullptr, newEntry, false, false))
            findings.push_back({"the save as it is", what, Describe(told)});
        EXPECT_NE(newEntry, run.Before().count(save.target.string()) ? run.Before().at(save.target.string()) : "")
            << "the save changed nothing";
    }
    EXPECT_GE(calls.size(), 5u) << "the save's calls were not recorded";
    const auto renamed = std::find_if(calls.begin(), calls.end(),
                                      [](const std::string& c) { return c.rfind("posix/io/dir/renameat ", 0) == 0; });
    const long renameAt = static_cast<long>(renamed - calls.begin()) + 1;

    struct Job {
        std::string fault;
        const Code* code;
        long call;
        bool replace;
    };
    std::vector<Job> jobs;
    for (long n = 1; n <= static_cast<long>(calls.size()); ++n) {
        for (const CodeClass& cls : kClasses)
            for (const Code& code : cls.codes)
                for (const char* mode : {"once", "always"})
                    jobs.push_back({std::to_string(n) + " " + std::to_string(code.number) + " " + mode, &code, n, false});
        if (save.checksUnchanged) jobs.push_back({std::to_string(n) + " replace", nullptr, n, true});
    }
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            SweepRun run(save, job.fault);
            const Told told = run.Run();
            const bool beforeCheck = job.replace && job.call < renameAt;
            const bool afterRename = job.replace && job.call > renameAt;
            const std::vector<std::string> wrong =
                Check(save, run, told, job.code, newEntry, beforeCheck, afterRename);
            if (wrong.empty()) continue;
            const std::string& call = calls[static_cast<std::size_t>(job.call - 1)];
            const std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& what : wrong)
                findings.push_back({"call " + std::to_string(job.call) + " (" + call + "), " +
                                        (job.replace ? std::string("replaced by another program")
                                                     : std::string(job.code->name) + " " +
                                                           job.fault.substr(job.fault.rfind(' ') + 1)),
                                    what, Describe(told)});
        }
    };
    std::vector<std::thread> threads;
    const unsigned width = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned t = 0; t < width; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    std::cout << "[ sweep    ] " << save.name << ": " << calls.size() << " calls, " << jobs.size() + 1 << " runs\n";
    return jobs.size() + 1;
}

void ExpectNoFindings(const char* name) {
    for (const Save& save : Saves()) {
        if (std::string(save.name).rfind(name, 0) != 0) continue;
        std::vector<Finding> findings;
        Sweep(save, findings);
        std::sort(findings.begin(), findings.end(),
                  [](const Finding& a, const Finding& b) { return a.what + a.run < b.what + b.run; });
        // The first few of each kind of finding, and how many there are.
        std::map<std::string, int> kinds;
        for (const Finding& f : findings) {
            const std::string kind = f.what.substr(0, 48);
            if (++kinds[kind] <= 3) ADD_FAILURE() << save.name << ", " << f.run << ": " << f.what << "\n" << f.said;
        }
        for (const auto& [kind, count] : kinds)
            if (count > 3) ADD_FAILURE() << save.name << ": " << count << " runs in all: " << kind << "...";
    }
}

TEST(SaveSweep, TheContentsFileSave) { ExpectNoFindings("the contents file"); }
TEST(SaveSweep, TheSettingsFileSave) { ExpectNoFindings("the settings file"); }
TEST(SaveSweep, APageCopy) { ExpectNoFindings("a page copy"); }

}  // namespace
}  // namespace deriveriz::test
