#include <gtest/gtest.h>

#include "line_list.h"
#include "platform.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

struct RoundTrip {
    const char* name;
    std::string input;
    std::vector<std::u16string> lines;
    TextEncoding encoding;
    std::string saved;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// The system's ANSI code page, as far as these tests tell them apart:
// Windows-1251 (always so on POSIX), 932 (Japanese) or UTF-8; 0 for others.
int AnsiCodePage() {
    const std::string zhe = platform::Utf16ToAnsi(u"\u0416");
    return zhe == "\xC6" ? 1251 : zhe == "\x84\x47" ? 932 : zhe == "\xD0\x96" ? 65001 : 0;
}

// Lines saved with CR LF, each decoded whole in the code page.
std::vector<std::u16string> EachLineDecoded(std::string_view saved) {
    std::vector<std::u16string> lines;
    for (std::size_t end; (end = saved.find("\r\n")) != std::string_view::npos; saved.remove_prefix(end + 2))
        lines.push_back(platform::AnsiToUtf16(saved.substr(0, end)));
    return lines;
}

class LineListRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LineListRoundTrip, LoadsLinesAndSavesWithCrLfInItsOwnEncoding) {
    const RoundTrip& c = GetParam();
    LineList list;
    list.LoadFromBytes(c.input, u"x.hhc");
    // The lines are written for Windows-1251; another code page reads the
    // same bytes as it decodes each line, and writes them back the same.
    const bool otherCodePage = c.encoding == TextEncoding::Ansi && AnsiCodePage() != 1251;
    EXPECT_EQ(list.Lines(), otherCodePage ? EachLineDecoded(c.saved) : c.lines);
    EXPECT_EQ(list.Encoding(), c.encoding);
    EXPECT_EQ(list.SaveToBytes(), c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, LineListRoundTrip,
    ::testing::Values(
        RoundTrip{"AnsiLf", "a\nb", {u"a", u"b"}, TextEncoding::Ansi, "a\r\nb\r\n"},
        RoundTrip{"EveryBreak", "a\r\nb\rc\n\rd\r\n\r\n", {u"a", u"b", u"c", u"", u"d", u""},
                  TextEncoding::Ansi, "a\r\nb\r\nc\r\n\r\nd\r\n\r\n"},
        RoundTrip{"AnsiCyrillic", "\xC6\xF3\xF0\xED\xE0\xEB \xB9" "1\r\n", {u"Журнал №1"},
                  TextEncoding::Ansi, "\xC6\xF3\xF0\xED\xE0\xEB \xB9" "1\r\n"},
        RoundTrip{"Utf8WithMark", "\xEF\xBB\xBF\xD0\x96\xF0\x9F\x93\x96\n", {u"Ж\U0001F4D6"},
                  TextEncoding::Utf8, "\xEF\xBB\xBF\xD0\x96\xF0\x9F\x93\x96\r\n"},
        // Without a mark UTF-8 is read as ANSI, byte for byte, and survives.
        RoundTrip{"Utf8WithoutMark", "\xD0\x96\r\n", {u"\u0420\u2013"}, TextEncoding::Ansi,
                  "\xD0\x96\r\n"},
        RoundTrip{"Utf16LE", std::string("\xFF\xFE" "a\0\x16\x04\n\0b\0", 10), {u"a\u0416", u"b"},
                  TextEncoding::Utf16LE, std::string("\xFF\xFE" "a\0\x16\x04\r\0\n\0b\0\r\0\n\0", 16)},
        RoundTrip{"Utf16BE", std::string("\xFE\xFF\0a\x04\x16\0\r\0\n", 10), {u"a\u0416"},
                  TextEncoding::Utf16BE, std::string("\xFE\xFF\0a\x04\x16\0\r\0\n", 10)},
        RoundTrip{"Utf16OddFinalByteDropped", std::string("\xFF\xFE" "a\0b", 5), {u"a"},
                  TextEncoding::Utf16LE, std::string("\xFF\xFE" "a\0\r\0\n\0", 8)},
        RoundTrip{"Utf16UnpairedSurrogateKept", std::string("\xFF\xFE\x00\xD8", 4), {u"\xD800"},
                  TextEncoding::Utf16LE, std::string("\xFF\xFE\x00\xD8\r\0\n\0", 8)},
        RoundTrip{"Empty", "", {}, TextEncoding::Ansi, ""},
        RoundTrip{"MarkAlone", "\xFE\xFF", {}, TextEncoding::Utf16BE, "\xFE\xFF"},
        RoundTrip{"Utf8MarkAlone", "\xEF\xBB\xBF", {}, TextEncoding::Utf8, "\xEF\xBB\xBF"}),
    [](const auto& info) { return info.param.name; });

TEST(LineList, EveryAnsiByteSurvivesLoadAndSave) {
    std::string input;
    for (int b = 1; b < 256; ++b) {
        if (b == '\r' || b == '\n') continue;
        input.push_back(static_cast<char>(b));
        if (b % 16 == 0) input += "\r\n";
    }
    input += "\r\n";
    LineList list;
    list.LoadFromBytes(input, u"x");
    EXPECT_EQ(list.SaveToBytes(), input);
    EXPECT_EQ(list.Get(0).size(), 14u);  // bytes 1..16 less CR and LF, one character each
}

TEST(LineList, AnsiBreaksAndHighBytesAreFoundAtEveryOffset) {
    // Plain ASCII is read several bytes at a time: whatever stops that, at
    // any place in such a run, must still be seen.
    struct Stop {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> between;  // lines it makes of "a…" and "…b"
    };
    const std::u16string cyrillic = platform::AnsiToUtf16("\xC6");
    const Stop stops[] = {
        {"CR LF", "\r\n", {u"", u""}},
        {"CR", "\r", {u"", u""}},
        {"LF", "\n", {u"", u""}},
        {"LF CR", "\n\r", {u"", u"", u""}},
        {"control", "\x0D\x0C", {u"", u"\x0C"}},
        {"below CR", "\x0B", {u"\x0B"}},
        {"tab", "\t", {u"\t"}},
        {"DEL", "\x7F", {u"\x7F"}},
        {"high byte", "\xC6", {cyrillic}},
    };
    for (const Stop& stop : stops) {
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(std::string(stop.name) + " at " + std::to_string(at));
            const std::string bytes = std::string(at, 'a') + stop.bytes + std::string(19 - at, 'b');
            std::vector<std::u16string> expected = stop.between;
            expected.front() = std::u16string(at, u'a') + expected.front();
            expected.back() += std::u16string(19 - at, u'b');
            LineList list;
            list.LoadFromBytes(bytes, u"x");
            EXPECT_EQ(list.Lines(), expected);
        }
    }
    LineList list;
    EXPECT_THROW(list.LoadFromBytes(std::string(11, 'a') + '\0' + "bbbb\r\n", u"x"), Error);
}

