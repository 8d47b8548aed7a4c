// Two runs on one project at the same time: a save never replaces a
// contents file that changed after the run read it, so no run reports
// success while its entries are lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fault_support.h"
#include "line_list.h"
#include "platform.h"
#include "registered_entries.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

std::string ChangedMessage(const fs::path& file) {
    return "Cannot save file \"" + file.string() +
           "\": another program changed it after this run read it. Nothing was written; run the update again.";
}

TEST(ChangedContents, ASaveNeverReplacesAFileChangedSinceItWasRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"saved by another run", [](const fs::path& f) { platform::SafeSave(ToU16(f), "other run\r\n"); }},
        {"touched",
         [](const fs::path& f) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         }},
        {"replaced by a rename with the same bytes",
         [](const fs::path& f) {
             const std::string bytes = ReadBytes(f);
             WriteBytes(f.string() + ".new", bytes);
             fs::rename(f.string() + ".new", f);
         }},
        {"grown in place", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more\r\n"; }},
        {"removed", [](const fs::path& f) { fs::remove(f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "Table of Contents.hhc";
        WriteBytes(file, "line\r\n");
        LineList lines;
        lines.Load(ToU16(file));
        lines.Add(u"added by this run");
        c.change(file);
        const bool existed = fs::exists(file);
        const std::string changed = existed ? ReadBytes(file) : std::string();
        try {
            lines.Save(ToU16(file), true);
            ADD_FAILURE() << "replaced a changed file";
        } catch (const Error& e) {
            EXPECT_EQ(U8(e.message()), ChangedMessage(file));
        }
        EXPECT_EQ(fs::exists(file), existed);
        if (existed) {
            EXPECT_EQ(ReadBytes(file), changed);
        }
        EXPECT_EQ(SaveLeftovers(dir.path()), std::vector<std::string>{});
    }

    // Unchanged, it is saved; a save without the check always is.
    TempDir dir;
    const fs::path file = dir.path() / "Table of Contents.hhc";
    WriteBytes(file, "line\n");
    LineList lines;
    lines.Load(ToU16(file));
    lines.Save(ToU16(file), true);
    EXPECT_EQ(ReadBytes(file), "line\r\n");
    platform::SafeSave(ToU16(file), "other\r\n");
    lines.Save(ToU16(file));
    EXPECT_EQ(ReadBytes(file), "line\r\n");
}

// While another save of this tool holds the folder, a save waits for it
// before it looks at the file and renames.
TEST(ChangedContents, ASaveWaitsForAnotherSaveInTheSameFolder) {
    TempDir dir;
    const fs::path file = dir.path() / "Table of Contents.hhc";
    WriteBytes(file, "old\r\n");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);  // as a save that is renaming
    std::atomic<bool> done{false};
    std::thread save([&] {
        platform::SafeSave(ToU16(file), "new\r\n");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(ReadBytes(file), "old\r\n");
    ::flock(folder, LOCK_UN);
    ::close(folder);
    save.join();
    EXPECT_EQ(ReadBytes(file), "new\r\n");
}

// Two deriveriz-cli runs over one large project, started together, each
// after a different new issue folder was copied in. Afterwards the file
// holds every entry of each run that reported success, in the file's
// proper shape; a run that did not succeed says why.
TEST(ConcurrentRuns, NoRunReportsSuccessWhileItsEntriesAreLost) {
    constexpr int kListed = 60000;  // large enough that the two runs overlap
    constexpr int kRounds = 8;
    TempDir root;
    Project p(root.path());
    const std::string start = StandardContents(kListed);
    int refused = 0, bothSaved = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteBytes(p.contents, start);
        for (const auto& e : fs::directory_iterator(p.project))
            if (e.is_directory()) fs::remove_all(e.path());
        CliOutcome first, second;
        MakeIssueFolder(p.project, kListed + 1);
        std::thread a([&] { first = RunCli(p.work, {p.project.string()}); });
        MakeIssueFolder(p.project, kListed + 2);
        std::thread b([&] { second = RunCli(p.work, {p.project.string()}); });
        a.join();
        b.join();

        const std::string bytes = ReadBytes(p.contents);
        LineList lines;
        lines.LoadFromBytes(bytes, u"contents");
        const auto registered = ReadRegisteredEntries(lines);
        const int last = registered.lastNumber;
        ASSERT_TRUE(last == kListed + 1 || last == kListed + 2) << last;
        EXPECT_EQ(bytes, JoinCrLf(ContentsAfterRun(kListed, last - kListed)));
        int saved = 0;
        for (const CliOutcome* r : {&first, &second}) {
            if (r->status == 0) {
                ++saved;
                // Whatever it showed is in the file now.
                std::istringstream shown(r->out);
                for (std::string name; std::getline(shown, name);) {
                    ASSERT_EQ(name.rfind("rizad", 0), 0u) << name;
                    EXPECT_LE(std::stoi(name.substr(5)), last) << name << " was shown but is not in the file";
                }
            } else {
                EXPECT_EQ(r->status, 1);
                EXPECT_EQ(r->err, "deriveriz-cli: " + ChangedMessage(p.contents) + "\n");
                ++refused;
            }
        }
        ASSERT_GE(saved, 1);
        if (saved == 2) ++bothSaved;
        EXPECT_EQ(SaveLeftovers(p.project), std::vector<std::string>{});
    }
    RecordProperty("refused", refused);
    RecordProperty("both_saved", bothSaved);
    // Runs started together overlap: some saves must have been refused.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace deriveriz::test
