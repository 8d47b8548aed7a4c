// New folders that are not the next issues, whole: a run refuses them before
// it writes, copies or opens anything, and its message says of each folder
// what is wrong with it and what to do, so that doing it mends the project.
// Built for Linux and for Windows alike.
#include <gtest/gtest.h>

#include <map>

#include "project_fixture.h"
#include "support.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

// How a folder is made in the project folder.
enum class Shape {
    Whole,      // name/rizadN/index.htm and name/rizadN/frame (N from the name)
    Empty,      // the folder alone
    NoPage,     // name/rizadN/frame, no index.htm
    PageFolder, // name/rizadN/index.htm a folder, and the frame folder
    InnerFile,  // name/rizadN a file
    InnerRight, // name/rizadN/index.htm and the frame folder, N without the name's leading zeros
};
struct Folder {
    std::string name;  // UTF-8
    Shape shape = Shape::Whole;
};

std::string Sep() { return std::string(1, static_cast<char>(platform::PathSeparator())); }

// Every file and folder below `root` with its bytes ("" for a folder).
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[U8(ToU16(entry.path().lexically_relative(root)))] = entry.is_directory() ? "" : ReadBytes(entry.path());
    return tree;
}

// A project folder with a contents file, and a working folder holding the
// template page, both in one temporary folder.
class NewFoldersTest : public ProjectFixture {
protected:
    void Make(const Folder& folder) {
        const fs::path top = project() / fs::path(U16(folder.name));  // UTF-8 on every system
        fs::create_directories(top);
        if (folder.shape == Shape::Empty) return;
        // The inner folder is named as the entry names it: rizad and the
        // digits of the outer name, lower-cased.
        std::string inner = U8(platform::LowerCase(U16(folder.name)));
        if (folder.shape == Shape::InnerRight) inner = "rizad" + std::to_string(std::stoll(folder.name.substr(5)));
        if (folder.shape == Shape::InnerFile) return WriteBytes(top / inner, "not a folder");
        fs::create_directories(top / inner / "frame");
        if (folder.shape == Shape::Whole || folder.shape == Shape::InnerRight)
            WriteBytes(top / inner / "index.htm", "issue");
        if (folder.shape == Shape::PageFolder) fs::create_directories(top / inner / "index.htm");
    }

    // Runs with the working folder set to work(); returns the failure text.
    std::string Run(RecordingHost& host, RunMode mode) { return RunFailureText(host, mode, work()); }
};