// An ANSI file is kept as its own bytes; reading its lines as text decodes
// them beside the bytes. Read or not, it must read, insert, search and save
// alike.
TEST(LineList, KeptAsBytesItBehavesAsText) {
    const std::string inputs[] = {
        "a\r\nb\rc\n\rd\r\n\r\n",
        "\t<UL>\r\n\t\t<param name=\"Comment\" value=\"\xC2\xFB\xEF\xF3\xF1\xEA \xB9" "1\">\r\n\t</UL>\r\n</UL>",
        "no break at all, \xC6 and \x98 and \x7F",
        "ends in CR\r",
        "\n\n\r\r",
        std::string((1 << 20) + 70000, 'a') + "\r" + std::string(3, '\xE6') + "\n",  // saved in blocks
        "",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        const auto loaded = [&](bool asText) {
            LineList list;
            list.LoadFromBytes(input, u"x");
            if (asText && list.Count() > 0) list.Line(0);  // every line decoded
            return list;
        };
        const LineList text = loaded(true);
        const std::size_t count = text.Count();
        EXPECT_EQ(loaded(false).SaveToBytes(), text.SaveToBytes());
        EXPECT_EQ(loaded(false).Lines(), text.Lines());
        const LineList searched = loaded(false);
        for (std::size_t i = 0; i < count; ++i) {
            for (const std::u16string_view piece : {u"</UL>", u"\u0412\u044B", u"a", u"\x98"}) {
                EXPECT_EQ(searched.LineHolds(i, piece), text.LineHolds(i, piece)) << i;
            }
        }
        // Insertions: ASCII as it is, other text as the code page writes it.
        for (const std::u16string_view line : {u"\t\t<LI> <OBJECT type=\"text/sitemap\">", u"", u"\u0416 \U0001F4D6"}) {
            for (const std::size_t at : {std::size_t{0}, count / 2, count}) {
                LineList bytes = loaded(false);
                LineList expected = text;
                bytes.Insert(static_cast<long long>(at), line);
                expected.Insert(static_cast<long long>(at), line);
                bytes.Add(u"end");
                expected.Add(u"end");
                EXPECT_EQ(bytes.SaveToBytes(), expected.SaveToBytes()) << at;
                EXPECT_EQ(bytes.Lines(), expected.Lines()) << at;
            }
        }
        // Saved in another encoding.
        LineList utf8 = loaded(false);
        LineList expected = text;
        utf8.SetEncoding(TextEncoding::Utf8);
        expected.SetEncoding(TextEncoding::Utf8);
        EXPECT_EQ(utf8.SaveToBytes(), expected.SaveToBytes());
    }
}

