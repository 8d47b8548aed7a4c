// New folders that are not the next issues: a run refuses them before it
// writes, copies or opens anything, and its message names them by name.
// Built for Linux and for Windows alike.
#include <gtest/gtest.h>

#include "support.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

// A project folder with a contents file, and a working folder holding the
// template page, both in one temporary folder.
class NewFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        fs::create_directories(work());
        WriteBytes(work() / "main.htm", "<html><body>template page</body></html>\r\n");
    }

    fs::path project() const { return root_.path() / "project"; }
    fs::path work() const { return root_.path() / "work"; }
    fs::path contents() const { return project() / "Table of Contents.hhc"; }

    // Runs with the working folder set to work(); returns the failure text.
    std::string Run(RecordingHost& host, RunMode mode) { return RunFailureText(host, mode, work()); }

    // Whether the temporary folder's file system tells "A" from "a".
    bool CaseSensitive() const {
        fs::create_directories(root_.path() / "Case");
        const bool sensitive = !fs::exists(root_.path() / "case");
        fs::remove(root_.path() / "Case");
        return sensitive;
    }

    TempDir root_;
};

TEST_F(NewFoldersTest, ThoseThatDoNotContinueTheNumberingAreRefused) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> folders;  // made in the project folder
        std::string message;               // empty: the run goes through
        std::vector<std::string> shown;
        bool needsCase = false;  // two of the folders are one where the file system ignores case
    };
    const auto lastAt = [](const char* value) {
        return JoinCrLf({"<UL>", std::string("<param name=\"Name\" value=\"") + value + "\">", "\t</UL>", "</UL>"});
    };
    const std::string prefix = "The new folders do not continue the numbering after issue ";
    const std::vector<Case> cases = {
        {"the next issues in any order and case", StandardContents(18), {"RIZAD21", "rizad19", "Rizad20"}, "",
         {"rizad19", "rizad20", "rizad21"}},
        {"a gap", StandardContents(20), {"rizad22"}, prefix + "20 (rizad21 expected): rizad22 found; rizad21 missing",
         {"rizad22"}},
        {"a renamed issue, a missing one and a stray folder", StandardContents(18),
         {"rizad19x", "rizad22", "Новая папка"},
         prefix + "18 (rizad19 to rizad21 expected): \"rizad19x\" is not an issue folder; rizad22 found; "
                  "\"новая папка\" is not an issue folder; rizad19, rizad20, rizad21 missing",
         {"rizad19x", "rizad22", "новая папка"}},
        {"a leading zero", StandardContents(20), {"rizad021"},
         prefix + "20 (rizad21 expected): \"rizad021\" is not an issue folder; rizad21 missing", {"rizad021"}},
        {"a sign", StandardContents(20), {"rizad+21"},
         prefix + "20 (rizad21 expected): \"rizad+21\" is not an issue folder; rizad21 missing", {"rizad+21"}},
        {"an issue already filed under another spelling", lastAt("05"), {"rizad5"},
         prefix + "5 (rizad6 expected): rizad5 found; rizad6 missing", {"rizad5"}},
        {"two folders that lower-case alike", StandardContents(20), {"Rizad21", "rizad21"},
         prefix + "20 (rizad21 to rizad22 expected): rizad21 found twice (names that differ only in case); "
                  "rizad22 missing",
         {"rizad21", "rizad21"}, true},
        {"a number too long for any issue", StandardContents(20), {"rizad99999999999999999999999"},
         prefix + "20 (rizad21 expected): rizad99999999999999999999999 found; rizad21 missing",
         {"rizad99999999999999999999999"}},
        {"more than ten to name", StandardContents(20),
         {"x01", "x02", "x03", "x04", "x05", "x06", "x07", "x08", "x09", "x10", "x11", "x12"},
         prefix + "20 (rizad21 to rizad32 expected): \"x01\" is not an issue folder; \"x02\" is not an issue "
                  "folder; \"x03\" is not an issue folder; \"x04\" is not an issue folder; \"x05\" is not an issue "
                  "folder; \"x06\" is not an issue folder; \"x07\" is not an issue folder; \"x08\" is not an issue "
                  "folder; \"x09\" is not an issue folder; \"x10\" is not an issue folder; and 2 more; rizad21, "
                  "rizad22, rizad23, rizad24, rizad25, rizad26, rizad27, rizad28, rizad29, rizad30 and 2 more missing",
         {"x01", "x02", "x03", "x04", "x05", "x06", "x07", "x08", "x09", "x10", "x11", "x12"}},
        {"a hyphenated value is no entry", lastAt("-3"), {"rizad1"}, "", {"rizad1"}},
        {"after a negative last number", lastAt("$FFFFFFFD"), {"rizad1"},
         prefix + "-3 (rizad-2 expected): rizad1 found; rizad-2 missing", {"rizad1"}},
        {"the last number at the limit, a stray folder too", lastAt("2147483647"), {"extra"},
         "Cannot add issue 2147483648: issue numbers end at 2147483647", {"extra"}},
        {"no closing list, a stray folder too", JoinCrLf({"</UL>", "<param name=\"Name\" value=\"3\">"}),
         {"extra"}, prefix + "3 (rizad4 expected): \"extra\" is not an issue folder; rizad4 missing", {"extra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsCase && !CaseSensitive()) continue;
        fs::remove_all(project());
        fs::create_directories(project());
        WriteBytes(contents(), c.contents);
        for (const auto& folder : c.folders) {
            const fs::path name(U16(folder));  // UTF-8 on every system
            fs::create_directories(project() / name / name / "frame");
        }
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            RecordingHost host(ToU16(project()));
            EXPECT_EQ(Run(host, mode), c.message);
            EXPECT_EQ(SortedUtf8(host.newFolders), c.shown);
        }
        if (c.message.empty()) continue;
        EXPECT_EQ(ReadBytes(contents()), c.contents);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(project())) ++entries;
        EXPECT_EQ(entries, 1 + 3 * c.folders.size());  // no page copied, no temporary file left
    }
}