std::vector<Folder> Issues(int first, int last) {
    std::vector<Folder> folders;
    for (int n = first; n <= last; ++n) folders.push_back({"rizad" + std::to_string(n)});
    return folders;
}
std::vector<Folder> Plus(std::vector<Folder> a, const std::vector<Folder>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(NewFoldersTest, OnlyTheNextIssuesWholeAreFiledAndTheRefusalSaysWhatToDo) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<Folder> folders;
        std::string message;  // empty: the run goes through
        bool needsCase = false;  // two of the folders are one where the file system ignores case
    };
    const auto lastAt = [](const char* value) {
        return JoinCrLf({"<UL>", std::string("<param name=\"Name\" value=\"") + value + "\">", "</OBJECT>", "\t</UL>", "</UL>"});
    };
    const auto after = [](int last) { return "The new folders are not the next issues after issue " + std::to_string(last) + ": "; };
    const std::string stray = " is not an issue folder: move it out of the project folder";
    std::vector<Folder> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back({(i < 10 ? "x0" : "x") + std::to_string(i), Shape::Empty});
    std::string tenStrays;
    for (int i = 1; i <= 10; ++i) tenStrays += "; \"" + twelve[i - 1].name + "\"" + stray;

    const std::vector<Case> cases = {
        {"the next issues, in any order", StandardContents(18), {{"rizad21"}, {"rizad19"}, {"rizad20"}}, ""},
        {"a stray folder beside the next issues", StandardContents(18),
         {{"rizad19"}, {"rizad20"}, {"Новая папка", Shape::Empty}}, after(18) + "\"Новая папка\"" + stray},
        {"a stray folder and a gap", StandardContents(18),
         {{"rizad19"}, {"rizad21"}, {"Новая папка", Shape::Empty}},
         after(18) + "rizad20 is missing (\"rizad21\" was found): copy issue 20 into the project folder; \"Новая папка\"" +
             stray},
        {"a gap alone", StandardContents(20), {{"rizad22"}},
         after(20) + "rizad21 is missing (\"rizad22\" was found): copy issue 21 into the project folder"},
        // Renamed, it is issue 19: nothing else to do.
        {"a leading zero", StandardContents(18), {{"rizad019", Shape::InnerRight}, {"rizad20"}},
         after(18) + "\"rizad019\" should be called rizad19: rename it"},
        // Renaming the outer one alone would leave no start page where the
        // entry points.
        {"a leading zero in both folders", StandardContents(18), {{"rizad019"}, {"rizad20"}},
         after(18) + "\"rizad019\" and \"rizad019" + Sep() + "rizad019\" should be called rizad19: rename both"},
        {"a leading zero on a number filed already", StandardContents(20), {{"rizad05"}},
         after(20) + "\"rizad05\" should be called rizad5: rename it"},
        {"a leading zero above a gap", StandardContents(18), {{"rizad021"}},
         after(18) + "rizad19 is missing (\"rizad021\" was found): copy issue 19 into the project folder; rizad20 is missing "
         "(\"rizad021\" was found): copy issue 20 into the project folder; \"rizad021\" and \"rizad021" + Sep() +
             "rizad021\" should be called rizad21: rename both"},
        // The strays move no expected number: rizad45 is an issue, 21 and 22
        // are what is missing.
        {"many strays, genuine issues above a gap", StandardContents(18),
         Plus(Plus(twelve, Issues(19, 20)), Issues(23, 45)),
         after(18) + "rizad21 is missing (\"rizad23\" was found): copy issue 21 into the project folder; rizad22 is missing "
         "(\"rizad23\" was found): copy issue 22 into the project folder" +
             tenStrays + "; and 2 more"},
        {"an empty next issue", StandardContents(18), {{"rizad19"}, {"rizad20", Shape::Empty}},
         after(18) + "\"rizad20\" has no rizad20" + Sep() + "rizad20" + Sep() + "index.htm: copy issue 20 again whole"},
        {"a next issue without its start page", StandardContents(18), {{"rizad19", Shape::NoPage}, {"rizad20"}},
         after(18) + "\"rizad19\" has no rizad19" + Sep() + "rizad19" + Sep() + "index.htm: copy issue 19 again whole"},
        {"a start page that is a folder", StandardContents(18), {{"rizad19"}, {"rizad20", Shape::PageFolder}},
         after(18) + "\"rizad20\" has no rizad20" + Sep() + "rizad20" + Sep() + "index.htm: copy issue 20 again whole"},
        // Not there, as much as a start page that is missing.
        {"an inner folder that is a file", StandardContents(18), {{"rizad19"}, {"rizad20", Shape::InnerFile}},
         after(18) + "\"rizad20\" has no rizad20" + Sep() + "rizad20" + Sep() + "index.htm: copy issue 20 again whole"},
        {"a sign", StandardContents(20), {{"rizad+21", Shape::Empty}}, after(20) + "\"rizad+21\"" + stray},
        {"a number too long for any issue", StandardContents(20), {{"rizad99999999999999999999999", Shape::Empty}},
         after(20) + "\"rizad99999999999999999999999\"" + stray},
        {"an issue name at or below the last issue", lastAt("05"), {{"rizad5"}},
         after(5) + "\"rizad5\" is not listed and does not come after issue 5: list it by hand or move it out of the project "
         "folder"},
        {"two folders that lower-case alike", StandardContents(20), {{"Rizad21"}, {"rizad21"}},
         after(20) + "\"rizad21\" and \"Rizad21\" are one issue, rizad21: keep \"rizad21\" and move \"Rizad21\" out "
         "of the project folder", true},
        {"two spellings, neither the entry's", StandardContents(20), {{"Rizad21"}, {"RIZAD21"}},
         after(20) + "\"RIZAD21\" and \"Rizad21\" are one issue, rizad21: keep one of them, renamed to rizad21, and "
         "move the other out of the project folder", true},
        {"a hyphenated value is no entry", lastAt("-3"), {{"rizad1"}}, ""},
        {"the last number at the limit, a stray folder too", lastAt("2147483647"), {{"extra", Shape::Empty}},
         "Cannot add issue 2147483648: issue numbers end at 2147483647"},
        {"no closing list, a stray folder too", JoinCrLf({"</UL>", "<param name=\"Name\" value=\"3\">"}),
         {{"extra", Shape::Empty}}, after(3) + "\"extra\"" + stray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsCase && !CaseSensitive()) continue;
        fs::remove_all(project());
        fs::create_directories(project());
        WriteBytes(contents(), c.contents);
        std::vector<std::string> listed;
        for (const Folder& folder : c.folders) {
            Make(folder);
            listed.push_back(U8(platform::LowerCase(U16(folder.name))));
        }
        std::sort(listed.begin(), listed.end());
        const auto before = Tree(project());
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            RecordingHost host(ToU16(project()));
            const std::string failure = Run(host, mode);
            EXPECT_EQ(failure, c.message);
            EXPECT_EQ(SortedUtf8(host.newFolders), listed);  // shown, whether refused or not
        }
        if (c.message.empty()) {
            // Filed, with a page in each new issue.
            EXPECT_NE(ReadBytes(contents()), c.contents);
            for (const Folder& folder : c.folders) {
                const std::u16string inner = platform::LowerCase(U16(folder.name));
                EXPECT_EQ(ReadBytes(project() / fs::path(U16(folder.name)) / fs::path(inner) / "frame" / "main.htm"),
                          ReadBytes(work() / "main.htm"))
                    << folder.name;
            }
            continue;
        }
        // Nothing written, nothing copied, no temporary file left.
        EXPECT_EQ(Tree(project()), before);
    }
}