TEST(LineList, SaveWithoutLoadUsesAnsiWithBestFit) {
    LineList list;
    list.Add(u"Ж\u00C0\u4E2D");  // Cyrillic, best-fit A, no equivalent in 1251
    switch (AnsiCodePage()) {
    case 932: EXPECT_EQ(list.SaveToBytes(), "\x84\x47" "A\x92\x86\r\n"); break;
    case 65001: EXPECT_EQ(list.SaveToBytes(), "\xD0\x96\xC3\x80\xE4\xB8\xAD\r\n"); break;
    default: EXPECT_EQ(list.SaveToBytes(), "\xC6" "A?\r\n"); break;
    }
}

// Text added to a list kept as the code page's bytes is what a save writes
// (best fit where the code page lacks a character); once cleared, the list
// holds any text exactly, for a save in another encoding (the settings
// file: a folder the code page cannot hold is saved in UTF-8).
TEST(LineList, AddedTextIsWhatASaveWritesUntilCleared) {
    const std::u16string han = u"/srv/\u6F22\u5B57 \u0416\u00E9";
    LineList list;
    list.LoadFromBytes("old\r\n", u"x");
    list.Add(han);
    EXPECT_EQ(list.Get(1), platform::AnsiToUtf16(platform::Utf16ToAnsi(han)));
    EXPECT_EQ(list.SaveToBytes(), "old\r\n" + platform::Utf16ToAnsi(han) + "\r\n");
    list.Add(u"caf\u00E9");  // one byte a character, not the code page's
    EXPECT_EQ(list.Get(2), platform::AnsiToUtf16(platform::Utf16ToAnsi(u"caf\u00E9")));
    list.Clear();
    list.Add(han);
    EXPECT_EQ(list.Get(0), han);
    EXPECT_EQ(list.SaveToBytes(), platform::Utf16ToAnsi(han) + "\r\n");
    list.SetEncoding(TextEncoding::Utf8);
    EXPECT_EQ(list.SaveToBytes(), "\xEF\xBB\xBF" + EncodeUtf8(han) + "\r\n");
}

// A list loaded again holds the new file's lines only, also when the old
// ones had been read as text.
TEST(LineList, LoadingAgainReplacesTheLinesReadBefore) {
    for (const std::string& second : {std::string("new\r\nlines"), std::string("\xEF\xBB\xBFnew\r\nlines")}) {
        LineList list;
        list.LoadFromBytes("old\r\n\xC6\r\nthree\r\n", u"x");
        EXPECT_EQ(list.Lines().size(), 3u);
        list.LoadFromBytes(second, u"x");
        EXPECT_EQ(list.Lines(), (std::vector<std::u16string>{u"new", u"lines"}));
        EXPECT_TRUE(list.LineHolds(1, u"lines"));
    }
}

TEST(LineList, ClearKeepsTheEncoding) {
    LineList list;
    list.LoadFromBytes("\xEF\xBB\xBFold\r\n", u"x");
    list.Clear();
    list.Add(u"new");
    EXPECT_EQ(list.SaveToBytes(), "\xEF\xBB\xBFnew\r\n");
}

