#include <gtest/gtest.h>

#include <optional>

#include "support.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

LineList FromText(const std::string& text) {
    LineList list;
    list.LoadFromBytes(text, u"x");
    return list;
}

TEST(FindInsertPoint, IsTheLineBeforeTheLastClosingTag) {
    const std::vector<std::pair<std::vector<std::string>, long long>> cases = {
        {{"<UL>", "\t</UL>", "</UL>", "</BODY></HTML>"}, 1},
        {{"<UL>", "\t</UL>", "</UL></BODY></HTML>"}, 1},  // closing tags on the same line
        {{"<UL>", "\t</UL>", "</ul>"}, 0},                  // lower case does not count
        {{"</UL>", "x", "y"}, -1},                         // only the first line
        {{"a", "b"}, -1},
        {{}, -1},
    };
    for (const auto& [lines, expected] : cases) {
        EXPECT_EQ(FindInsertPoint(FromText(JoinCrLf(lines))), expected) << ::testing::PrintToString(lines);
    }
}

// The ends a contents file is found with, each as the lines from the last
// entry of the last group on; issue 18 is the last entry. `at` counts the
// lines from there (0: the last entry's "</OBJECT>").
struct EndCase {
    const char* name;
    std::vector<std::string> end;
    std::optional<BrokenEnd::Kind> kind;  // none: the entries go in front of the line before the last "</UL>"
    int at = 0;
    std::string shown;  // the line as the message shows it
};

const std::vector<EndCase>& EndCases() {
    using Kind = BrokenEnd::Kind;
    static const std::vector<EndCase> cases = {
        // As HTML Help Workshop writes it, and as hand-edited files have it.
        {"usual", {"\t\t\t</OBJECT>", "\t</UL>", "</UL>", "</BODY></HTML>"}, {}, 0, ""},
        {"outer line with the document's end", {"\t\t\t</OBJECT>", "\t</UL>", "</UL></BODY></HTML>"}, {}, 0, ""},
        {"group closed in lower case", {"\t\t\t</OBJECT>", "\t</ul>", "</UL>", "</BODY></HTML>"}, {}, 0, ""},
        {"spaces, mixed case, blanks after", {"      </object>  ", "    </Ul> ", "</UL>"}, {}, 0, ""},
        {"entry on one line", {"\t\t\t</OBJECT>", "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Index\"></OBJECT>",
                               "\t</UL>", "</UL>"}, {}, 0, ""},
        {"entry ended with </LI>", {"\t\t\t</OBJECT></LI>", "\t</UL>", "</UL>"}, {}, 0, ""},
        {"empty last group", {"\t\t</OBJECT>", "\t<UL>", "\t</UL>", "</UL>", "</BODY></HTML>"}, {}, 0, ""},
        // Broken by hand.
        {"outer closing line gone", {"\t\t\t</OBJECT>", "\t</UL>", "</BODY></HTML>"}, Kind::GroupNotClosed, 0,
         "\\t\\t\\t</OBJECT>"},
        {"group's closing line gone", {"\t\t\t</OBJECT>", "</UL>", "</BODY></HTML>"}, Kind::GroupNotClosed, 0,
         "\\t\\t\\t</OBJECT>"},
        {"both on one line", {"\t\t\t</OBJECT>", "\t</UL></UL>", "</BODY></HTML>"}, Kind::OnOneLine, 1,
         "\\t</UL></UL>"},
        {"both on one line with the document's end", {"\t\t\t</OBJECT>", "</UL></UL></BODY></HTML>"},
         Kind::OnOneLine, 1, "</UL></UL></BODY></HTML>"},
        {"both closing lines gone", {"\t\t\t</OBJECT>", "</BODY></HTML>"}, Kind::NothingClosed, 0,
         "\\t\\t\\t</OBJECT>"},
        {"outer list closed in lower case", {"\t\t\t</OBJECT>", "\t</UL>", "</ul>", "</BODY></HTML>"},
         Kind::LowerCase, 2, "</ul>"},
        {"both closed in lower case", {"\t\t\t</OBJECT>", "\t</ul>", "</ul>"}, Kind::LowerCase, 2, "</ul>"},
        {"a list closed once too often", {"\t\t\t</OBJECT>", "\t</UL>", "</UL>", "</UL>"}, Kind::Other, 2, "</UL>"},
        {"three closings on one line", {"\t\t\t</OBJECT>", "\t</UL></UL></UL>"}, Kind::Other, 1,
         "\\t</UL></UL></UL>"},
        {"two closings after the group's", {"\t\t\t</OBJECT>", "\t</UL>", "</UL></UL>"}, Kind::Other, 2,
         "</UL></UL>"},
        {"an entry not ended", {"\t\t<LI> <OBJECT type=\"text/sitemap\">", "\t</UL>", "</UL>"}, Kind::Other, 1,
         "\\t</UL>"},
        {"text after the group's closing tag", {"\t\t\t</OBJECT>", "\t</UL> x", "</UL>"}, Kind::Other, 1,
         "\\t</UL> x"},
    };
    return cases;
}

