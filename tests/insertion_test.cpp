#include <gtest/gtest.h>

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
        const std::vector<std::string> before = {"<UL>", NameLine(std::to_string(c.last))};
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
    const std::vector<std::string> start = {"<UL>", NameLine("$FFFFFFFF")};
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
