#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

constexpr const char* kTemplate = "<html><body>template page</body></html>\r\n";

// A project folder with a contents file and issue folders, and a working
// folder holding the template page, both in one temporary folder.
class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        fs::create_directories(work());
        WriteBytes(work() / "main.htm", kTemplate);
    }

    fs::path project() const { return root_.path() / "project"; }
    fs::path work() const { return root_.path() / "work"; }
    fs::path contents() const { return project() / "Table of Contents.hhc"; }
    fs::path page(int n) const {
        const std::string name = "rizad" + std::to_string(n);
        return project() / name / name / "frame" / "main.htm";
    }

    void MakeProject(int listed, std::initializer_list<int> folders) {
        WriteBytes(contents(), StandardContents(listed));
        for (int n : folders) MakeIssueFolder(project(), n);
    }

    // Runs with the working folder set to work(); returns the failure text.
    std::string Run(RecordingHost& host, RunMode mode = RunMode::Update) { return RunFailureText(host, mode, work()); }

    TempDir root_;
};

TEST_F(UpdateRunTest, WorkedExampleByteForByte) {
    MakeProject(20, {1, 2, 20, 21, 22});
    const std::string before = ReadBytes(contents());
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");

    EXPECT_EQ(SortedUtf8(host.newFolders), (std::vector<std::string>{"rizad21", "rizad22"}));
    std::vector<std::string> added = GroupLines(21, 30);
    for (int n : {21, 22})
        for (auto& line : EntryLines(n)) added.push_back(line);
    const std::string tail = "\t</UL>\r\n</UL>\r\n</BODY></HTML>\r\n";
    ASSERT_EQ(before.substr(before.size() - tail.size()), tail);
    EXPECT_EQ(ReadBytes(contents()), before.substr(0, before.size() - tail.size()) + JoinCrLf(added) + tail);
    EXPECT_EQ(ReadBytes(page(21)), kTemplate);
    EXPECT_EQ(ReadBytes(page(22)), kTemplate);
}

TEST_F(UpdateRunTest, NoNewFolderStillRewritesWithCrLf) {
    WriteBytes(contents(), "<UL>\n<param name=\"Name\" value=\"1\">\n</UL>");
    MakeIssueFolder(project(), 1);
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");
    EXPECT_TRUE(host.newFolders.empty());
    EXPECT_EQ(ReadBytes(contents()), "<UL>\r\n<param name=\"Name\" value=\"1\">\r\n</UL>\r\n");
}

TEST_F(UpdateRunTest, ScanListsSubfoldersLowerCasedWithTheFixedExclusions) {
    MakeProject(2, {1, 2});
    for (const char* name : {"images", "index.files", "Images", ".hidden", "EXTRA", "Журнал"})
        fs::create_directories(project() / name);
    WriteBytes(project() / "rizad9", "a file, not a folder");
    fs::create_directory_symlink(project() / "rizad1", project() / "linked");
    RecordingHost host(ToU16(project()));
    // None of them is an issue: they are shown, and the run refuses them.
    EXPECT_NE(Run(host, RunMode::DryRun), "");
    EXPECT_EQ(SortedUtf8(host.newFolders),
              (std::vector<std::string>{".hidden", "extra", "images", "linked", "журнал"}));
    // The host handled its events once for every entry, "." and ".." included.
    int entries = 2;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(project())) ++entries;
    EXPECT_EQ(host.pumps, entries);
}

TEST_F(UpdateRunTest, NamesAreMatchedByRegisteredTextNotByNumber) {
    // Name value 05 registers "rizad05": folder rizad5 is new. Name value A1
    // registers "rizadA1", which matches folder rizadA1 once both are
    // lower-cased. The last number is 5, so rizad6 is the next issue.
    WriteBytes(contents(), JoinCrLf({"<UL>", "\t<UL>", "<param name=\"Name\" value=\"A1\">",
                                     "<param name=\"Name\" value=\"05\">", "</OBJECT>", "\t</UL>", "</UL>"}));
    fs::create_directories(project() / "RizadA1");
    MakeIssueFolder(project(), 6);
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");
    EXPECT_EQ(SortedUtf8(host.newFolders), (std::vector<std::string>{"rizad6"}));
    EXPECT_NE(ReadBytes(contents()).find(JoinCrLf(EntryLines(6))), std::string::npos);
    EXPECT_TRUE(fs::exists(page(6)));
}