// The standard contents of issues 1 to 18 up to the last entry's end
// (left out), followed by the case's end.
std::vector<std::string> WithEnd(const EndCase& c) {
    std::vector<std::string> lines = ContentsLines(18);
    while (lines.back() != "\t\t\t</OBJECT>") lines.pop_back();
    lines.pop_back();
    lines.insert(lines.end(), c.end.begin(), c.end.end());
    return lines;
}

TEST(CheckInsertPoint, TellsTheEndsTheEntriesFitFromTheBrokenOnes) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = WithEnd(c);
        const long long first = static_cast<long long>(lines.size() - c.end.size()) + 1;  // 1-based
        // Kept as the code page's bytes, and as text (a file with a mark).
        for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
            SCOPED_TRACE(mark.empty() ? "bytes" : "text");
            const std::optional<BrokenEnd> found = CheckInsertPoint(FromText(mark + JoinCrLf(lines)));
            if (!c.kind) {
                EXPECT_EQ(found, std::nullopt) << U8(found ? BrokenEndMessage(*found) : u"");
                continue;
            }
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, (BrokenEnd{*c.kind, first + c.at, U16(c.shown)})) << U8(BrokenEndMessage(*found));
        }
    }
    // No "</UL>" anywhere (or on the first line only): the first insertion
    // refuses that with its index message.
    EXPECT_EQ(CheckInsertPoint(FromText(JoinCrLf({"<UL>", "\t\t\t</OBJECT>", "</ul>"}))), std::nullopt);
    EXPECT_EQ(CheckInsertPoint(FromText(JoinCrLf({"</UL>", "\t\t\t</OBJECT>"}))), std::nullopt);
    // The entries would go in front of the first line: nothing comes before
    // it to end an entry.
    using Kind = BrokenEnd::Kind;
    EXPECT_EQ(CheckInsertPoint(FromText(JoinCrLf({"\t\t\t</OBJECT>", "</UL>"}))),
              (BrokenEnd{Kind::GroupNotClosed, 1, u"\\t\\t\\t</OBJECT>"}));
    EXPECT_EQ(CheckInsertPoint(FromText(JoinCrLf({"\t</UL>", "</UL>"}))), (BrokenEnd{Kind::Other, 1, u"\\t</UL>"}));
}