// The message is the same whatever order a file system lists the folders
// in (by name), and names up to ten of each kind before it counts the rest.
TEST(FoldersContinueNumbering, TheMessageNamesByNameAndTenOfEachKind) {
    struct Case {
        const char* name;
        std::int32_t last;
        long long entries;
        std::vector<std::u16string> folders;  // as listed
        std::string said;                     // after the expected range and ": "
    };
    std::vector<std::u16string> ten;
    for (const char* folder : {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9"}) ten.push_back(U16(folder));
    const std::vector<Case> cases = {
        {"listed in no order", 20, 3, {u"zeta", u"rizad99", u"alpha"},
         "\"alpha\" is not an issue folder; rizad99 found; \"zeta\" is not an issue folder; rizad21, rizad22, "
         "rizad23 missing"},
        {"ten of each", 20, 10, ten,
         "\"x0\" is not an issue folder; \"x1\" is not an issue folder; \"x2\" is not an issue folder; \"x3\" is not "
         "an issue folder; \"x4\" is not an issue folder; \"x5\" is not an issue folder; \"x6\" is not an issue "
         "folder; \"x7\" is not an issue folder; \"x8\" is not an issue folder; \"x9\" is not an issue folder; "
         "rizad21, rizad22, rizad23, rizad24, rizad25, rizad26, rizad27, rizad28, rizad29, rizad30 missing"},
        // A leading zero before a single digit is no issue either; zero
        // itself is one (after a last number of -1).
        {"a leading zero before one digit", 4, 1, {u"rizad05"},
         "\"rizad05\" is not an issue folder; rizad5 missing"},
        {"issue zero", -1, 1, {u"rizad0"}, ""},
        {"a name of the prefix alone", 4, 1, {u"rizad"}, "\"rizad\" is not an issue folder; rizad5 missing"},
        // A number too long for any issue after a negative last number
        // (only a hexadecimal Name value gives one).
        {"a number too long after a negative last number", -3, 1, {u"rizad99999999999999999999999"},
         "rizad99999999999999999999999 found; rizad-2 missing"},
        {"a number just short of 64 bits", 2147483646, 1, {u"rizad9223372036854775807"},
         "rizad9223372036854775807 found; rizad2147483647 missing"},
        // Where the file system tells case, two spellings of one issue.
        {"two names that lower-case alike", 20, 2, {u"rizad21", u"rizad21"},
         "rizad21 found twice (names that differ only in case); rizad22 missing"},
        {"the next issues", 20, 2, {u"rizad22", u"rizad21"}, ""},
        {"nothing new", 20, 0, {}, ""},
        // The list counts a line that no folder stands for (typed into it).
        {"more lines than folders", 20, 2, {u"rizad21"}, "rizad22 missing"},
        {"fewer lines than folders", 20, 1, {u"rizad21", u"rizad22"}, "rizad22 found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::u16string_view> folders(c.folders.begin(), c.folders.end());
        const auto failure = DispatchFailure([&] { CheckFoldersContinueNumbering(c.last, c.entries, folders); });
        if (c.said.empty()) {
            EXPECT_FALSE(failure);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, Cause::NotNextIssues);
        const std::string message = U8(failure->message);
        EXPECT_EQ(message.substr(message.find("): ") + 3), c.said);
    }
}

}  // namespace
}  // namespace deriveriz::test