// New folders that are not the next issues would get entries that point at
// folders that are not there, again at every run: such a run is refused
// before anything is written, copied or opened, and names what does not fit.
// The new folders are still shown.
// The marker, the hyphen and "</UL>" are found in a line's bytes, whatever
// byte stands before them (0xEB leads a character of two or three bytes in
// code pages 932 and UTF-8); only the Name value is read as text. Folder
// names are matched letter by letter, letters beyond U+FFFF included.
TEST_F(UpdateRunTest, MarkersAreFoundInTheLinesBytesAndNamesMatchByLetter) {
    struct Case {
        const char* name;
        std::string contents;
        const char* folder;
        std::string after;  // the contents file after the run
    };
    const std::string entry31 = JoinCrLf(EntryLines(31)), entry1 = JoinCrLf(EntryLines(1));
    const std::vector<Case> cases = {
        {"a lead byte before the marker",
         "<UL>\r\n<param name=\"Name\" value=\"5\">\r\n\xEB<param name=\"Name\" value=\"30\">\r\n</OBJECT>\r\n\t</UL>\r\n</UL>\r\n",
         "rizad31",
         "<UL>\r\n<param name=\"Name\" value=\"5\">\r\n\xEB<param name=\"Name\" value=\"30\">\r\n</OBJECT>\r\n" +
             JoinCrLf(GroupLines(31, 40)) + entry31 + "\t</UL>\r\n</UL>\r\n"},
        {"a lead byte before the last </UL>", "<UL>\r\n\t</UL>\r\n\xEB</UL>\r\n", "rizad1",
         "<UL>\r\n" + JoinCrLf(GroupLines(1, 10)) + entry1 + "\t</UL>\r\n\xEB</UL>\r\n"},
        {"a lead byte before the hyphen",
         "<UL>\r\n<param name=\"Name\" value=\"5\"> \xEB-\r\n</OBJECT>\r\n\t</UL>\r\n</UL>\r\n", "rizad1",
         "<UL>\r\n<param name=\"Name\" value=\"5\"> \xEB-\r\n</OBJECT>\r\n" + JoinCrLf(GroupLines(1, 10)) + entry1 +
             "\t</UL>\r\n</UL>\r\n"},
        // U+10400 is the capital of U+10428 (Deseret); the listed name in
        // UTF-8 with its mark.
        {"a letter beyond U+FFFF",
         "\xEF\xBB\xBF<UL>\r\n<param name=\"Name\" value=\"\xF0\x90\x90\xA8\">\r\n\t</UL>\r\n</UL>\r\n",
         "rizad\xF0\x90\x90\x80",
         "\xEF\xBB\xBF<UL>\r\n<param name=\"Name\" value=\"\xF0\x90\x90\xA8\">\r\n\t</UL>\r\n</UL>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(project());
        fs::create_directories(project() / c.folder / c.folder);
        WriteBytes(project() / c.folder / c.folder / "index.htm", "issue");
        WriteBytes(contents(), c.contents);
        RecordingHost host(ToU16(project()));
        EXPECT_EQ(Run(host), "");
        const std::string after = ReadBytes(contents());
        EXPECT_TRUE(after == c.after) << after;
    }
}

// The new folders are shown in the order Windows lists the folder:
// rizad100, rizad19, rizad20, whatever order they were made in (and the
// stray rizad100 is refused after it was shown).
TEST_F(UpdateRunTest, NewFoldersComeInTheOrderWindowsListsThem) {
    MakeProject(18, {20, 100, 19});
    RecordingHost host(ToU16(project()));
    EXPECT_NE(Run(host), "");
    std::vector<std::string> shown;
    for (const auto& name : host.newFolders) shown.push_back(U8(name));
    EXPECT_EQ(shown, (std::vector<std::string>{"rizad100", "rizad19", "rizad20"}));
}

// A failure says where it comes from, so that the window can say what to
// do: the folder field empty, a folder that is not there, a folder without
// the contents file, contents without a list to add to or with no group's
// list.
TEST_F(UpdateRunTest, AFailureCarriesItsCause) {
    struct Case {
        const char* name;
        std::function<std::u16string()> arrange;  // the folder typed
        Cause cause;
    };
    const std::vector<Case> cases = {
        {"empty field", [] { return std::u16string(); }, Cause::NoFolderGiven},
        {"no such folder", [&] { return ToU16(project() / "missing"); }, Cause::FolderMissing},
        {"no contents file",
         [&] {
             MakeIssueFolder(project(), 1);
             return ToU16(project());
         },
         Cause::FileMissing},
        {"no closing list",
         [&] {
             WriteBytes(contents(), JoinCrLf({"</UL>", "<UL>", "<param name=\"Name\" value=\"3\">"}));
             MakeIssueFolder(project(), 4);
             return ToU16(project());
         },
         Cause::NoClosingList},
        {"an outer list alone, with no group to add to",
         [&] {
             WriteBytes(contents(), JoinCrLf({"<UL>", "</UL>"}));
             MakeIssueFolder(project(), 1);
             return ToU16(project());
         },
         Cause::BrokenEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(project());
        fs::create_directories(project());
        RecordingHost host(c.arrange());
        ScopedCurrentFolder cwd(work());
        const auto failure = DispatchFailure([&] { RunUpdate(host); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, c.cause) << U8(failure->message);
    }
}

// The issue spelled as its entry spells it (anything else is refused where
// case counts); its frame folder and the page in it in any case.
TEST_F(UpdateRunTest, PageCopyFindsTheFrameFolderAndPageWhateverTheirCase) {
    MakeProject(1, {1});
    fs::create_directories(project() / "rizad2" / "rizad2" / "Frame");
    WriteBytes(project() / "rizad2" / "rizad2" / "index.htm", "issue 2");
    WriteBytes(project() / "rizad2" / "rizad2" / "Frame" / "MAIN.HTM", "old");
    RecordingHost host(ToU16(project()) + u"/");  // trailing separator is fine too
    EXPECT_EQ(Run(host), "");
    EXPECT_EQ(ReadBytes(project() / "rizad2" / "rizad2" / "Frame" / "MAIN.HTM"), kTemplate);
    EXPECT_EQ(fs::directory_iterator(project() / "rizad2" / "rizad2" / "Frame")->path().filename(), "MAIN.HTM");
}

TEST_F(UpdateRunTest, AFolderCountsOnceForEachSpelling) {
    // Both spellings list as "rizadN": both are new, or both registered.
    MakeProject(3, {});
    for (const char* name : {"Rizad3", "rizad3", "RIZAD4", "rizad4", "Rizad4"}) fs::create_directories(project() / name);
    RecordingHost host(ToU16(project()));
    EXPECT_NE(Run(host, RunMode::DryRun), "");  // three folders for one issue
    EXPECT_EQ(SortedUtf8(host.newFolders), (std::vector<std::string>{"rizad4", "rizad4", "rizad4"}));
}

TEST_F(UpdateRunTest, ManyEntriesAreAllMatched) {
    // Names are looked up a batch at a time: every batch, the last short
    // one included, must settle its folders.
    MakeProject(100, {});
    for (int n = 1; n <= 105; ++n) MakeIssueFolder(project(), n);
    for (const char* name : {"RIZAD50", "Rizad99", "rizad7x"}) fs::create_directories(project() / name);
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host, RunMode::DryRun),
              "The new folders are not the next issues after issue 100: \"rizad7x\" is not an issue folder: move it "
              "out of the project folder");
    EXPECT_EQ(SortedUtf8(host.newFolders),
              (std::vector<std::string>{"rizad101", "rizad102", "rizad103", "rizad104", "rizad105", "rizad7x"}));
}

// The scanned names are looked up through an index whose size follows the
// number of folders; a registered name that has no folder must end its
// search whatever that number is, the powers of two included. The run goes
// in a child with a deadline: a search that never ends is cut off there
// ("child died") instead of holding up the suite.
TEST_F(UpdateRunTest, EveryRunEndsWhateverTheNumberOfFolders) {
    for (const int folders : {15, 16, 17, 32, 33}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        // Issues 1 .. folders+1 are listed; the last three have no folder,
        // and the two folders after them are not listed.
        fs::remove_all(project());
        fs::create_directories(project());
        WriteBytes(contents(), StandardContents(folders + 1));
        for (int n = 1; n <= folders - 2; ++n) fs::create_directories(project() / ("rizad" + std::to_string(n)));
        const std::vector<std::string> unlisted = {"rizad" + std::to_string(folders + 2),
                                                   "rizad" + std::to_string(folders + 3)};
        MakeIssueFolder(project(), folders + 2);
        MakeIssueFolder(project(), folders + 3);

        const std::string shown = InChild([&] {
            ::alarm(30);
            RecordingHost host(ToU16(project()));
            if (const std::string failure = Run(host, RunMode::DryRun); !failure.empty()) return failure;
            std::string lines;
            for (const auto& name : SortedUtf8(host.newFolders)) lines += name + "\n";
            return lines;
        });
        EXPECT_EQ(shown, unlisted[0] + "\n" + unlisted[1] + "\n");
    }
}

// Several spellings of one name side by side: the page replaces the exact
// spelling only, whether the one-step open of the issue's frame folder finds
// it or the walk name by name has to decide, and wherever the exact
// spelling lists among the others. Every other spelling keeps its bytes.
TEST_F(UpdateRunTest, PageCopyTakesTheExactSpellingAmongOthers) {
    const std::vector<std::string> pages = {"Main.htm", "maIn.htm", "MAIN.HTM", "main.HTM",
                                            "mAIN.htm", "Main.Htm", "maiN.htm"};
    const std::vector<std::string> issues = {"RIZAD22", "Rizad22", "rIzad22", "riZAD22", "RizaD22", "rizAD22"};
    for (const std::size_t exactAt : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE("the exact spelling made " + std::to_string(exactAt + 1) + ".");
        fs::remove_all(project());
        fs::create_directories(project());
        MakeProject(20, {});

        // The frame folder holds main.htm among other spellings of it.
        const fs::path frame = project() / "rizad21" / "rizad21" / "frame";
        MakeIssueFolder(project(), 21);
        std::vector<std::string> made = pages;
        made.insert(made.begin() + static_cast<std::ptrdiff_t>(exactAt), "main.htm");
        for (const auto& name : made) WriteBytes(frame / name, "page " + name);

        // Issue 22 has no rizad22/rizad22/frame: only Frame below each
        // spelling of its inner folder, so the walk decides, and it takes
        // the folder spelled as the entry's Local value spells it.
        made = issues;
        made.insert(made.begin() + static_cast<std::ptrdiff_t>(exactAt), "rizad22");
        for (const auto& name : made) fs::create_directories(project() / "rizad22" / name / "Frame");
        WriteBytes(project() / "rizad22" / "rizad22" / "index.htm", "issue 22");

        RecordingHost host(ToU16(project()));
        EXPECT_EQ(Run(host), "");
        EXPECT_EQ(ReadBytes(frame / "main.htm"), kTemplate);
        for (const auto& name : pages) EXPECT_EQ(ReadBytes(frame / name), "page " + name);
        const fs::path page22 = project() / "rizad22" / "rizad22" / "Frame" / "main.htm";
        EXPECT_EQ(fs::exists(page22) ? ReadBytes(page22) : "(none)", kTemplate);
        for (const auto& name : issues)
            EXPECT_FALSE(fs::exists(project() / "rizad22" / name / "Frame" / "main.htm")) << name;
    }
}

TEST_F(UpdateRunTest, PageCopyGoesBesideTheStartPageTheEntryNames) {
    // Two inner trees that differ only in case: the page goes into
    // "rizad3/rizad3", which the new entry's Local value names; the other
    // tree keeps its page.
    MakeProject(2, {});
    for (const char* name : {"Rizad3", "rizad3"}) {
        fs::create_directories(project() / "rizad3" / name / "frame");
        WriteBytes(project() / "rizad3" / name / "index.htm", "issue 3");
        WriteBytes(project() / "rizad3" / name / "frame" / "main.htm", "old");
    }
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");
    EXPECT_NE(ReadBytes(contents()).find("value=\"rizad3\\rizad3\\index.htm\""), std::string::npos);
    EXPECT_EQ(ReadBytes(project() / "rizad3" / "rizad3" / "frame" / "main.htm"), kTemplate);
    EXPECT_EQ(ReadBytes(project() / "rizad3" / "Rizad3" / "frame" / "main.htm"), "old");
}

TEST_F(UpdateRunTest, MissingTemplateOrFrameFolderIsSilent) {
    MakeProject(3, {4});
    MakeIssueFolder(project(), 5, false);
    fs::remove(work() / "main.htm");
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");
    EXPECT_NE(ReadBytes(contents()).find(JoinCrLf(EntryLines(5))), std::string::npos);
    EXPECT_FALSE(fs::exists(page(4)));
    EXPECT_FALSE(fs::exists(project() / "rizad5" / "rizad5" / "frame"));
}

TEST_F(UpdateRunTest, FailuresLeaveTheContentsFileAsItWas) {
    struct Case {
        const char* name;
        std::string contents;        // empty: no contents file
        std::string folderSuffix;    // appended to the project path
        std::string message;         // with {} for the contents path
        std::vector<std::string> shown;
    };
    const std::string overLimit = JoinCrLf({"<UL>", "<param name=\"Name\" value=\"2147483640\">", "\t</UL>", "</UL>"});
    const std::string overLimitInGroup =
        JoinCrLf({"<UL>", "<param name=\"Name\" value=\"2147483647\">", "\t</UL>", "</UL>"});
    const std::vector<Case> cases = {
        {"no closing tag", JoinCrLf({"</UL>", "<param name=\"Name\" value=\"1\">"}), "",
         "List index out of bounds (-1)", {"rizad2"}},
        {"no contents file", "", "", "Cannot open file \"{}\". No such file or directory", {}},
        {"missing project folder", "", "/missing", "Cannot open file \"{}\". No such file or directory", {}},
        // Issue 2147483641 would fit; the end of its group does not.
        {"group past the limit", overLimit, "",
         "Cannot add group 2147483641-2147483650: issue numbers end at 2147483647", {"rizad2"}},
        {"issue past the limit", overLimitInGroup, "", "Cannot add issue 2147483648: issue numbers end at 2147483647",
         {"rizad2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / ("p" + c.folderSuffix);
        fs::create_directories(dir.path() / "p");
        MakeIssueFolder(dir.path() / "p", 2);
        if (!c.contents.empty()) WriteBytes(dir.path() / "p" / "Table of Contents.hhc", c.contents);
        RecordingHost host(ToU16(folder));
        std::string expected = c.message;
        if (auto at = expected.find("{}"); at != std::string::npos) {
            expected.replace(at, 2, (folder / "Table of Contents.hhc").string());
        }
        EXPECT_EQ(Run(host), expected);
        EXPECT_EQ(SortedUtf8(host.newFolders), c.shown);
        if (!c.contents.empty()) {
            EXPECT_EQ(ReadBytes(dir.path() / "p" / "Table of Contents.hhc"), c.contents);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "p" / "rizad2" / "rizad2" / "frame" / "main.htm"));
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "p")) ++files;
        EXPECT_EQ(files, c.contents.empty() ? 1u : 2u);  // no temporary file left behind
    }
}

