// The process killed (SIGKILL) at random moments while it saves a large
// contents file, many times over. After every kill the file holds exactly
// its old or its new bytes; a temporary file that a kill leaves is a plain
// hidden file that no run takes for an issue or for the contents, and the
// next save removes it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "fault_support.h"
#include "line_list.h"

namespace deriveriz::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds per test; DERIVERIZ_KILL_ROUNDS changes it (slow sanitizer builds).
int Rounds(int normal) {
    const char* env = std::getenv("DERIVERIZ_KILL_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : normal;
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

std::string Describe(const std::string& actual, const std::string& a, const std::string& b) {
    std::size_t same = 0;
    while (same < actual.size() && same < a.size() && actual[same] == a[same]) ++same;
    return "size " + std::to_string(actual.size()) + " (old " + std::to_string(a.size()) + ", new " +
           std::to_string(b.size()) + "), agrees with the old bytes up to " + std::to_string(same);
}

// Waits until a save has created its temporary file (one not in `known`).
bool WaitForSaveInProgress(const fs::path& folder, const std::vector<std::string>& known) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < give_up) {
        for (const auto& name : SaveLeftovers(folder))
            if (std::find(known.begin(), known.end(), name) == known.end()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct KillTally {
    int rounds = 0;
    int leftoversSeen = 0;   // rounds after which a temporary file was there
    int maxLeftovers = 0;
};

// After a kill: the file is whole, and a dry run over the project sees the
// same new folders as ever and reads the contents, leftovers or not.
void CheckAfterKill(const Project& p, const std::string& oldBytes, const std::string& newBytes, KillTally& tally,
                    const std::vector<std::string>& shownWithOld, const std::vector<std::string>& shownWithNew) {
    const std::string bytes = ReadBytes(p.contents);
    ASSERT_TRUE(bytes == oldBytes || bytes == newBytes) << Describe(bytes, oldBytes, newBytes);
    const auto leftovers = SaveLeftovers(p.project);
    ++tally.rounds;
    if (!leftovers.empty()) {
        ++tally.leftoversSeen;
        tally.maxLeftovers = std::max(tally.maxLeftovers, static_cast<int>(leftovers.size()));
        for (const auto& name : leftovers) ASSERT_TRUE(fs::is_regular_file(p.project / name)) << name;
        if (tally.leftoversSeen % 5 != 1) return;  // a dry run after every fifth such kill
        const CliOutcome dry = RunCli(p.work, {"--dry-run", p.project.string()});
        ASSERT_EQ(dry.status, 0) << dry.err;
        std::vector<std::string> shown;
        std::istringstream in(dry.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("would add", 0) != 0) shown.push_back(line);
        std::sort(shown.begin(), shown.end());
        ASSERT_EQ(shown, bytes == newBytes ? shownWithNew : shownWithOld);
    }
}

// A child that loads the contents file and saves the other of two versions,
// over and over, is killed after a random delay.
TEST(KilledDuringSave, TheFileIsAlwaysTheOldOrTheNewBytes) {
    TempDir dir;
    Project p(dir.path());
    const std::string a = StandardContents(12000);  // about 1.9 MB, CR LF, ANSI
    const std::string b = JoinCrLf(ContentsAfterRun(12000, 3));
    WriteBytes(p.contents, a);
    ASSERT_GT(a.size(), 1u << 20);

    LineList versionA, versionB;
    versionA.LoadFromBytes(a, u"a");
    versionB.LoadFromBytes(b, u"b");
    const auto saveLoop = [&](bool timeOne) {
        for (;;) {
            LineList current;
            current.Load(ToU16(p.contents));
            (current.Count() == versionA.Count() ? versionB : versionA).Save(ToU16(p.contents));
            if (timeOne) return;
        }
    };

    // How long one load and save takes sets the spread of the kill moments.
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) saveLoop(true);
    const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start) / 3;
    WriteBytes(p.contents, a);

    // Every other kill comes at any moment; the others come while a save
    // is writing (its temporary file is there), at a random point of it.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<long> anyMoment(0, 3 * cycle.count() / 2);
    std::uniform_int_distribution<long> duringSave(0, cycle.count() / 2);
    KillTally tally;
    for (int round = 0; round < Rounds(200); ++round) {
        const auto known = SaveLeftovers(p.project);
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                saveLoop(false);
            } catch (...) {
            }
            ::_exit(1);
        }
        ASSERT_GT(pid, 0);
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(anyMoment(random)));
        } else {
            EXPECT_TRUE(WaitForSaveInProgress(p.project, known));
            std::this_thread::sleep_for(std::chrono::microseconds(duringSave(random)));
        }
        KillAndReap(pid);
        CheckAfterKill(p, a, b, tally, {}, {});  // both list every issue folder
        if (HasFatalFailure()) return;
    }
    // Kills did land in the middle of saves (a save has its temporary file
    // only while it writes).
    RecordProperty("rounds", tally.rounds);
    RecordProperty("leftovers_seen", tally.leftoversSeen);
    RecordProperty("most_leftovers_at_once", tally.maxLeftovers);
    EXPECT_GT(tally.leftoversSeen, 0);

    // One more whole save: the file is right, and the leftovers of all the
    // killed saves are gone.
    saveLoop(true);
    const std::string last = ReadBytes(p.contents);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(SaveLeftovers(p.project), std::vector<std::string>{});
}

// deriveriz-cli runs over a large project, each killed after a random delay:
// the contents file is the old one or the fully updated one, and a run that
// is let finish afterwards gives exactly the updated file and removes every
// leftover.
TEST(KilledDuringRun, TheContentsFileIsOldOrFullyUpdated) {
    TempDir dir;
    Project p(dir.path());
    const std::string before = StandardContents(20000);
    const std::string after = JoinCrLf(ContentsAfterRun(20000, 2));
    for (int n : {20001, 20002}) MakeIssueFolder(p.project, n);
    // Folders 20 and 21 are listed now; the new ones are 20001 and 20002.

    WriteBytes(p.contents, before);
    const auto start = Clock::now();
    const CliOutcome whole = RunCli(p.work, {p.project.string()});
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(ReadBytes(p.contents), after);

    std::mt19937 random(19940101);
    std::uniform_int_distribution<long> delay(0, runTime.count() * 5 / 4);
    KillTally tally;
    int updated = 0;
    for (int round = 0; round < Rounds(100); ++round) {
        WriteBytes(p.contents, before);
        const pid_t pid = StartCli(p.work, {p.project.string()});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        KillAndReap(pid);
        CheckAfterKill(p, before, after, tally, {"rizad20001", "rizad20002"}, {});
        if (HasFatalFailure()) return;
        updated += ReadBytes(p.contents) == after;
    }
    RecordProperty("runs_killed_before_the_save_ended", tally.rounds - updated);

    WriteBytes(p.contents, before);
    const CliOutcome finish = RunCli(p.work, {p.project.string()});
    EXPECT_EQ(finish.status, 0) << finish.err;
    EXPECT_EQ(ReadBytes(p.contents), after);
    EXPECT_EQ(SaveLeftovers(p.project), std::vector<std::string>{});
}

}  // namespace
}  // namespace deriveriz::test
