/*
 * Pins down how the value of a Name line becomes a number and a registered name. The number rule
 * is checked on its own first, then the reader is run over lists of contents lines built in memory
 * by the two small helpers, so nothing here touches the disk. The reader's results are compared in
 * line order, because both the names and the last number depend on it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "registered_entries.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

TEST(ParseNameValue, AcceptsOnlyWhatTheNumberRuleAllows) {
    // Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is out of
    // range and fails. Leading spaces pass, but a tab or a trailing space does not. The lowest
    // value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the
    // minus applies.
    const std::vector<std::pair<std::u16string, std::optional<std::int32_t>>> cases = {
        {u"21", 21},          {u"05", 5},           {u"+26", 26},
        {u"$1A", 26},         {u"0x1A", 26},        {u"0X1A", 26},
        {u"x1A", 26},         {u"X1a", 26},         {u"  26", 26},
        {u"-5", -5},          {u"0", 0},            {u"00000000002147483647", 2147483647},
        {u"-2147483648", -2147483647 - 1},          {u"$FFFFFFFF", -1},
        {u"$80000000", -2147483647 - 1},            {u"$000000001", 1},
        {u"-$1", -1},         {u"-$80000000", -2147483647 - 1},
        {u"+x10", 16},        {u"$7fffffff", 2147483647},
        // failures
        {u"", std::nullopt},  {u"12a", std::nullopt},  {u"\t26", std::nullopt},
        {u"26 ", std::nullopt}, {u"2147483648", std::nullopt}, {u"-2147483649", std::nullopt},
        {u"99999999999999999999", std::nullopt},   {u"$100000000", std::nullopt},
        {u"+", std::nullopt}, {u"-", std::nullopt},  {u"$", std::nullopt},
        {u"0x", std::nullopt}, {u"x", std::nullopt}, {u"+-1", std::nullopt},
        {u"1 2", std::nullopt}, {u"$G", std::nullopt}, {u"1A", std::nullopt},
        {u" ", std::nullopt}, {u"\uFF11", std::nullopt}, {u"00x1", std::nullopt},
        {u"0$1", std::nullopt}, {u"1.0", std::nullopt}, {u"+ 5", std::nullopt},
        {u"- 5", std::nullopt}, {u"$ 1A", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(ParseNameValue(value), expected) << "value \"" << U8(value) << "\"";
    }
}

LineList Lines(const std::vector<std::u16string>& lines) {
    LineList list;
    for (const auto& line : lines) list.Add(line);
    return list;
}

std::u16string NameLine(const std::u16string& value) {
    return u"\t\t\t<param name=\"Name\" value=\"" + value + u"\">";
}

TEST(ReadRegisteredEntries, RegistersEveryEntryAndKeepsTheLastNumberThatParses) {
    const auto result = ReadRegisteredEntries(Lines({
        u"\t\t<param name=\"Name\" value=\"1-10\">",   // group: skipped
        NameLine(u"1"),
        NameLine(u"05"),
        u"<param name=\"name\" value=\"9\">",         // lower-case marker: not an entry
        NameLine(u"12a"),                             // registered, does not parse
        u"<param name=\"Name\" value=\"3\"> <!-- a-b -->",  // hyphen anywhere: skipped
        u"a-b<param name=\"Name\" value=\"7\">",       // also before the marker
        u"<param name=\"Name\" value=\"4",            // no closing quote: empty value
        u"x<param name=\"Name\" value=\"6\">\"",      // text before the marker is fine
    }));
    // An unterminated value still registers, as the bare prefix, and "05" keeps its zero.
    EXPECT_EQ(result.names.Lines(),
              (std::vector<std::u16string>{u"rizad1", u"rizad05", u"rizad12a", u"rizad", u"rizad6"}));
    // The number goes 1, 5, 6: neither "12a" nor the empty value resets it.
    EXPECT_EQ(result.lastNumber, 6);
}

TEST(ReadRegisteredEntries, LastNumberIsTheLastInFileOrderNotTheLargest) {
    std::vector<std::u16string> lines;
    for (int n = 1; n <= 30; ++n) lines.push_back(NameLine(U16(std::to_string(n))));
    // 7 follows the larger 30, and "oops" after it must leave 7 standing.
    lines.push_back(NameLine(u"7"));
    lines.push_back(NameLine(u"oops"));
    EXPECT_EQ(ReadRegisteredEntries(Lines(lines)).lastNumber, 7);
    EXPECT_EQ(ReadRegisteredEntries(Lines({})).lastNumber, 0);
}

TEST(ReadRegisteredEntries, ReadsAtMost255CharactersOfTheValue) {
    // The closing quote counts towards the limit: 254 digits and the quote make 255 and are read,
    // while 255 digits push the quote out and the value comes back empty.
    const std::u16string v254 = u"0000000000" + std::u16string(244, u'0');
    const std::u16string v255(255, u'0');
    const auto result = ReadRegisteredEntries(Lines({NameLine(v254 + u"1"), NameLine(v254), NameLine(v255)}));
    // 255 digits + quote: the quote is the 256th character, past the limit.
    EXPECT_EQ(result.names.Lines(),
              (std::vector<std::u16string>{u"rizad", u"rizad" + v254, u"rizad"}));
    EXPECT_EQ(result.lastNumber, 0);
    // 253 zeros, the 7 and the quote make exactly 255 characters, so the final digit still counts.
    EXPECT_EQ(ReadRegisteredEntries(Lines({NameLine(std::u16string(253, u'0') + u"7")})).lastNumber, 7);
}

}  // namespace
}  // namespace deriveriz::test
