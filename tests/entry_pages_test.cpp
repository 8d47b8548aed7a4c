// The pages the entries of a contents file lead to: every run looks for the
// page of every entry it read and tells those that lead nowhere, changing
// nothing about them. Built for Linux and for Windows alike.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "entry_pages.h"
#include "project_fixture.h"
#include "support.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

struct Entry {
    std::string name;   // UTF-8
    std::string local;  // as written in the file
};

std::vector<std::string> ObjectLines(const Entry& e) {
    return {"\t\t<LI> <OBJECT type=\"text/sitemap\">", "\t\t\t<param name=\"Name\" value=\"" + e.name + "\">",
            "\t\t\t<param name=\"Local\" value=\"" + e.local + "\">", "\t\t\t</OBJECT>"};
}

// A contents file of one group holding the entries, in the usual shape.
std::vector<std::string> ContentsOf(const std::vector<Entry>& entries) {
    std::vector<std::string> lines = {"<HTML>", "<BODY>", "<UL>", "\t<LI> <OBJECT type=\"text/sitemap\">",
                                      "\t\t<param name=\"Name\" value=\"1-10\">", "\t\t</OBJECT>", "\t<UL>"};
    for (const Entry& e : entries)
        for (std::string& line : ObjectLines(e)) lines.push_back(std::move(line));
    for (const char* line : {"\t</UL>", "</UL>", "</BODY></HTML>"}) lines.push_back(line);
    return lines;
}

// rizadN\rizadN\index.htm, the Local value of issue N.
std::string Page(int n) {
    const std::string r = "rizad" + std::to_string(n);
    return r + "\\" + r + "\\index.htm";
}
Entry Issue(int n) { return {std::to_string(n), Page(n)}; }

struct Told {
    std::string name;
    std::string local;
    bool cannotLook = false;
    friend bool operator==(const Told&, const Told&) = default;
};
void PrintTo(const Told& t, std::ostream* os) {
    *os << t.name << " -> " << t.local << (t.cannotLook ? " (could not be looked for)" : "");
}

std::vector<Told> Named(const DeadEntries& dead) {
    std::vector<Told> told;
    for (const DeadEntry& e : dead.named) told.push_back({U8(e.name), U8(e.local), e.cannotLook});
    return told;
}

class EntryPagesTest : public ProjectFixture {
protected:
    // The run's outcome; a failure fails the test.
    RunOutcome Run(RunMode mode) {
        RecordingHost host(ToU16(project()));
        const ScopedCurrentFolder cwd(work());
        try {
            return RunUpdate(host, mode);
        } catch (const Error& e) {
            ADD_FAILURE() << U8(e.message());
            return {};
        }
    }
};

// One case of the table: entries, what is on disk besides the contents
// file, and the entries told (in file order).
struct PageCase {
    const char* name;
    std::vector<Entry> entries;
    std::function<bool(const fs::path& project)> arrange;  // false: cannot be made on this system
    std::vector<Told> told;
};