// A new issue spelled otherwise than its entry spells it, in case alone:
// where the file system tells case, the help compiler does not find its
// page, and the run says what to rename to what (the deepest name first,
// so that each path told is still there when it comes to it); where it
// ignores case, the issue is filed and gets its page.
TEST_F(NewFoldersTest, AnIssueSpelledOtherwiseThanItsEntryIsRefusedWhereCaseCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;  // the start pages made, with a frame folder beside each
        std::string told;                // where case counts, after the head
        std::string ignoringCase;        // where it does not; empty: filed
    };
    const std::string s = Sep();
    const std::vector<Case> cases = {
        {"the issue folder", {"Rizad19/rizad19/index.htm"}, "\"Rizad19\" should be called rizad19: rename it", ""},
        {"the inner folder", {"rizad19/RIZAD19/index.htm"},
         "\"rizad19" + s + "RIZAD19\" should be called rizad19: rename it", ""},
        {"the start page", {"rizad19/rizad19/index.HTM"},
         "\"rizad19" + s + "rizad19" + s + "index.HTM\" should be called index.htm: rename it", ""},
        {"all three", {"Rizad19/RIZAD19/Index.Htm"},
         "\"Rizad19" + s + "RIZAD19" + s + "Index.Htm\" should be called index.htm: rename it; \"Rizad19" + s +
             "RIZAD19\" should be called rizad19: rename it; \"Rizad19\" should be called rizad19: rename it",
         ""},
        {"leading zeros in both folders, in capitals", {"Rizad019/RIZAD019/index.htm"},
         "\"Rizad019\" and \"Rizad019" + s + "RIZAD019\" should be called rizad19: rename both",
         "\"Rizad019\" and \"Rizad019" + s + "RIZAD019\" should be called rizad19: rename both"},
    };
    const bool caseCounts = CaseSensitive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(project());
        fs::create_directories(project());
        WriteBytes(contents(), StandardContents(18));
        Make({"rizad20"});
        for (const std::string& page : c.pages) {
            const fs::path path = project() / fs::path(page);
            fs::create_directories(path.parent_path() / "frame");
            WriteBytes(path, "issue");
        }
        const auto before = Tree(project());
        const std::string told = caseCounts ? c.told : c.ignoringCase;
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            RecordingHost host(ToU16(project()));
            EXPECT_EQ(Run(host, mode), told.empty() ? "" : "The new folders are not the next issues after issue 18: " + told);
        }
        if (!told.empty()) {
            EXPECT_EQ(Tree(project()), before);
            continue;
        }
        EXPECT_NE(ReadBytes(contents()).find("rizad19\\rizad19\\index.htm"), std::string::npos);
        const fs::path page = project() / fs::path(c.pages.front());
        EXPECT_EQ(ReadBytes(page.parent_path() / "frame" / "main.htm"), ReadBytes(work() / "main.htm"));
    }
}

