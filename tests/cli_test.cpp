#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "fault/fault_support.h"

namespace deriveriz::test {
namespace {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        WriteBytes(dir_.path() / "main.htm", "page");
        WriteBytes(contents(), StandardContents(19));
        MakeIssueFolder(project(), 19);
        MakeIssueFolder(project(), 20);
        MakeIssueFolder(project(), 21);
    }
    fs::path project() const { return dir_.path() / "my project"; }
    fs::path contents() const { return project() / "Table of Contents.hhc"; }
    TempDir dir_;
};

TEST_F(CliTest, UpdatesAndPrintsTheNewFolders) {
    // Every listed entry leads to its page: nothing to warn of.
    for (int n = 1; n <= 18; ++n) MakeIssueFolder(project(), n);
    const CliOutcome r = RunCli(dir_.path(), {project().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"rizad20", "rizad21"}));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(ReadBytes(contents()).find("value=\"21-30\""), std::string::npos);
    EXPECT_EQ(ReadBytes(project() / "rizad21" / "rizad21" / "frame" / "main.htm"), "page");
}

TEST_F(CliTest, DryRunReportsEntriesAndChangesNothing) {
    const std::string before = ReadBytes(contents());
    const CliOutcome r = RunCli(dir_.path(), {"--dry-run", project().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The new folders first (in listing order), then what the entries say:
    // their numbers and pages, whatever the folders are called.
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    std::vector<std::string> folders(lines.begin(), lines.begin() + 2);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"rizad20", "rizad21"}));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"would add entry 20 (rizad20\\rizad20\\index.htm)", "would add group 21-30",
                                        "would add entry 21 (rizad21\\rizad21\\index.htm)"}));
    EXPECT_EQ(ReadBytes(contents()), before);
    EXPECT_FALSE(fs::exists(project() / "rizad20" / "rizad20" / "frame" / "main.htm"));
}

TEST_F(CliTest, FailureAfterTheScanStillShowsWhatWasFound) {
    WriteBytes(contents(), "<param name=\"Name\" value=\"18\">\r\nno list here\r\n");
    const CliOutcome r = RunCli(dir_.path(), {project().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(SortedLines(r.out).size(), 3u) << r.out;
    EXPECT_EQ(r.err, "deriveriz-cli: List index out of bounds (-1)\n");
    EXPECT_EQ(ReadBytes(contents()), "<param name=\"Name\" value=\"18\">\r\nno list here\r\n");

    // Both streams in one file, as in a build log: the folders come first,
    // then the message.
    CliFault oneFile;
    oneFile.errorIntoOutput = true;
    const CliOutcome both = RunCli(dir_.path(), {project().string()}, oneFile);
    EXPECT_EQ(both.status, 1);
    const std::string message = "deriveriz-cli: List index out of bounds (-1)\n";
    ASSERT_GE(both.out.size(), message.size()) << both.out;
    EXPECT_EQ(both.out.substr(both.out.size() - message.size()), message) << both.out;
    EXPECT_EQ(SortedLines(both.out.substr(0, both.out.size() - message.size())),
              (std::vector<std::string>{"rizad19", "rizad20", "rizad21"}));
}

// A stray folder and a gap: the folders are printed, the refusal goes to
// standard error with exit status 1, a dry run says the same, and nothing
// is written or copied either way.
TEST_F(CliTest, NewFoldersThatAreNotTheNextIssuesAreRefused) {
    fs::remove_all(project() / "rizad20");
    fs::create_directories(project() / "New folder");
    const std::string before = ReadBytes(contents());
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "update");
        std::vector<std::string> args = {project().string()};
        if (dry) args.insert(args.begin(), "--dry-run");
        const CliOutcome r = RunCli(dir_.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"new folder", "rizad21"}));
        EXPECT_EQ(r.err,
                  "deriveriz-cli: The new folders are not the next issues after issue 19: rizad20 is missing "
                  "(\"rizad21\" was found): copy issue 20 into the project folder; \"New folder\" is not an issue "
                  "folder: move it out of the project folder\n");
        EXPECT_EQ(ReadBytes(contents()), before);
        EXPECT_FALSE(fs::exists(project() / "rizad21" / "rizad21" / "frame" / "main.htm"));
    }
}