TEST_F(EntryPagesTest, EveryRunTellsTheEntriesThatLeadToNoPageAndFilesTheNewIssuesAsBefore) {
    const auto whole = [](const fs::path& p, int n) { MakeIssueFolder(p, n); };
    // The numbers kept by value: a copied initializer_list would point at
    // an array that ends with the row that gave it.
    const auto issues = [&](std::initializer_list<int> given) {
        return [whole, numbers = std::vector<int>(given)](const fs::path& p) {
            for (int n : numbers) whole(p, n);
            return true;
        };
    };
    const std::string r7 = "rizad7";
    // Issue 7's start page a link to page.htm beside it, which is there or not.
    const auto linkedPage = [&](bool there) {
        return [=](const fs::path& p) {
            fs::create_directories(p / r7 / r7);
            if (there) WriteBytes(p / r7 / r7 / "page.htm", "issue");
            std::error_code failed;
            fs::create_symlink(p / r7 / r7 / "page.htm", p / r7 / r7 / "index.htm", failed);
            return !failed;
        };
    };
    const std::vector<PageCase> cases = {
        {"every page there", {Issue(1), Issue(2)}, issues({1, 2}), {}},
        {"a folder gone", {Issue(1), Issue(2), Issue(3)}, issues({1, 3}), {{"2", Page(2)}}},
        {"a page gone",
         {Issue(1), Issue(7)},
         [&](const fs::path& p) {
             whole(p, 1);
             whole(p, 7);
             fs::remove(p / r7 / r7 / "index.htm");
             return true;
         },
         {{"7", Page(7)}}},
        {"a page that is a folder",
         {Issue(7)},
         [&](const fs::path& p) {
             fs::create_directories(p / r7 / r7 / "index.htm");
             return true;
         },
         {{"7", Page(7)}}},
        {"a link to nothing", {Issue(7)}, linkedPage(false), {{"7", Page(7)}}},
        {"a link to the page", {Issue(7)}, linkedPage(true), {}},
        {"separators of either kind, doubled or leading",
         {{"1", "rizad1/rizad1/index.htm"}, {"2", "\\rizad2\\\\rizad2/index.htm"}, {"3", "rizad3/rizad3/gone.htm"}},
         issues({1, 2, 3}),
         {{"3", "rizad3/rizad3/gone.htm"}}},
        {"an anchor",
         {{"1", Page(1) + "#part2"}, {"2", Page(2) + "#top"}},
         issues({1}),
         {{"2", Page(2) + "#top"}}},
        {"every kind not looked at",
         {{"1", "http://example.org/rizad1.htm"},
          {"2", "https://example.org/"},
          {"3", "mailto:editor@example.org"},
          {"4", "mk:@MSITStore:other.chm::/page.htm"},
          {"5", "ms-its:other.chm::/page.htm"},
          {"6", "its:other.chm::/page.htm"},
          {"7", "other.chm::/page.htm"},
          {"8", "C:\\elsewhere\\page.htm"},
          {"9", ""},
          {"10", "#top"}},
         issues({}),
         {}},
        {"a page of the project folder itself, not an issue's",
         {{"Foreword", "about.htm"}, {"Authors", "authors.htm"}, Issue(1)},
         [&](const fs::path& p) {
             WriteBytes(p / "about.htm", "about");
             whole(p, 1);
             return true;
         },
         {{"Authors", "authors.htm"}}},
        {"duplicates of one page, each told", {Issue(1), Issue(2), Issue(2)}, issues({1}),
         {{"2", Page(2)}, {"2", Page(2)}}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(project())) fs::remove_all(entry.path());
        if (!c.arrange(project())) {
            std::cout << "left out here, as this system cannot make it: " << c.name << "\n";
            continue;
        }
        const std::vector<std::string> lines = ContentsOf(c.entries);
        WriteBytes(contents(), JoinCrLf(lines));
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            const RunOutcome outcome = Run(mode);
            EXPECT_EQ(Named(outcome.deadEntries), c.told);
            EXPECT_EQ(outcome.deadEntries.missing, static_cast<long long>(c.told.size()));
            EXPECT_EQ(outcome.deadEntries.cannotLook, 0);
            // Told, never mended.
            EXPECT_EQ(ReadBytes(contents()), JoinCrLf(lines));
        }
    }
}

// Where the file system tells "Rizad7" from "rizad7", the help compiler does
// too: an entry spelled otherwise than its folder leads to no page there.
// Where it does not (Windows), the page is found.
TEST_F(EntryPagesTest, ASpellingOtherThanTheFoldersIsToldWhereCaseCounts) {
    fs::create_directories(project() / "Rizad7" / "rizad7");
    WriteBytes(project() / "Rizad7" / "rizad7" / "index.htm", "issue");
    fs::create_directories(project() / "rizad8" / "RIZAD8");
    WriteBytes(project() / "rizad8" / "RIZAD8" / "index.htm", "issue");
    fs::create_directories(project() / "rizad9" / "rizad9");
    WriteBytes(project() / "rizad9" / "rizad9" / "Index.htm", "issue");
    WriteBytes(contents(), JoinCrLf(ContentsOf({Issue(7), Issue(8), Issue(9)})));
    const RunOutcome outcome = Run(RunMode::DryRun);
    if (CaseSensitive()) {
        EXPECT_EQ(Named(outcome.deadEntries), (std::vector<Told>{{"7", Page(7)}, {"8", Page(8)}, {"9", Page(9)}}));
    } else {
        EXPECT_EQ(Named(outcome.deadEntries), std::vector<Told>{});
    }
}