TEST(LineList, RefusesBytesThatASaveWouldNotGiveBack) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"stray continuation", "\xEF\xBB\xBF" "a\x80"},
        {"overlong", "\xEF\xBB\xBF\xC0\x80"},
        {"encoded surrogate", "\xEF\xBB\xBF\xED\xA0\x80"},
        {"cut sequence", "\xEF\xBB\xBF\xE2\x82"},
        {"beyond U+10FFFF", "\xEF\xBB\xBF\xF4\x90\x80\x80"},
        {"NUL in ANSI text", std::string("ab\0cd\r\n", 7)},
        {"UTF-16 without mark", std::string("a\0b\0", 4)},
        {"NUL in UTF-16", std::string("\xFF\xFE" "a\0\0\0b\0", 8)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        LineList list;
        list.LoadFromBytes("kept\r\n", u"/p/Table of Contents.hhc");
        try {
            list.LoadFromBytes(bytes, u"/p/Table of Contents.hhc");
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            const std::string full = U8(platform::FullPath(u"/p/Table of Contents.hhc"));
            EXPECT_EQ(U8(e.message()).rfind("Cannot read file \"" + full + "\". It ", 0), 0u)
                << U8(e.message());
        }
        EXPECT_EQ(list.Lines(), std::vector<std::u16string>{u"kept"});
    }
}

