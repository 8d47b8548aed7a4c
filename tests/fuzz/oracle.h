// Reference rules the fuzz targets hold the code to. They are written
// independently of contents/ (other formulations, no shared helpers), so that
// a slip in one does not hide the same slip in the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A broken property is a crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace deriveriz::oracle {

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
inline constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

// Every line break (CR LF, CR alone, LF alone) becomes CR LF, and a last
// line without a break gets one. Works on bytes or on UTF-16 code units.
template <class Text>
Text WithCrLf(const Text& text) {
    using Unit = typename Text::value_type;
    const Unit cr = static_cast<Unit>('\r'), lf = static_cast<Unit>('\n');
    Text out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == cr || text[i] == lf) {
            out.push_back(cr);
            out.push_back(lf);
            if (text[i] == cr && i + 1 < text.size() && text[i + 1] == lf) ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    if (!out.empty() && out.back() != lf) {
        out.push_back(cr);
        out.push_back(lf);
    }
    return out;
}

// Well-formed UTF-8 as tabled by the Unicode standard (Table 3-7).
inline bool WellFormedUtf8(std::string_view s) {
    const auto in = [](unsigned char b, int lo, int hi) { return b >= lo && b <= hi; };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const std::size_t left = s.size() - i;
        const unsigned char b0 = b(0);
        std::size_t len = 0;
        if (b0 <= 0x7F) len = 1;
        else if (in(b0, 0xC2, 0xDF)) len = left >= 2 && in(b(1), 0x80, 0xBF) ? 2 : 0;
        else if (b0 == 0xE0) len = left >= 3 && in(b(1), 0xA0, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
        else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF))
            len = left >= 3 && in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
        else if (b0 == 0xED) len = left >= 3 && in(b(1), 0x80, 0x9F) && in(b(2), 0x80, 0xBF) ? 3 : 0;
        else if (b0 == 0xF0)
            len = left >= 4 && in(b(1), 0x90, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
        else if (in(b0, 0xF1, 0xF3))
            len = left >= 4 && in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
        else if (b0 == 0xF4)
            len = left >= 4 && in(b(1), 0x80, 0x8F) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

inline std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const unsigned lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        units.push_back(static_cast<char16_t>(hi * 256 + lo));
    }
    return units;
}

inline std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
    std::string bytes;
    for (const char16_t u : units) {
        const char hi = static_cast<char>(u / 256), lo = static_cast<char>(u % 256);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// What loading a file's bytes must do. A file can be refused for both
// reasons at once; either message is then right.
struct LoadOutcome {
    enum Kind { Loads, NotUtf8, HoldsNul, NotUtf8AndHoldsNul } kind = Loads;
    std::string saved;        // bytes a save gives back (when it loads)
    std::size_t lines = 0;    // number of lines (when it loads)
};

inline std::size_t CountCrLf(std::string_view bytes, std::string_view crlf) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(crlf); at != std::string_view::npos; at = bytes.find(crlf, at + crlf.size())) {
        if (crlf.size() == 4 && at % 2 != 0) continue;  // UTF-16: only whole units
        ++n;
    }
    return n;
}

inline LoadOutcome ExpectedLoad(std::string_view bytes) {
    LoadOutcome o;
    if (bytes.substr(0, 3) == kUtf8Mark) {
        const std::string_view rest = bytes.substr(3);
        const bool nul = rest.find('\0') != std::string_view::npos;
        if (!WellFormedUtf8(rest)) return {nul ? LoadOutcome::NotUtf8AndHoldsNul : LoadOutcome::NotUtf8, {}, 0};
        if (nul) return {LoadOutcome::HoldsNul, {}, 0};
        o.saved = std::string(kUtf8Mark) + WithCrLf(std::string(rest));
        o.lines = CountCrLf(o.saved, "\r\n");
    } else if (bytes.substr(0, 2) == kUtf16LEMark || bytes.substr(0, 2) == kUtf16BEMark) {
        const bool be = bytes.substr(0, 2) == kUtf16BEMark;
        const std::u16string units = Utf16Units(bytes.substr(2), be);  // an odd last byte is left out
        if (units.find(u'\0') != std::u16string::npos) return {LoadOutcome::HoldsNul, {}, 0};
        const std::u16string text = WithCrLf(units);
        o.saved = std::string(bytes.substr(0, 2)) + Utf16Bytes(text, be);
        o.lines = 0;
        for (char16_t u : text) o.lines += u == u'\n';
    } else {
        if (bytes.find('\0') != std::string_view::npos) return {LoadOutcome::HoldsNul, {}, 0};
        o.saved = WithCrLf(std::string(bytes));
        o.lines = CountCrLf(o.saved, "\r\n");
    }
    return o;
}