// The message names the folders as they are called on disk (the list shows
// them lower-cased), and the failure carries the same as data.
TEST_F(NewFoldersTest, TheMessageNamesTheLastIssueAndTheFoldersAsTheyAreCalled) {
    WriteBytes(contents(), StandardContents(18));
    Make({"rizad19"});
    Make({"rizad21"});
    Make({"Новая Папка", Shape::Empty});
    RecordingHost host(ToU16(project()));
    const auto failure = [&] {
        ScopedCurrentFolder cwd(work());
        return DispatchFailure([&] { RunUpdate(host); });
    }();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause, Cause::NotNextIssues);
    EXPECT_EQ(U8(failure->message),
              "The new folders are not the next issues after issue 18: rizad20 is missing (\"rizad21\" was found): "
              "copy issue 20 into the project folder; \"Новая Папка\" is not an issue folder: move it out of the "
              "project folder");
    // The same as data, for a window to word.
    ASSERT_TRUE(failure->refusal);
    EXPECT_EQ(failure->refusal->lastNumber, 18);
    using Kind = RefusedFolder::Kind;
    const std::vector<RefusedFolder> expected = {
        {Kind::Missing, u"rizad20", u"rizad21", 20},
        {Kind::Stray, U16("Новая Папка"), u"", 0},
    };
    EXPECT_EQ(failure->refusal->folders, expected);
    EXPECT_EQ(failure->refusal->untold, 0);
}