TEST(CheckInsertPoint, TheMessageSaysWhichLineAndWhatToDoThere) {
    using Kind = BrokenEnd::Kind;
    const std::vector<std::pair<BrokenEnd, std::u16string>> cases = {
        {{Kind::GroupNotClosed, 121, u"\\t\\t\\t</OBJECT>"},
         u"line 121 (\"\\t\\t\\t</OBJECT>\") should be followed by the closing </UL> of the last group's list; add a "
         u"line \"\\t</UL>\" after it, then run again"},
        {{Kind::OnOneLine, 122, u"\\t</UL></UL>"},
         u"line 122 (\"\\t</UL></UL>\") closes the last group's list and the outer list on one line; put them on two "
         u"lines, \"\\t</UL>\" and then \"</UL>\", then run again"},
        {{Kind::NothingClosed, 117, u"\\t\\t\\t</OBJECT>"},
         u"no list is closed after the last entry, line 117 (\"\\t\\t\\t</OBJECT>\"); add the lines \"\\t</UL>\" and "
         u"\"</UL>\" after it, then run again"},
        {{Kind::LowerCase, 123, u"</ul>"},
         u"line 123 (\"</ul>\") closes the outer list in lower case, where the run looks for \"</UL>\"; write it "
         u"\"</UL>\", then run again"},
        {{Kind::Other, 122, u"</UL></UL>"},
         u"the new entries would go at line 122 (\"</UL></UL>\"), which is not the end of the last group's list; make "
         u"the last entry's \"</OBJECT>\" be followed by \"\\t</UL>\" and \"</UL>\", each on a line of its own, then "
         u"run again"},
    };
    for (const auto& [end, told] : cases)
        EXPECT_EQ(U8(BrokenEndMessage(end)), U8(u"The contents file does not end as expected: " + told));
}

TEST(CheckInsertPoint, ALongLineIsShownCutShort) {
    for (const std::size_t length : {std::size_t{100}, std::size_t{500}}) {
        for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
            SCOPED_TRACE(std::to_string(length) + (mark.empty() ? " bytes" : " text"));
            const std::string garbage = "\t</UL>" + std::string(length, 'x');
            const auto found =
                CheckInsertPoint(FromText(mark + JoinCrLf({"<UL>", "\t\t\t</OBJECT>", garbage, "</UL>"})));
            ASSERT_TRUE(found);
            EXPECT_EQ(found->line, 3);
            EXPECT_EQ(U8(found->text), "\\t</UL>" + std::string(54, 'x') + "…");
        }
    }
}

// Whole runs over each end, with issues 19 and 20 new: a broken end is
// refused before anything is written or copied, in a dry run and a real
// one; the others are written as the insertion rule writes them, in front
// of the line before the last line that holds "</UL>".
TEST(CheckInsertPoint, RunsRefuseEveryBrokenEndAndWriteTheOthersAsTheRuleDoes) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path project = root.path() / "project", work = root.path() / "work";
        fs::create_directories(work);
        WriteBytes(work / "main.htm", "template");
        MakeIssueFolder(project, 19);
        std::vector<std::string> lines = WithEnd(c);
        const std::string before = JoinCrLf(lines);
        const fs::path contents = project / "Table of Contents.hhc";
        WriteBytes(contents, before);
        // One new issue is refused as two are.
        {
            RecordingHost host(ToU16(project));
            ScopedCurrentFolder cwd(work);
            const std::optional<Failure> failure = DispatchFailure([&] { RunUpdate(host, RunMode::DryRun); });
            EXPECT_EQ(failure ? failure->cause : Cause::Other, c.kind ? Cause::BrokenEnd : Cause::Other);
        }
        MakeIssueFolder(project, 20);
        const auto pages = [&] {
            return fs::exists(project / "rizad19" / "rizad19" / "frame" / "main.htm") +
                   fs::exists(project / "rizad20" / "rizad20" / "frame" / "main.htm");
        };
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            RecordingHost host(ToU16(project));
            ScopedCurrentFolder cwd(work);
            const std::optional<Failure> failure = DispatchFailure([&] { RunUpdate(host, mode); });
            EXPECT_EQ(host.newFolders.size(), 2u);
            if (!c.kind) {
                EXPECT_FALSE(failure) << U8(failure->message);
                continue;
            }
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->cause, Cause::BrokenEnd);
            ASSERT_TRUE(failure->brokenEnd);
            EXPECT_EQ(failure->brokenEnd->kind, *c.kind);
            EXPECT_EQ(failure->message, BrokenEndMessage(*failure->brokenEnd));
            EXPECT_TRUE(ReadBytes(contents) == before) << ReadBytes(contents);
            EXPECT_EQ(pages(), 0);
        }
        if (c.kind) continue;
        std::size_t closing = lines.size();
        while (lines[--closing].find("</UL>") == std::string::npos) {
        }
        std::vector<std::string> blocks = EntryLines(19);
        for (const std::string& line : EntryLines(20)) blocks.push_back(line);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(closing - 1), blocks.begin(), blocks.end());
        EXPECT_TRUE(ReadBytes(contents) == JoinCrLf(lines)) << ReadBytes(contents);
        EXPECT_EQ(pages(), 2);
    }
}