// A new issue is filed byte for byte as it would be without the dead
// entries, and the new entry is not among those told. Ten are named, the
// rest counted.
TEST_F(EntryPagesTest, ANewIssueIsFiledAsBeforeAndTheDeadAreCountedPastTen) {
    std::vector<Entry> entries;
    for (int n = 1; n <= 13; ++n) entries.push_back(Issue(n));
    MakeIssueFolder(project(), 1);
    MakeIssueFolder(project(), 14);
    const std::vector<std::string> lines = ContentsOf(entries);
    WriteBytes(contents(), JoinCrLf(lines));
    std::vector<std::string> after = lines;
    const auto close = after.end() - 3;  // the last group's "\t</UL>"
    std::vector<std::string> added = EntryLines(14);
    after.insert(close, added.begin(), added.end());

    const RunOutcome dry = Run(RunMode::DryRun);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(lines));
    const RunOutcome real = Run(RunMode::Update);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(after));
    for (const RunOutcome* outcome : {&dry, &real}) {
        EXPECT_EQ(outcome->added, 1);
        EXPECT_EQ(outcome->deadEntries.missing, 12);
        std::vector<Told> first;
        for (int n = 2; n <= 11; ++n) first.push_back({std::to_string(n), Page(n)});
        EXPECT_EQ(Named(outcome->deadEntries), first);
    }
    // The entry just filed leads to its page: the next run tells the same.
    EXPECT_EQ(Run(RunMode::DryRun).deadEntries.missing, 12);
}

// The entries of a file as the run reads them: objects on one line or
// several, tags in any case, an object left open, a group item, values in
// the code page's bytes and in UTF-16.
TEST(ContentsEntries, AreTheObjectsWithALocalValue) {
    const std::string kForeword = "\xCF\xF0\xE5\xE4\xE8\xF1\xEB\xEE\xE2\xE8\xE5", kPage = "\xEE.htm";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> entries;  // Name, Local (UTF-8)
    };
    const std::vector<Case> cases = {
        {"the usual shape", JoinCrLf(ContentsOf({Issue(1), Issue(2)})), {{"1", Page(1)}, {"2", Page(2)}}},
        {"one object on one line, another in lower case",
         JoinCrLf({"<UL><LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"5\"><param name=\"Local\" "
                   "value=\"a.htm\"></OBJECT>",
                   "<li><object type=\"text/sitemap\">", "<param name=\"Local\" value=\"b.htm\">",
                   "<param name=\"Name\" value=\"6\">", "</object></UL>"}),
         {{"5", "a.htm"}, {"6", "b.htm"}}},
        {"an object left open ends where the next begins",
         JoinCrLf({"<OBJECT>", "<param name=\"Name\" value=\"1\">", "<param name=\"Local\" value=\"a.htm\">",
                   "<OBJECT>", "<param name=\"Name\" value=\"2\">", "</OBJECT>", "<OBJECT>",
                   "<param name=\"Local\" value=\"c.htm\">"}),
         {{"1", "a.htm"}, {"", "c.htm"}}},
        {"a short tag at the end of a line is no object's end",
         JoinCrLf({"<OBJECT>", "<param name=\"Name\" value=\"1\"><br>", "<param name=\"Local\" value=\"a.htm\"><",
                   "</OBJECT>"}),
         {{"1", "a.htm"}}},
        {"a Local value without its closing quote is none",
         JoinCrLf({"<OBJECT>", "<param name=\"Name\" value=\"1\">", "<param name=\"Local\" value=\"a.htm>",
                   "</OBJECT>"}),
         {}},
        // "Предисловие" and "о.htm" in Windows-1251; each value decoded alone,
        // as the system's code page decodes it.
        {"Cyrillic in the code page",
         JoinCrLf({"<OBJECT>", "<param name=\"Name\" value=\"" + kForeword + "\">",
                   "<param name=\"Local\" value=\"" + kPage + "\">", "</OBJECT>"}),
         {{U8(platform::AnsiToUtf16(kForeword)), U8(platform::AnsiToUtf16(kPage))}}},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF" + JoinCrLf({"<OBJECT>", "<param name=\"Name\" value=\"Об авторах\">",
                                    "<param name=\"Local\" value=\"авторы.htm\">", "</OBJECT>"}),
         {{"Об авторах", "авторы.htm"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineList lines;
        lines.LoadFromBytes(c.bytes, u"test.hhc");
        std::vector<std::pair<std::string, std::string>> read;
        ForEachContentsEntry(lines, [&](const ContentsEntry& e) { read.emplace_back(U8(e.name), U8(e.local)); });
        EXPECT_EQ(read, c.entries);
    }
}