// The refusal from the folders' names alone (as a run lists them,
// lower-cased): the same whatever order a file system lists them in, ten
// of each kind named before the rest are counted.
TEST(FoldersContinueNumbering, TheRefusalNamesEachFolderInOneOrderAndTenOfEachKind) {
    struct Case {
        const char* name;
        std::int32_t last;
        long long entries;
        std::vector<std::u16string> folders;  // as listed
        std::string said;                     // after the head; empty: none
    };
    std::vector<std::u16string> ten;
    for (const char* folder : {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9"}) ten.push_back(U16(folder));
    const std::string stray = " is not an issue folder: move it out of the project folder";
    const std::vector<Case> cases = {
        {"listed in no order", 20, 3, {u"zeta", u"rizad99", u"alpha"},
         "rizad21 is missing (\"rizad99\" was found): copy issue 21 into the project folder; rizad22 is missing "
         "(\"rizad99\" was found): copy issue 22 into the project folder; rizad23 is missing (\"rizad99\" was found): "
         "copy issue 23 into the project folder; rizad24 is missing (\"rizad99\" was found): copy issue 24 into the "
         "project folder; rizad25 is missing (\"rizad99\" was found): copy issue 25 into the project folder; rizad26 "
         "is missing (\"rizad99\" was found): copy issue 26 into the project folder; rizad27 is missing (\"rizad99\" "
         "was found): copy issue 27 into the project folder; rizad28 is missing (\"rizad99\" was found): copy issue "
         "28 into the project folder; rizad29 is missing (\"rizad99\" was found): copy issue 29 into the project "
         "folder; rizad30 is missing (\"rizad99\" was found): copy issue 30 into the project folder; \"alpha\"" +
             stray + "; \"zeta\"" + stray + "; and 68 more"},
        // The issues are all there: only the strays are told, and nothing
        // is called missing.
        {"the next issues and two strays", 20, 10,
         {u"rizad21", u"rizad22", u"rizad23", u"rizad24", u"rizad25", u"rizad26", u"rizad27", u"rizad28", u"new",
          u"old"},
         "\"new\"" + stray + "; \"old\"" + stray},
        {"ten strays, no issue: none missing", 20, 10, ten,
         "\"x0\"" + stray + "; \"x1\"" + stray + "; \"x2\"" + stray + "; \"x3\"" + stray + "; \"x4\"" + stray +
             "; \"x5\"" + stray + "; \"x6\"" + stray + "; \"x7\"" + stray + "; \"x8\"" + stray + "; \"x9\"" + stray},
        // A gap below a far issue is counted, not walked.
        {"a gap of a billion", 0, 1, {u"rizad1000000001"},
         "rizad1 is missing (\"rizad1000000001\" was found): copy issue 1 into the project folder; rizad2 is missing "
         "(\"rizad1000000001\" was found): copy issue 2 into the project folder; rizad3 is missing "
         "(\"rizad1000000001\" was found): copy issue 3 into the project folder; rizad4 is missing "
         "(\"rizad1000000001\" was found): copy issue 4 into the project folder; rizad5 is missing "
         "(\"rizad1000000001\" was found): copy issue 5 into the project folder; rizad6 is missing "
         "(\"rizad1000000001\" was found): copy issue 6 into the project folder; rizad7 is missing "
         "(\"rizad1000000001\" was found): copy issue 7 into the project folder; rizad8 is missing "
         "(\"rizad1000000001\" was found): copy issue 8 into the project folder; rizad9 is missing "
         "(\"rizad1000000001\" was found): copy issue 9 into the project folder; rizad10 is missing "
         "(\"rizad1000000001\" was found): copy issue 10 into the project folder; and 999999990 more"},
        // Each gap names the first issue found above it.
        {"two gaps", 20, 2, {u"rizad24", u"rizad22"},
         "rizad21 is missing (\"rizad22\" was found): copy issue 21 into the project folder; rizad23 is missing "
         "(\"rizad24\" was found): copy issue 23 into the project folder"},
        // Issues there right after the last one, then a gap: ten of the
        // missing issues are named whatever number the first one has.
        {"a gap after the issues that are there", 18, 3, {u"rizad19", u"rizad20", u"rizad40"},
         "rizad21 is missing (\"rizad40\" was found): copy issue 21 into the project folder; rizad22 is missing "
         "(\"rizad40\" was found): copy issue 22 into the project folder; rizad23 is missing (\"rizad40\" was found): "
         "copy issue 23 into the project folder; rizad24 is missing (\"rizad40\" was found): copy issue 24 into the "
         "project folder; rizad25 is missing (\"rizad40\" was found): copy issue 25 into the project folder; rizad26 "
         "is missing (\"rizad40\" was found): copy issue 26 into the project folder; rizad27 is missing (\"rizad40\" "
         "was found): copy issue 27 into the project folder; rizad28 is missing (\"rizad40\" was found): copy issue "
         "28 into the project folder; rizad29 is missing (\"rizad40\" was found): copy issue 29 into the project "
         "folder; rizad30 is missing (\"rizad40\" was found): copy issue 30 into the project folder; and 9 more"},
        // Eleven strays listed as Windows lists them ("_OLD" after "B10"):
        // the ten named are the first in the told order ("_old" before
        // "b01"), not the first listed.
        {"eleven strays, the first told listed last", 20, 11,
         {u"b01", u"b02", u"b03", u"b04", u"b05", u"b06", u"b07", u"b08", u"b09", u"b10", u"_old"},
         "\"_old\"" + stray + "; \"b01\"" + stray + "; \"b02\"" + stray + "; \"b03\"" + stray + "; \"b04\"" + stray +
             "; \"b05\"" + stray + "; \"b06\"" + stray + "; \"b07\"" + stray + "; \"b08\"" + stray + "; \"b09\"" +
             stray + "; and 1 more"},
        {"a leading zero before one digit", 4, 1, {u"rizad05"}, "\"rizad05\" should be called rizad5: rename it"},
        {"zeros alone", 4, 1, {u"rizad00"}, "\"rizad00\" should be called rizad0: rename it"},
        {"issue zero", -1, 1, {u"rizad0"}, ""},
        {"issue zero is not after issue zero", 0, 1, {u"rizad0"},
         "\"rizad0\" is not listed and does not come after issue 0: list it by hand or move it out of the project "
         "folder"},
        {"a name of the prefix alone", 4, 1, {u"rizad"}, "\"rizad\"" + stray},
        {"the largest issue number", 2147483646, 1, {u"rizad2147483647"}, ""},
        {"one past the largest issue number", 2147483646, 1, {u"rizad2147483648"}, "\"rizad2147483648\"" + stray},
        {"two names that lower-case alike", 20, 3, {u"rizad21", u"rizad22", u"rizad21"},
         "\"rizad21\" and \"rizad21\" are one issue, rizad21: keep one of them, renamed to rizad21, and move the other "
         "out of the project folder"},
        // Renamed, it would take the name of a folder that is there.
        {"a second copy with a leading zero", 20, 2, {u"rizad21", u"rizad021"},
         "\"rizad21\" and \"rizad021\" are one issue, rizad21: keep \"rizad21\" and move \"rizad021\" out of the "
         "project folder"},
        // The gap names the folder named right.
        {"a gap below a second copy", 20, 2, {u"rizad022", u"rizad22"},
         "rizad21 is missing (\"rizad22\" was found): copy issue 21 into the project folder; \"rizad22\" and "
         "\"rizad022\" are one issue, rizad22: keep \"rizad22\" and move \"rizad022\" out of the project folder"},
        {"the next issues", 20, 2, {u"rizad22", u"rizad21"}, ""},
        {"nothing new", 20, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::u16string_view> folders(c.folders.begin(), c.folders.end());
        const auto failure = DispatchFailure([&] { CheckFoldersContinueNumbering(c.last, c.entries, folders); });
        if (c.said.empty()) {
            EXPECT_FALSE(failure) << U8(failure->message);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, Cause::NotNextIssues);
        ASSERT_TRUE(failure->refusal);
        const std::string message = U8(failure->message);
        EXPECT_EQ(message.substr(0, message.find(": ")),
                  "The new folders are not the next issues after issue " + std::to_string(c.last));
        EXPECT_EQ(message.substr(message.find(": ") + 2), c.said);
    }
}

// A list whose lines are not the new folders (a line typed into it during
// the scan) would add entries for no folder, or leave a folder out.
TEST(FoldersContinueNumbering, AListThatIsNotTheFoldersIsRefused) {
    const std::vector<std::u16string_view> one = {u"rizad21"};
    for (const long long entries : {0LL, 2LL}) {
        SCOPED_TRACE(entries);
        const auto failure = DispatchFailure([&] { CheckFoldersContinueNumbering(20, entries, one); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(U8(failure->message), "The list of new folders holds " + std::to_string(entries) +
                                            " lines for 1 new folders: it was changed during the run. Nothing was "
                                            "written; run the update again");
    }
    EXPECT_FALSE(DispatchFailure([&] { CheckFoldersContinueNumbering(20, 1, one); }));
}

}  // namespace
}  // namespace deriveriz::test