TEST(LineList, BadIndexesFail) {
    LineList list;
    list.Add(u"a");
    const auto message = [](auto&& f) {
        try {
            f();
        } catch (const Error& e) {
            return U8(e.message());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message([&] { list.Get(1); }), "List index out of bounds (1)");
    EXPECT_EQ(message([&] { list.Get(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(message([&] { list.Insert(-1, u"x"); }), "List index out of bounds (-1)");
    EXPECT_EQ(message([&] { list.Insert(2, u"x"); }), "List index out of bounds (2)");
    list.Insert(1, u"b");
    list.Insert(0, u"c");
    EXPECT_EQ(list.Lines(), (std::vector<std::u16string>{u"c", u"a", u"b"}));
}

TEST(LineList, LoadOfAMissingFileNamesItAndTheReason) {
    TempDir dir;
    const std::u16string path = ToU16(dir.path() / "none.hhc");
    LineList list;
    try {
        list.Load(path);
        FAIL() << "loaded";
    } catch (const Error& e) {
        // 2 is a missing file for errno and for the Windows API alike.
        EXPECT_EQ(e.message(), u"Cannot open file \"" + path + u"\". " + platform::ErrorText(2));
    }
    EXPECT_FALSE(list.Encoding().has_value());
}

TEST(LineList, FileRoundTripKeepsMarkAndEncoding) {
    TempDir dir;
    const auto file = dir.path() / "Table of Contents.hhc";
    WriteBytes(file, std::string("\xFF\xFE" "x\0\n\0", 6));
    LineList list;
    list.Load(ToU16(file));
    list.Add(u"Ж");
    list.Save(ToU16(file));
    EXPECT_EQ(ReadBytes(file), std::string("\xFF\xFE" "x\0\r\0\n\0\x16\x04\r\0\n\0", 14));
}

// Large texts are read in pieces: a character, a UTF-16 unit or a CR LF
// that straddles two pieces reads as if the text were whole. The cut is
// moved across the whole of the tricky tail at every piece size the
// decoding may use (powers of two from 4 KiB to 64 KiB), from a file and
// from memory.
TEST(LineList, TextCutIntoPiecesAnywhereReadsAsWhole) {
    struct Encoding {
        const char* name;
        std::string mark;
        std::string (*encode)(std::u16string_view);
    };
    const Encoding encodings[] = {
        {"ANSI", "", [](std::u16string_view t) { return platform::Utf16ToAnsi(t); }},
        {"UTF-8", "\xEF\xBB\xBF", [](std::u16string_view t) { return EncodeUtf8(t); }},
        {"UTF-16LE", "\xFF\xFE",
         [](std::u16string_view t) {
             std::string b;
             for (char16_t u : t) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
             return b;
         }},
        {"UTF-16BE", "\xFE\xFF",
         [](std::u16string_view t) {
             std::string b;
             for (char16_t u : t) b += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
             return b;
         }},
    };
    TempDir dir;
    const fs::path file = dir.path() / "big.hhc";
    for (const Encoding& e : encodings) {
        const bool ansi = e.mark.empty();
        // Cyrillic, a pair of surrogates (not in ANSI), every kind of break.
        const std::u16string tail = ansi ? u"\u0416\u0436\r\n\r\rb\n\rc" : u"\u0416\U0001F4D6\r\n\r\rb\n\rc";
        const std::vector<std::u16string> tailLines = {ansi ? u"\u0416\u0436" : u"\u0416\U0001F4D6", u"", u"", u"b", u"",
                                                      u"c"};
        for (std::size_t piece = 4096; piece <= (1u << 16); piece *= 2) {
            for (std::size_t back = 1; back <= 8; ++back) {
                SCOPED_TRACE(std::string(e.name) + " piece " + std::to_string(piece) + " back " + std::to_string(back));
                const std::size_t unitSize = e.name[4] == '1' ? 2 : 1;
                const std::size_t fill = (piece - e.mark.size()) / unitSize - back;
                const std::u16string text = std::u16string(fill, u'a') + tail;
                const std::string bytes = e.mark + e.encode(text);
                std::vector<std::u16string> expected = {std::u16string(fill, u'a') + tailLines[0]};
                expected.insert(expected.end(), tailLines.begin() + 1, tailLines.end());
                std::u16string normalized;
                for (const auto& line : expected) normalized += line + u"\r\n";

                LineList fromMemory;
                fromMemory.LoadFromBytes(bytes, u"x");
                EXPECT_TRUE(fromMemory.Lines() == expected);
                EXPECT_EQ(fromMemory.SaveToBytes(), e.mark + e.encode(normalized));
                if (back % 4 != 1) continue;  // a few from a file too
                WriteBytes(file, bytes);
                LineList fromFile;
                fromFile.Load(ToU16(file));
                EXPECT_TRUE(fromFile.Lines() == expected);
            }
        }
    }
}

// The same text in each encoding, with its mark; ANSI takes ASCII text.
struct MarkedEncoding {
    const char* name;
    std::string mark;
    std::size_t unitSize;
    std::string (*encode)(std::u16string_view);
};

const MarkedEncoding kEncodings[] = {
    {"ANSI", "", 1, [](std::u16string_view t) { return platform::Utf16ToAnsi(t); }},
    {"UTF-8", "\xEF\xBB\xBF", 1, [](std::u16string_view t) { return EncodeUtf8(t); }},
    {"UTF-16LE", "\xFF\xFE", 2,
     [](std::u16string_view t) {
         std::string b;
         for (char16_t u : t) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
         return b;
     }},
    {"UTF-16BE", "\xFE\xFF", 2,
     [](std::u16string_view t) {
         std::string b;
         for (char16_t u : t) b += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
         return b;
     }},
};

// Every mix of line breaks reads alike in every encoding, from memory and
// from a file: a CR alone then a short line ended by LF (copying many bytes
// at a time must forget the CR, or the short line joins the next), CR LF
// then LF (the CR LF must forget the CR, or an empty line is lost), and a
// CR as the last byte or unit of a piece read or decoded, with what follows
// it at the start of the next piece.
TEST(LineList, MixedBreaksReadAlikeInEveryEncoding) {
    struct Case {
        std::string name;
        std::u16string text;
        std::vector<std::u16string> lines;
        // When not 0, "f"s go before the text until its first unit (a CR)
        // ends this many bytes into the file (or one unit sooner).
        std::size_t crEndsAt = 0;
    };
    std::vector<Case> cases = {
        {"CR LF LF", u"a\r\n\nb", {u"a", u"", u"b"}},
        {"CR LF LF LF", u"a\r\n\n\nb", {u"a", u"", u"", u"b"}},
        {"CR CR LF", u"\r\r\n", {u"", u""}},
        {"CR LF CR LF LF", u"\r\n\r\n\nx", {u"", u"", u"", u"x"}},
    };
    for (std::size_t lead = 0; lead <= 17; ++lead) {
        for (std::size_t length = 0; length <= 17; ++length) {
            // "a" CR, a short line ended by LF (none: CR LF), 20 more (or
            // one: the end of the text, or of a piece, comes soon).
            for (const std::size_t after : {20, 1}) {
                const std::u16string first = std::u16string(lead, u'p') + u"a";
                const std::u16string shortLine(length, u's'), more(after, u't');
                std::vector<std::u16string> lines = {first};
                if (length > 0) lines.push_back(shortLine);
                lines.push_back(more);
                cases.push_back({"CR, LF after " + std::to_string(length) + " at " + std::to_string(lead) + ", " +
                                     std::to_string(after) + " more",
                                 first + u"\r" + shortLine + u"\n" + more, lines});
            }
        }
    }
    // Pieces: 32 KiB decoded at a time (the first from the fourth byte on),
    // 64 KiB read at a time on Windows, 256 KiB elsewhere.
    for (const std::size_t boundary : {1u << 15, (1u << 15) + 3, 1u << 16, (1u << 16) + 3, 1u << 18}) {
        cases.push_back({"CR LF cut", u"\r\nb", {u"", u"b"}, boundary});
        cases.push_back({"CR cut", u"\rb", {u"", u"b"}, boundary});
        cases.push_back({"CR LF LF cut", u"\r\n\nb", {u"", u"", u"b"}, boundary});
        cases.push_back({"CR CR LF cut", u"\r\r\nb", {u"", u"", u"b"}, boundary});
        cases.push_back({"CR LF CR cut", u"\r\n\r", {u"", u""}, boundary});
    }

    TempDir dir;
    const fs::path file = dir.path() / "breaks.hhc";
    for (const MarkedEncoding& e : kEncodings) {
        for (const Case& c : cases) {
            for (const std::size_t sooner : {0, 1}) {
                if (sooner == 1 && c.crEndsAt == 0) continue;
                SCOPED_TRACE(std::string(e.name) + ", " + c.name + " " + std::to_string(c.crEndsAt) +
                             (sooner ? " - 1" : ""));
                std::size_t fill = 0;
                if (c.crEndsAt != 0) fill = (c.crEndsAt - e.mark.size()) / e.unitSize - 1 - sooner;
                const std::u16string text = std::u16string(fill, u'f') + c.text;
                std::vector<std::u16string> expected = c.lines;
                expected.front() = std::u16string(fill, u'f') + expected.front();
                std::u16string saved;
                for (const auto& line : expected) saved += line + u"\r\n";
                const std::string bytes = e.mark + e.encode(text);

                LineList fromMemory;
                fromMemory.LoadFromBytes(bytes, u"x");
                EXPECT_TRUE(fromMemory.Lines() == expected);
                EXPECT_EQ(fromMemory.SaveToBytes(), e.mark + e.encode(saved));
                // From a file too, and handed over as read: the rows that
                // are not made in numbers.
                if (c.crEndsAt == 0 && c.name.rfind("CR, ", 0) == 0) continue;
                WriteBytes(file, bytes);
                LineList fromFile;
                std::vector<std::u16string> handed;
                fromFile.Load(ToU16(file), [&](std::u16string_view line) { handed.emplace_back(line); });
                EXPECT_TRUE(handed == expected);
                EXPECT_TRUE(fromFile.Lines() == expected);
            }
        }
    }
}

// Text in the code page is kept as its bytes and decoded a line at a time:
// a character of two or more bytes (an East Asian code page, UTF-8) cut by
// the end of a piece read or decoded reads as the whole line decodes, and
// the file is written back byte for byte, whatever the code page.
TEST(LineList, CodePageCharactersCutByPiecesReadAsTheWholeLine) {
    const std::u16string text = u"\u65E5\u672C\u0416";  // 日本Ж
    const std::string wide = platform::Utf16ToAnsi(text);
    // 932 and UTF-8 hold it; a code page of one byte per character has '?'.
    const bool held = wide == "\x93\xFA\x96\x7B\x84\x47" || wide == EncodeUtf8(text);
    TempDir dir;
    const fs::path file = dir.path() / "wide.hhc";
    for (const std::size_t boundary : {1u << 15, (1u << 15) + 3, 1u << 16, (1u << 16) + 3, 1u << 18}) {
        for (std::size_t cut = 0; cut <= wide.size(); ++cut) {
            SCOPED_TRACE(std::to_string(boundary) + " cut after " + std::to_string(cut));
            const std::string before(boundary - cut, 'a');
            const std::string bytes = before + wide + "\r\n" + wide + "\n\xC6\xE6\r\nend";
            const std::vector<std::u16string> expected = {
                platform::AnsiToUtf16(before) + (held ? text : platform::AnsiToUtf16(wide)),
                held ? text : platform::AnsiToUtf16(wide), platform::AnsiToUtf16("\xC6\xE6"), u"end"};
            std::string saved = before + wide + "\r\n" + wide + "\r\n\xC6\xE6\r\nend\r\n";
            WriteBytes(file, bytes);
            LineList list;
            std::vector<std::u16string> handed;
            list.Load(ToU16(file), [&](std::u16string_view line) { handed.emplace_back(line); });
            EXPECT_TRUE(handed == expected);
            EXPECT_TRUE(list.LineHolds(0, held ? text : platform::AnsiToUtf16(wide)));
            EXPECT_EQ(list.SaveToBytes(), saved);
            EXPECT_TRUE(list.Lines() == expected);
            list.Insert(2, u"\t</UL>");  // as a run adds its lines
            saved.insert(before.size() + 2 * wide.size() + 4, "\t</UL>\r\n");
            EXPECT_EQ(list.SaveToBytes(), saved);
            LineList fromMemory;
            fromMemory.LoadFromBytes(bytes, u"x");
            EXPECT_TRUE(fromMemory.Lines() == expected);
        }
    }
}

TEST(LineList, LoadHandsOverEveryLineInOrderAsItIsRead) {
    TempDir dir;
    const fs::path file = dir.path() / "big.hhc";
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    bytes += "last, no break";
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
        WriteBytes(file, mark + bytes);
        LineList list;
        std::vector<std::u16string> handed;
        list.Load(ToU16(file), [&](std::u16string_view line) { handed.emplace_back(line); });
        EXPECT_EQ(handed.size(), 20001u);
        EXPECT_TRUE(handed == list.Lines());
    }
    // A refused file has handed over only the lines before the bad one.
    WriteBytes(file, bytes.substr(0, 100000) + '\0' + "\r\n" + bytes);
    LineList list;
    std::vector<std::u16string> handed;
    EXPECT_THROW(list.Load(ToU16(file), [&](std::u16string_view line) { handed.emplace_back(line); }), Error);
    ASSERT_FALSE(handed.empty());
    EXPECT_LT(handed.size(), 20000u);
    for (const auto& line : handed) EXPECT_EQ(line.find(u'\0'), std::u16string::npos);
}

// A text refused for two reasons names the one its earlier line has, also
// when the two lie in different pieces.
TEST(LineList, TheFirstBadLineNamesTheReasonAcrossPieces) {
    const std::string nul("x\0y\r\n", 5);
    const std::string bad = "\xC3(\r\n";
    for (std::size_t gap : {std::size_t(0), std::size_t(40000), std::size_t(300000)}) {
        const std::string filler = std::string(gap, 'a') + "\r\n";
        for (const bool nulFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(gap) + (nulFirst ? " NUL first" : " bad UTF-8 first"));
            const std::string bytes = "\xEF\xBB\xBF" + (nulFirst ? nul + filler + bad : bad + filler + nul);
            LineList list;
            try {
                list.LoadFromBytes(bytes, u"/p/x.hhc");
                ADD_FAILURE() << "loaded";
            } catch (const Error& e) {
                const std::string file = U8(platform::FullPath(u"/p/x.hhc"));  // Z:\p\x.hhc under wine
                EXPECT_EQ(U8(e.message()), "Cannot read file \"" + file + "\". " +
                                               (nulFirst ? "It holds a NUL character"
                                                         : "It is marked as UTF-8 but holds bytes that are not UTF-8"));
            }
        }
    }
}

}  // namespace
}  // namespace deriveriz::test