TEST_F(CliTest, FileFailuresExitWithOne) {
    const CliOutcome r = RunCli(dir_.path(), {(dir_.path() / "nowhere").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deriveriz-cli: Cannot open file \"" + (dir_.path() / "nowhere" / "Table of Contents.hhc").string() +
                         "\". No such file or directory\n");
    EXPECT_EQ(RunCli(dir_.path(), {""}).err, "deriveriz-cli: No project folder given\n");
}

// A usage error says what was wrong, the one-line usage and where the rest
// is, on standard error, and exits with 2; --help prints the whole help.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{}, "no project folder given"},
        {{"--frobnicate", "x"}, "unknown option --frobnicate"},
        {{"a", "b"}, "more than one project folder given"},
        {{"--check", "--dry-run", "a"}, "--check cannot be given with --dry-run"},
        {{"--compile", "--check", "a"}, "--check cannot be given with --compile"},
    };
    for (const Case& c : cases) {
        const CliOutcome r = RunCli(dir_.path(), c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "deriveriz-cli: " + c.problem +
                             "\nUsage: deriveriz-cli [--compile] [--dry-run] PROJECT_FOLDER\n"
                             "       deriveriz-cli --check PROJECT_FOLDER\n"
                             "Try 'deriveriz-cli --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    const CliOutcome help = RunCli(dir_.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: deriveriz-cli [--compile] [--dry-run] PROJECT_FOLDER\n", 0), 0u) << help.out;
    // Every option, the refusal of folders that are not the next issues,
    // whole, and each exit status.
    for (const char* told : {"  --compile", "  --dry-run", "  --check", "  --  ", "  --help", "  --version", "each whole",
                             "index.htm", "the run is refused", "what is wrong and\nwhat to do", "nothing is written, copied or opened", "Exit status:",
                             "\n  0  the update ran", "\n  1  the update failed or was refused",
                             "\n  2  the command line was wrong", "\n  3  (--check) some entries lead to no page",
                             "Entries whose page is not there are told"})
        EXPECT_NE(help.out.find(told), std::string::npos) << told << "\n" << help.out;
    EXPECT_EQ(help.err, "");
    const CliOutcome version = RunCli(dir_.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("deriveriz-cli ", 0), 0u);
    // "--" ends the options, so a folder may start with a dash.
    fs::create_directories(dir_.path() / "-p");
    WriteBytes(dir_.path() / "-p" / "Table of Contents.hhc", StandardContents(1));
    EXPECT_EQ(RunCli(dir_.path(), {"--", "-p"}).status, 0);
}

// The manual page's synopsis names the options of the usage line, in its
// order, and nothing more.
TEST(CliManual, TheSynopsisIsTheUsageLine) {
    std::ifstream manual(DERIVERIZ_CLI_MANUAL);
    ASSERT_TRUE(manual) << DERIVERIZ_CLI_MANUAL;
    std::string line;
    while (std::getline(manual, line) && line != ".SH SYNOPSIS") {
    }
    // The first form: its lines up to the first break.
    std::string synopsis;
    while (std::getline(manual, line) && line != ".br") {
        std::string words = line.substr(line.find(' ') + 1);
        std::string plain;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == '\\') continue;  // roff's escape of "-"
            if (words[i] == ' ' && line.starts_with(".RB")) continue;  // .RB joins its words
            plain += words[i];
        }
        synopsis += (synopsis.empty() ? "" : " ") + plain;
    }
    const CliOutcome usage = RunCli(fs::current_path(), {});
    const std::string prefix = "Usage: ";
    const auto at = usage.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << usage.err;
    EXPECT_EQ(synopsis, usage.err.substr(at + prefix.size(), usage.err.find('\n', at) - at - prefix.size()));
}