class BlockHost : public RecordingHost {
public:
    BlockHost() : RecordingHost(u"/nonexistent-project") {}
};

// Runs the middle of an update over a contents text in memory whose last
// number is `last`, with the `count` next issues as new folders.
std::string AddIssues(const std::string& contents, int last, int count) {
    BlockHost host;
    UpdateRun run(host);
    run.ContentsLines = FromText(contents);
    for (int i = 1; i <= count; ++i) run.FolderNames.Add(u"rizad" + U16(std::to_string(last + i)));
    AddNewIssues(run);
    EXPECT_EQ(host.newFolders.size(), static_cast<std::size_t>(count));
    return run.ContentsLines.SaveToBytes();
}

std::string NameLine(const std::string& value) { return "\t\t\t<param name=\"Name\" value=\"" + value + "\">"; }

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const std::vector<std::string> kTail = {"\t</UL>", "</UL>", "</BODY></HTML>"};

TEST(ContentsInsertion, GroupsStartAfterEveryMultipleOfTen) {
    struct Case {
        int last;
        int count;
        std::vector<std::string> added;
    };
    const std::vector<Case> cases = {
        {18, 3, Concat({EntryLines(19), EntryLines(20), GroupLines(21, 30), EntryLines(21)})},
        {20, 2, Concat({GroupLines(21, 30), EntryLines(21), EntryLines(22)})},
        {9, 3, Concat({EntryLines(10), GroupLines(11, 20), EntryLines(11), EntryLines(12)})},
        {15, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        // The existing last group ends with one marker line; the blocks go
        // between it and the group's closing line.
        const std::vector<std::string> before = {"<UL>", NameLine(std::to_string(c.last)), "\t\t\t</OBJECT>"};
        const std::string result = AddIssues(JoinCrLf(Concat({before, kTail})), c.last, c.count);
        EXPECT_EQ(result, JoinCrLf(Concat({before, c.added, kTail})));
    }
}

TEST(ContentsInsertion, EmptyFirstGroupIsFollowedByANewOne) {
    // A group 1-10 with an empty inner list and no numbered entry: the rule
    // continues in the last group and does not look at group names.
    const std::vector<std::string> start = {"<UL>", "\t<LI> <OBJECT type=\"text/sitemap\">",
                                            "\t\t<param name=\"Name\" value=\"1-10\">", "\t\t</OBJECT>",
                                            "\t<UL>"};
    EXPECT_EQ(AddIssues(JoinCrLf(Concat({start, kTail})), 0, 1),
              JoinCrLf(Concat({start, GroupLines(1, 10), EntryLines(1), kTail})));
}

TEST(ContentsInsertion, NumbersFromBelowOneFollowTheSameRule) {
    // -1 written as hexadecimal (a "-" would make the line no entry): issue 0
    // goes into the last group, issue 1 opens group 1-10.
    const std::vector<std::string> start = {"<UL>", NameLine("$FFFFFFFF"), "\t\t\t</OBJECT>"};
    EXPECT_EQ(AddIssues(JoinCrLf(Concat({start, kTail})), -1, 3),
              JoinCrLf(Concat({start, EntryLines(0), GroupLines(1, 10), EntryLines(1), EntryLines(2), kTail})));
}

TEST(ContentsInsertion, NoInsertPointFailsBeforeAnyLineIsInserted) {
    const std::string text = JoinCrLf({"</UL>", "a"});
    BlockHost host;
    UpdateRun run(host);
    run.ContentsLines = FromText(text);
    run.LastNumber = 3;
    try {
        AddContentsEntry(run);
        FAIL() << "inserted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), u"List index out of bounds (-1)");
    }
    EXPECT_EQ(run.ContentsLines.SaveToBytes(), text);
}

}  // namespace
}  // namespace deriveriz::test