TEST_F(UpdateRunTest, NumbersRightUpToTheLimitAreWritten) {
    WriteBytes(contents(), JoinCrLf({"<UL>", "<param name=\"Name\" value=\"$7FFFFFFE\">", "</OBJECT>", "\t</UL>", "</UL>"}));
    MakeIssueFolder(project(), 2147483647);
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host), "");
    EXPECT_NE(ReadBytes(contents()).find(JoinCrLf(EntryLines(2147483647))), std::string::npos);
}

TEST_F(UpdateRunTest, EmptyFolderTextFailsBeforeAnythingIsTouched) {
    RecordingHost host(u"");
    host.newFolders = {u"previous"};
    EXPECT_EQ(Run(host), "No project folder given");
    EXPECT_EQ(host.pumps, 0);
    EXPECT_TRUE(host.newFolders.empty());  // the previous run's list is gone
}

// The launch flag is read at the end of the run, after the save: a check
// box changed during the run counts.
TEST_F(UpdateRunTest, TheLaunchFlagIsReadAfterTheSave) {
    MakeProject(1, {2});
    struct LateHost : RecordingHost {
        using RecordingHost::RecordingHost;
        bool LaunchCompiler() override {
            savedBeforeAsked = ReadBytes(file).find(JoinCrLf(EntryLines(2))) != std::string::npos;
            ++asked;
            return false;
        }
        fs::path file;
        bool savedBeforeAsked = false;
        int asked = 0;
    } host(ToU16(project()));
    host.file = contents();
    EXPECT_EQ(Run(host), "");
    EXPECT_EQ(host.asked, 1);
    EXPECT_TRUE(host.savedBeforeAsked);
}

TEST_F(UpdateRunTest, DryRunWritesAndCopiesNothing) {
    MakeProject(10, {11});
    const std::string before = ReadBytes(contents());
    RecordingHost host(ToU16(project()));
    EXPECT_EQ(Run(host, RunMode::DryRun), "");
    EXPECT_EQ(SortedUtf8(host.newFolders), std::vector<std::string>{"rizad11"});
    EXPECT_EQ(ReadBytes(contents()), before);
    EXPECT_FALSE(fs::exists(page(11)));
}

TEST_F(UpdateRunTest, OpensTheProjectFileOnlyWhenAsked) {
    MakeProject(1, {});
    // A stand-in for the desktop's opener records what it was given.
    const fs::path bin = root_.path() / "bin";
    fs::create_directories(bin);
    const fs::path record = root_.path() / "opened";
    WriteBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    {
        const ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        RecordingHost quiet(ToU16(project()), false);
        EXPECT_EQ(Run(quiet), "");
        RecordingHost launching(ToU16(project()) + u"/", true);
        EXPECT_EQ(Run(launching), "");
    }

    // The opener runs detached; give it a moment to write.
    for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadBytes(record), (project() / "").string() + "/rizad.hhp\n");
}

}  // namespace
}  // namespace deriveriz::test
