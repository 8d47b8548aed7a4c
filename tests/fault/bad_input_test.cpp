// Bad and huge contents files through a whole run of deriveriz-cli: each is
// either refused with its message and left as it was, or rewritten to
// exactly the expected bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fault_support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t u : DecodeUtf8Lenient(utf8)) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

const std::string kUtf8Mark = "\xEF\xBB\xBF";

// Contents of issues 1..19 with `extra` lines put in front of the last
// group's closing line, as a stray entry would be.
std::vector<std::string> WithStray(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = ContentsLines(19);
    const auto close = std::find(lines.rbegin(), lines.rend(), "\t</UL>").base() - 1;
    // The lines end an entry, as every entry of a contents file ends.
    lines.insert(lines.insert(close, extra.begin(), extra.end()) + static_cast<std::ptrdiff_t>(extra.size()),
                 "\t\t\t</OBJECT>");
    return lines;
}

std::vector<std::string> Plus(std::vector<std::string> lines, const std::vector<std::string>& blocks) {
    const auto close = std::find(lines.rbegin(), lines.rend(), "\t</UL>").base() - 1;
    lines.insert(close, blocks.begin(), blocks.end());
    return lines;
}

std::string NameLine(const std::string& value) { return "\t\t\t<param name=\"Name\" value=\"" + value + "\">"; }

// Lines joined with CR LF, LF, CR in turn, and LF CR (two breaks, so an
// empty line) after line `lfcrAfter`; no break after the last line.
std::string MixedBreaks(const std::vector<std::string>& lines, std::size_t lfcrAfter) {
    static const char* const breaks[] = {"\r\n", "\n", "\r"};
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 == lines.size()) break;
        out += i == lfcrAfter ? "\n\r" : breaks[i % 3];
    }
    return out;
}

// The bytes are made only when the case runs (some are tens of megabytes).
using Bytes = std::function<std::string()>;