// A Name value as a signed 32-bit number: spaces, an optional sign, then
// decimal digits or hexadecimal ones after $, x, X, 0x or 0X (at most eight
// significant, a 32-bit pattern); nothing else anywhere.
inline std::optional<std::int32_t> NameNumber(std::u16string_view v) {
    while (!v.empty() && v.front() == u' ') v.remove_prefix(1);
    bool negative = false;
    if (!v.empty() && (v.front() == u'-' || v.front() == u'+')) {
        negative = v.front() == u'-';
        v.remove_prefix(1);
    }
    int base = 10;
    if (v.size() >= 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X')) {
        base = 16;
        v.remove_prefix(2);
    } else if (!v.empty() && (v[0] == u'$' || v[0] == u'x' || v[0] == u'X')) {
        base = 16;
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    const std::u16string_view digits = base == 16 ? u"0123456789abcdefABCDEF" : u"0123456789";
    for (char16_t c : v)
        if (digits.find(c) == std::u16string_view::npos) return std::nullopt;
    while (v.size() > 1 && v.front() == u'0') v.remove_prefix(1);
    if (v.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
    std::int64_t value = 0;
    for (char16_t c : v) {
        const int d = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        value = value * base + d;
    }
    if (base == 16) {
        std::uint32_t pattern = static_cast<std::uint32_t>(value);
        if (negative) pattern = ~pattern + 1u;
        return static_cast<std::int32_t>(pattern);
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

inline const std::u16string kMarker = u"<param name=\"Name\" value=\"";

// The value text of an entry line, or nullopt when the line is no entry.
inline std::optional<std::u16string> EntryValue(const std::u16string& line) {
    const auto at = line.find(kMarker);
    if (at == std::u16string::npos || line.find(u'-') != std::u16string::npos) return std::nullopt;
    const std::u16string after = line.substr(at + kMarker.size());
    const auto quote = after.find(u'"');
    if (quote == std::u16string::npos || quote >= 255) return std::u16string();
    return after.substr(0, quote);
}

// A line's tags as the end check reads them: A-Z as a-z, blanks and tabs
// around it gone.
inline std::u16string Tags(std::u16string line) {
    for (char16_t& c : line)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c | 0x20);
    const auto first = line.find_first_not_of(u" \t");
    if (first == std::u16string::npos) return {};
    return line.substr(first, line.find_last_not_of(u" \t") - first + 1);
}

// Whether a line ends an entry or a group item: "</object>" last, or
// "</object>" and then "</li>" (blanks between them allowed).
inline bool EndsEntry(const std::u16string& line) {
    std::u16string tags = Tags(line);
    if (tags.size() >= 5 && tags.compare(tags.size() - 5, 5, u"</li>") == 0) tags = Tags(tags.substr(0, tags.size() - 5));
    return tags.size() >= 9 && tags.compare(tags.size() - 9, 9, u"</object>") == 0;
}

// Whether blocks put in front of line `closing` - 1 (`closing` the last
// line holding "</UL>") land at the end of the last group's inner list: no
// entry after `closing`, line `closing` - 1 a closing tag alone, the line
// before it an entry's end or "<ul>" alone, and line `closing` closing one
// list.
inline bool EntriesFitAt(const std::vector<std::u16string>& lines, long long closing) {
    if (closing < 2) return false;
    const auto at = static_cast<std::size_t>(closing);
    for (std::size_t i = at + 1; i < lines.size(); ++i)
        if (EndsEntry(lines[i])) return false;
    const std::u16string before = Tags(lines[at - 2]);
    if (Tags(lines[at - 1]) != u"</ul>" || (before != u"<ul>" && !EndsEntry(lines[at - 2]))) return false;
    const std::u16string last = Tags(lines[at]);
    std::size_t closes = 0;
    for (std::size_t i = 0; i + 5 <= last.size(); ++i) closes += last.compare(i, 5, u"</ul>") == 0;
    return closes == 1;
}

inline std::u16string Number(std::int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

inline std::vector<std::u16string> GroupBlock(std::int64_t first) {
    return {u"\t</UL>", u"\t<LI> <OBJECT type=\"text/sitemap\">",
            u"\t\t<param name=\"Name\" value=\"" + Number(first) + u"-" + Number(first + 9) + u"\">",
            u"\t\t</OBJECT>", u"\t<UL>"};
}

inline std::vector<std::u16string> EntryBlock(std::int64_t n) {
    const std::u16string s = Number(n);
    return {u"\t\t<LI> <OBJECT type=\"text/sitemap\">", u"\t\t\t<param name=\"Name\" value=\"" + s + u"\">",
            u"\t\t\t<param name=\"Local\" value=\"rizad" + s + u"\\rizad" + s + u"\\index.htm\">",
            u"\t\t\t</OBJECT>"};
}

}  // namespace deriveriz::oracle