TEST(ContentsEntries, ThePageBelowTheProjectFolder) {
    using Names = std::optional<std::vector<std::u16string>>;
    const std::vector<std::pair<std::u16string, Names>> cases = {
        {u"rizad7\\rizad7\\index.htm", Names({u"rizad7", u"rizad7", u"index.htm"})},
        {u"rizad7/rizad7/index.htm#top", Names({u"rizad7", u"rizad7", u"index.htm"})},
        {u"\\\\a//b\\", Names({u"a", u"b"})},
        {u"page.htm#a#b", Names({u"page.htm"})},
        {u"dir\\x:y.htm", Names({u"dir", u"x:y.htm"})},
        {u"http://example.org/a.htm", std::nullopt},
        {u"C:\\a.htm", std::nullopt},
        {u"mk:@MSITStore:x.chm::/a.htm", std::nullopt},
        {u"x.chm::/a.htm", std::nullopt},
        {u"", std::nullopt},
        {u"#top", std::nullopt},
        {u"\\/", std::nullopt},
    };
    for (const auto& [local, names] : cases) EXPECT_EQ(PageBelowProject(local), names) << U8(local);
}

// One look per distinct page, whichever separators and anchor its entries
// write; a page that could not be looked for is told as such.
TEST(DeadEntries, OneLookForEachPageAndCannotLookToldAsSuch) {
    LineList lines;
    lines.LoadFromBytes(JoinCrLf(ContentsOf({Issue(1), {"1b", "rizad1/rizad1/index.htm#x"}, Issue(2), Issue(3),
                                             Issue(2), {"web", "http://example.org/"}})),
                        u"test.hhc");
    std::map<std::u16string, int> looks;
    std::vector<Told> told;
    int before = 0;
    const std::size_t count = FindDeadEntries(
        lines,
        [&](std::span<const std::u16string> below) {
            std::u16string key;
            for (const auto& name : below) key += name + u"|";
            ++looks[key];
            if (below[0] == u"rizad2") return platform::PageLook::Missing;
            if (below[0] == u"rizad3") return platform::PageLook::CannotLook;
            return platform::PageLook::There;
        },
        [&](const ContentsEntry& e, bool cannotLook) { told.push_back({U8(e.name), U8(e.local), cannotLook}); },
        [&] { ++before; });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(before, 3);
    EXPECT_EQ(looks, (std::map<std::u16string, int>{{u"rizad1|rizad1|index.htm|", 1},
                                                    {u"rizad2|rizad2|index.htm|", 1},
                                                    {u"rizad3|rizad3|index.htm|", 1}}));
    EXPECT_EQ(told, (std::vector<Told>{{"2", Page(2)}, {"3", Page(3), true}, {"2", Page(2)}}));

    DeadEntries dead;
    for (int i = 0; i < 12; ++i) dead.Add({u"n", u"p"}, i % 4 == 0);
    EXPECT_EQ(dead.missing, 9);
    EXPECT_EQ(dead.cannotLook, 3);
    EXPECT_EQ(dead.named.size(), kDeadEntriesNamed);
}

}  // namespace
}  // namespace deriveriz::test