// Entries added while the working folder holds no template page that can
// be read: the run still succeeds and says so once, as a warning on
// standard error, or as the last line of a dry run's report. A page that
// fails for one issue only, and a run that adds nothing, say nothing.
TEST(CliTemplateNotice, IsToldOnceWhenNoPageCanBeCopied) {
    struct Case {
        const char* name;
        std::function<void(const Project&)> prepare;
        int listed;         // last issue the contents list (folders 19-21 exist)
        bool told;          // whether the notice is given
        bool unprivileged;  // run as nobody, for whom a mode of 0 means unreadable
        const char* notCopied = "";  // the issues told after the run as getting no page
    };
    const std::vector<Case> cases = {
        {"template present", [](const Project&) {}, 19, false, false},
        {"template missing", [](const Project& p) { fs::remove(p.work / "main.htm"); }, 19, true, false},
        {"a folder named main.htm",
         [](const Project& p) {
             fs::remove(p.work / "main.htm");
             fs::create_directory(p.work / "main.htm");
         },
         19, true, false},
        {"template unreadable",
         [](const Project& p) {
             ::chmod((p.work / "main.htm").c_str(), 0);
             // ... and that nobody can save the contents.
             ::chmod(p.project.c_str(), 0777);
             ::chmod(p.contents.c_str(), 0666);
         },
         19, true, true},
        {"a link to nothing",
         [](const Project& p) {
             fs::remove(p.work / "main.htm");
             fs::create_symlink(p.work / "gone.htm", p.work / "main.htm");
         },
         19, true, false},
        {"one frame folder missing", [](const Project& p) { fs::remove_all(p.project / "rizad21" / "rizad21" / "frame"); },
         19, false, false, "rizad21"},
        {"two issues without a frame folder",
         [](const Project& p) {
             fs::remove_all(p.project / "rizad20" / "rizad20" / "frame");
             fs::remove_all(p.project / "rizad21" / "rizad21" / "frame");
         },
         19, false, false, "rizad20, rizad21"},
        {"a frame folder that is a file",
         [](const Project& p) {
             fs::remove_all(p.project / "rizad20" / "rizad20" / "frame");
             WriteBytes(p.project / "rizad20" / "rizad20" / "frame", "not a folder");
         },
         19, false, false, "rizad20"},
        {"template missing, nothing new", [](const Project& p) { fs::remove(p.work / "main.htm"); }, 21, false, false},
        // One entry: the dry run reads the page all the same.
        {"template present, one new issue", [](const Project&) {}, 20, false, false},
        {"template missing, one new issue", [](const Project& p) { fs::remove(p.work / "main.htm"); }, 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Project p(fs::canonical(dir.path()));
        WriteBytes(p.contents, StandardContents(c.listed));
        c.prepare(p);
        CliFault fault;
        fault.unprivileged = c.unprivileged;
        const std::string looked = (p.work / "main.htm").string();
        const int added = 21 - c.listed;

        const CliOutcome dry = RunCli(p.work, {"--dry-run", p.project.string()}, fault);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(dry.err, "");
        const std::vector<std::string> report = SortedLines(dry.out);
        const std::string notice =
            "would copy no page: the working folder holds no readable main.htm (looked for " + looked + ")";
        EXPECT_EQ(std::count(report.begin(), report.end(), notice), c.told ? 1 : 0) << dry.out;
        if (c.told) {
            EXPECT_EQ(dry.out.substr(dry.out.size() - notice.size() - 1), notice + "\n");
        }
        // Folders 20 and 21, entry 20, group 21-30 and entry 21; folder 21,
        // group 21-30 and entry 21; or nothing.
        const std::size_t reported = added == 2 ? 5 : added == 1 ? 3 : 0;
        EXPECT_EQ(report.size(), reported + (c.told ? 1 : 0)) << dry.out;

        const CliOutcome r = RunCli(p.work, {p.project.string()}, fault);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(SortedLines(r.out).size(), static_cast<std::size_t>(added)) << r.out;
        const std::string notCopied = c.notCopied;
        EXPECT_EQ(r.err, c.told ? "deriveriz-cli: warning: no page was copied: the working folder holds no readable "
                                  "main.htm (looked for " + looked + ")\n"
                     : notCopied.empty()
                         ? ""
                         : "deriveriz-cli: warning: the page could not be copied into the frame folder of: " +
                               notCopied + "\n")
            << c.name;
        // The entries are added either way.
        EXPECT_NE(ReadBytes(p.contents).find("value=\"21\""), std::string::npos);
        EXPECT_EQ(fs::is_regular_file(p.PagePath(20)), !c.told && added == 2 && notCopied.find("rizad20") == std::string::npos);
        EXPECT_EQ(fs::is_regular_file(p.PagePath(21)), !c.told && added > 0 && notCopied.find("rizad21") == std::string::npos);
    }
}

// Where the page was looked for is said on the warning's one line, as the
// user would write it: a line break or a byte that is not UTF-8 in the
// working folder's name shown as a sign, no doubled separator at the root.
TEST(CliTemplateNotice, NamesWhereThePageWasLookedForOnOneLine) {
    struct Case {
        const char* name;
        std::string folder;  // the working folder, under the temporary one unless absolute
        std::string shown;   // where the page was looked for, as shown
    };
    const std::vector<Case> cases = {
        {"a line break in the name", "wo\nrk", "wo\xE2\x90\x8Ark"},         // U+240A
        {"a byte that is not UTF-8", "w\xFFork", "w\xEF\xBF\xBDork"},       // U+FFFD
        {"a carriage return and a tab", "w\r\tork", "w\xE2\x90\x8D\xE2\x90\x89ork"},
        {"the root folder", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Project p(fs::canonical(dir.path()));
        WriteBytes(p.contents, StandardContents(19));
        const bool root = c.folder == "/";
        if (root && fs::exists("/main.htm")) GTEST_SKIP() << "the root folder holds a main.htm";
        const fs::path work = root ? fs::path("/") : p.root / c.folder;
        if (!root) fs::create_directory(work);
        const std::string shown = root ? "/main.htm" : p.root.string() + "/" + c.shown + "/main.htm";
        const CliOutcome r = RunCli(work, {p.project.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "deriveriz-cli: warning: no page was copied: the working folder holds no readable main.htm "
                         "(looked for " + shown + ")\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

// A working folder removed under the running program has no main.htm to
// look for: the warning says that the folder could not be told instead.
TEST(CliTemplateNotice, AWorkingFolderThatIsGoneIsSaid) {
    TempDir dir;
    const Project p(fs::canonical(dir.path()));
    const fs::path gone = p.root / "gone";
    const fs::path out = p.root / "out";
    const fs::path err = p.root / "err";
    const std::string status = InChild([&] {
        fs::create_directory(gone);
        fs::current_path(gone);
        fs::remove(gone);
        const std::string command = std::string(DERIVERIZ_CLI) + " '" + p.project.string() + "' >'" + out.string() +
                                    "' 2>'" + err.string() + "'";
        const int result = std::system(command.c_str());
        return WIFEXITED(result) ? std::to_string(WEXITSTATUS(result)) : "signal";
    });
    EXPECT_EQ(status, "0") << ReadBytes(err);
    EXPECT_EQ(SortedLines(ReadBytes(out)), (std::vector<std::string>{"rizad20", "rizad21"}));
    EXPECT_EQ(ReadBytes(err), "deriveriz-cli: warning: no page was copied: the working folder could not be determined\n");
    EXPECT_NE(ReadBytes(p.contents).find("value=\"21\""), std::string::npos);
}

// Issues 1..12 listed, of which only 1 and 12 have their pages; the other
// ten lead nowhere, as do a page of the project folder and a second entry
// of issue 3 (both after issue 1).
void DeadEntriesProject(const Project& p) {
    std::string contents = StandardContents(12);
    const std::string afterFirst = "rizad1\\rizad1\\index.htm\">\r\n\t\t\t</OBJECT>\r\n";
    contents.insert(contents.find(afterFirst) + afterFirst.size(),
                    JoinCrLf({"\t\t<LI> <OBJECT type=\"text/sitemap\">", "\t\t\t<param name=\"Name\" value=\"About\">",
                              "\t\t\t<param name=\"Local\" value=\"about.htm#top\">", "\t\t\t</OBJECT>",
                              "\t\t<LI> <OBJECT type=\"text/sitemap\">", "\t\t\t<param name=\"Name\" value=\"3\">",
                              "\t\t\t<param name=\"Local\" value=\"rizad3/rizad3/index.htm\">", "\t\t\t</OBJECT>"}));
    WriteBytes(p.contents, contents);
    for (int n = 2; n <= 11; ++n) fs::remove_all(p.project / ("rizad" + std::to_string(n)));
    for (int n = 13; n <= 21; ++n) fs::remove_all(p.project / ("rizad" + std::to_string(n)));
}

std::string Page(int n) {
    const std::string r = "rizad" + std::to_string(n);
    return r + "\\" + r + "\\index.htm";
}

// A run tells the entries that lead to no page in one warning after its own
// output, the first ten by name and page, the rest counted, and files the
// new issue as it would without them; the exit status stays 0.
TEST(CliDeadEntries, AreToldOnceAfterTheRunAndChangeNothing) {
    TempDir dir;
    Project p(fs::canonical(dir.path()));
    DeadEntriesProject(p);
    MakeIssueFolder(p.project, 13);
    std::string warning = "deriveriz-cli: warning: 12 entries of the contents lead to no page: entry \"About\" "
                          "(about.htm#top), issue 3 (rizad3/rizad3/index.htm), ";
    for (int n = 2; n <= 9; ++n) warning += "issue " + std::to_string(n) + " (" + Page(n) + "), ";
    warning.resize(warning.size() - 2);
    warning += "; and 2 more; bring the pages back or remove the entries from the contents (deriveriz-cli --check "
               "lists them all)\n";
    const std::string before = ReadBytes(p.contents);

    CliFault oneFile;
    oneFile.errorIntoOutput = true;
    const CliOutcome dry = RunCli(p.work, {"--dry-run", p.project.string()}, oneFile);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "rizad13\nwould add entry 13 (rizad13\\rizad13\\index.htm)\n" + warning);
    EXPECT_EQ(ReadBytes(p.contents), before);

    // After the other warnings too.
    fs::remove(p.work / "main.htm");
    const CliOutcome r = RunCli(p.work, {p.project.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rizad13\n");
    EXPECT_EQ(r.err, "deriveriz-cli: warning: no page was copied: the working folder holds no readable main.htm "
                     "(looked for " + (p.work / "main.htm").string() + ")\n" + warning);
    std::string after = before;
    after.insert(after.rfind("\t</UL>\r\n</UL>"), JoinCrLf(EntryLines(13)));
    EXPECT_EQ(ReadBytes(p.contents), after);

    // One entry, one page named.
    WriteBytes(p.contents, StandardContents(2));
    for (int n : {12, 13}) fs::remove_all(p.project / ("rizad" + std::to_string(n)));
    const CliOutcome one = RunCli(p.work, {"--dry-run", p.project.string()});
    EXPECT_EQ(one.err, "deriveriz-cli: warning: 1 entry of the contents leads to no page: issue 2 (" + Page(2) +
                           "); bring the pages back or remove the entries from the contents\n");
}

// --check: one line for each entry that leads to no page, Name value, tab,
// Local value as written; 0 when there is none, 3 when there are some, 1
// when the contents file cannot be read. Nothing is written, copied or
// opened, and no folder is listed.
TEST(CliCheck, ListsTheEntriesThatLeadToNoPageAndWritesNothing) {
    TempDir dir;
    Project p(fs::canonical(dir.path()));
    DeadEntriesProject(p);
    MakeIssueFolder(p.project, 13);  // a new issue: --check files nothing
    const Tree before = Snapshot(p.root);
    const CliOutcome r = RunCli(p.work, {"--check", "--compile-is-no-folder-but-this-is", p.project.string()});
    EXPECT_EQ(r.status, 2);  // one folder only

    const CliOutcome check = RunCli(p.work, {"--check", p.project.string()});
    EXPECT_EQ(check.status, 3) << check.err;
    std::string lines = "About\tabout.htm#top\n3\trizad3/rizad3/index.htm\n";
    for (int n = 2; n <= 11; ++n) lines += std::to_string(n) + "\t" + Page(n) + "\n";
    EXPECT_EQ(check.out, lines);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(TreeDiff(before, Snapshot(p.root)), "");

    WriteBytes(p.project / "about.htm", "about");
    for (int n = 2; n <= 11; ++n) MakeIssueFolder(p.project, n);
    const Tree whole = Snapshot(p.root);
    const CliOutcome none = RunCli(p.work, {"--check", p.project.string()});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(TreeDiff(whole, Snapshot(p.root)), "");

    fs::remove(p.contents);
    const CliOutcome missing = RunCli(p.work, {"--check", p.project.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "deriveriz-cli: Cannot open file \"" + p.contents.string() + "\". No such file or directory\n");
}

// A page that could not be looked for (no right to its folder) is not told
// as missing: by the run as such, by --check as a line with its reason on
// standard error.
TEST(CliCheck, APageThatCannotBeLookedForIsToldAsSuch) {
    TempDir dir;
    Project p(fs::canonical(dir.path()));
    ::chmod(p.contents.c_str(), 0666);
    ::chmod(p.project.c_str(), 0777);
    for (int n = 20; n <= 21; ++n) fs::remove_all(p.project / ("rizad" + std::to_string(n)));
    ASSERT_EQ(::chmod((p.project / "rizad5").c_str(), 0), 0);
    CliFault nobody;
    nobody.unprivileged = true;
    const CliOutcome check = RunCli(p.work, {"--check", p.project.string()}, nobody);
    ::chmod((p.project / "rizad5").c_str(), 0755);
    if (::geteuid() != 0 && check.status == 0) GTEST_SKIP() << "this user may read every folder";
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(check.out, "5\t" + Page(5) + "\n");
    EXPECT_EQ(check.err, "deriveriz-cli: " + Page(5) +
                             " could not be looked for (no right to its folder, or its share is gone): make sure it "
                             "can be read, then check again\n");

    ASSERT_EQ(::chmod((p.project / "rizad5").c_str(), 0), 0);
    const CliOutcome run = RunCli(p.work, {p.project.string()}, nobody);
    ::chmod((p.project / "rizad5").c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "deriveriz-cli: warning: 1 entry of the contents leads to no page: issue 5 (" + Page(5) +
                           ": could not be looked for, no right to its folder or its share is gone); bring the pages "
                           "back or remove the entries from the contents\n");
}

}  // namespace
}  // namespace deriveriz::test