struct InputCase {
    std::string name;
    Bytes contents;
    std::vector<int> folders;                // issue folders in the project
    int status;
    std::string error;                       // {contents} stands for its path
    Bytes after;                             // none: left as it was
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> WithComment() {
    std::vector<std::string> lines = ContentsLines(19);
    lines.insert(lines.begin() + 2, "<!-- Журнал №20 \xF0\x9F\x93\x96 -->");
    return lines;
}

std::vector<std::string> WithNul() {
    std::vector<std::string> lines = ContentsLines(19);
    lines[3] += std::string("\0", 1);
    return lines;
}

std::vector<std::string> WithLongLine() {
    std::vector<std::string> lines = ContentsLines(19);
    lines.insert(lines.begin() + 2, "<!-- " + std::string(8 << 20, 'x') + "\xC6\xF3\xF0\xED\xE0\xEB -->");
    return lines;
}

std::vector<std::string> WithLongLastLine() {
    std::vector<std::string> lines = ContentsLines(19);
    lines.back() += std::string(4 << 20, ' ');
    return lines;
}

std::string WithoutLastBreak(std::string text) {
    text.resize(text.size() - 2);
    return text;
}

// A stray entry with this Name value; the run then adds entry `next` for
// the issue folder of that number.
InputCase StrayValue(std::string name, const std::string& value, int next) {
    return {std::move(name), [=] { return JoinCrLf(WithStray({NameLine(value)})); }, {next}, 0, "",
            [=] { return JoinCrLf(Plus(WithStray({NameLine(value)}), EntryLines(next))); }};
}

std::vector<InputCase> Cases() {
    const std::string refusedUtf8 =
        "deriveriz-cli: Cannot read file \"{contents}\". It is marked as UTF-8 but holds bytes that are not UTF-8\n";
    const std::string refusedNul = "deriveriz-cli: Cannot read file \"{contents}\". It holds a NUL character\n";
    const std::string pastTheLimit = "deriveriz-cli: Cannot add issue 2147483648: issue numbers end at 2147483647\n";
    const std::string v254 = std::string(252, '0') + "25", v255 = std::string(254, '0') + "7";
    const std::string v256 = std::string(255, '0') + "7";

    return {
        {"Utf8MarkThenBadBytes",
         [] {
             auto lines = WithComment();
             lines[lines.size() - 4] += "\xC3\x28";  // a lead byte without its continuation, near the end
             return kUtf8Mark + JoinCrLf(lines);
         },
         {20}, 1, refusedUtf8, nullptr},
        {"Utf8MarkCutSequenceAtTheEnd", [] { return kUtf8Mark + StandardContents(19) + "\xE2\x82"; }, {20}, 1,
         refusedUtf8, nullptr},
        {"NulInAnsi", [] { return JoinCrLf(WithNul()); }, {20}, 1, refusedNul, nullptr},
        {"NulInUtf8", [] { return kUtf8Mark + JoinCrLf(WithNul()); }, {20}, 1, refusedNul, nullptr},
        {"NulInUtf16", [] { return Utf16(JoinCrLf(WithNul()), false); }, {20}, 1, refusedNul, nullptr},
        {"Utf8WithMark", [] { return kUtf8Mark + JoinCrLf(WithComment()); }, {20}, 0, "",
         [] { return kUtf8Mark + JoinCrLf(Plus(WithComment(), EntryLines(20))); }},
        {"Utf16LittleEndianOddFinalByte", [] { return Utf16(StandardContents(19), false) + "\x41"; }, {20}, 0, "",
         [] { return Utf16(JoinCrLf(ContentsAfterRun(19, 1)), false); }},
        {"Utf16BigEndian", [] { return Utf16(JoinCrLf(WithComment()), true); }, {20}, 0, "",
         [] { return Utf16(JoinCrLf(Plus(WithComment(), EntryLines(20))), true); }},
        {"EveryLineBreak", [] { return MixedBreaks(ContentsLines(19), 5); }, {20}, 0, "",
         [] {
             auto lines = Plus(ContentsLines(19), EntryLines(20));
             lines.insert(lines.begin() + 6, "");  // the LF CR after line 5 ends an empty line
             return JoinCrLf(lines);
         }},
        {"EightMegabyteLine", [] { return JoinCrLf(WithLongLine()); }, {20}, 0, "",
         [] { return JoinCrLf(Plus(WithLongLine(), EntryLines(20))); }},
        {"FourMegabyteLastLineWithoutBreak", [] { return WithoutLastBreak(JoinCrLf(WithLongLastLine())); }, {20}, 0,
         "", [] { return JoinCrLf(Plus(WithLongLastLine(), EntryLines(20))); }},
        // 222222 issues take just over a million lines (about 37 MB).
        {"MillionLines", [] { return StandardContents(222222); }, {20, 222223}, 0, "",
         [] { return JoinCrLf(ContentsAfterRun(222222, 1)); }},
        // A value of 254 characters is read whole; from 255 on it reads as
        // empty, so the last number stays 19.
        StrayValue("NameValueOf254Characters", v254, 26),
        StrayValue("NameValueOf255Characters", v255, 20),
        StrayValue("NameValueOf256Characters", v256, 20),
        StrayValue("LastNumberJustBelowTheLimit", "2147483646", 2147483647),
        {"NumbersPastTheLimit", [] { return JoinCrLf(WithStray({NameLine("2147483646")})); }, {20, 21}, 1,
         pastTheLimit, nullptr},
        {"HexMaximumThenOneMore", [] { return JoinCrLf(WithStray({NameLine("$7FFFFFFF")})); }, {20}, 1,
         pastTheLimit, nullptr},
        // A line holding "-" is never an entry: a negative decimal value is
        // skipped; the lowest number comes only in hexadecimal.
        StrayValue("NegativeDecimalIsSkipped", "-2147483648", 20),
        // No folder name continues a negative number: the run is refused.
        // Every issue after the last one up to rizad20 is missing: the first
        // ten are named, the rest counted.
        {"LowestNumberInHexadecimal", [] { return JoinCrLf(WithStray({NameLine("$80000000")})); }, {20}, 1,
         [] {
             std::string said = "deriveriz-cli: The new folders are not the next issues after issue -2147483648: ";
             for (long long n = -2147483647; n < -2147483637; ++n)
                 said += "rizad" + std::to_string(n) + " is missing (\"rizad20\" was found): copy issue " +
                         std::to_string(n) + " into the project folder; ";
             return said + "and 2147483657 more\n";
         }(),
         nullptr},
        StrayValue("HexAllOnesIsMinusOne", "$FFFFFFFF", 0),
        {"EmptyFileWithNewFolder", [] { return std::string(); }, {1}, 1,
         "deriveriz-cli: List index out of bounds (-1)\n", nullptr},
        {"EmptyFileStaysEmpty", [] { return std::string(); }, {}, 0, "", [] { return std::string(); }},
        {"Utf16MarkAloneStaysAMark", [] { return std::string("\xFF\xFE"); }, {}, 0, "",
         [] { return std::string("\xFF\xFE"); }},
    };
}

class BadInputRun : public ::testing::TestWithParam<InputCase> {};

TEST_P(BadInputRun, IsRefusedUnchangedOrRewrittenExactly) {
    const InputCase& c = GetParam();
    TempDir dir;
    const fs::path project = dir.path() / "project", work = dir.path() / "work";
    const fs::path contents = project / "Table of Contents.hhc";
    fs::create_directories(project);
    fs::create_directories(work);
    WriteBytes(work / "main.htm", "page");
    const std::string input = c.contents();
    WriteBytes(contents, input);
    for (int n : c.folders) MakeIssueFolder(project, n);

    const CliOutcome r = RunCli(work, {project.string()});

    EXPECT_EQ(r.status, c.status) << r.err;
    std::string error = c.error;
    if (const auto at = error.find("{contents}"); at != std::string::npos) error.replace(at, 10, contents.string());
    // The entries of these files point at pages that no folder here holds
    // (only the new issues have folders): the run's warning about them
    // follows its own output, and is left out here.
    std::string said = r.err;
    if (const auto at = said.find("deriveriz-cli: warning: "); at != std::string::npos &&
        said.find(" to no page: issue 1 (rizad1\\rizad1\\index.htm)", at) != std::string::npos)
        said.erase(at, said.find('\n', at) + 1 - at);
    EXPECT_EQ(said, error);
    const std::string bytes = ReadBytes(contents);
    const std::string expected = c.after ? c.after() : input;
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected) << "the contents file differs from what was expected";
    EXPECT_EQ(SaveLeftovers(project), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace deriveriz::test
