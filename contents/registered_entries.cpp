#include "registered_entries.h"

#include <cstring>
#include <string>

#include "platform.h"

namespace deriveriz {
namespace {

int DigitValue(char16_t c, bool hex) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (!hex) return -1;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Longest Name value that is read; a longer one reads as empty.
constexpr std::size_t kValueLimit = 255;

static_assert(kNameMarker[13] == u'N');

// Where the marker first occurs in the line, npos if nowhere. Most lines of
// a contents file hold at most one "<", which is looked for four units at a
// time.
std::size_t FindMarker(std::u16string_view line) {
    constexpr std::uint64_t kOnes = 0x0001000100010001ULL;
    constexpr std::uint64_t kHigh = 0x8000800080008000ULL;
    constexpr std::uint64_t kFirst = kOnes * static_cast<std::uint64_t>(kNameMarker[0]);
    const std::size_t size = line.size();
    std::size_t i = 0;
    while (i + kNameMarker.size() <= size) {
        if (i + 4 <= size) {
            std::uint64_t word;
            std::memcpy(&word, line.data() + i, sizeof word);
            const std::uint64_t x = word ^ kFirst;  // a lane holding the first unit is 0
            if (((x - kOnes) & ~x & kHigh) == 0) {
                i += 4;
                continue;
            }
        }
        // The N of "Name" tells most other tags apart at once.
        if (line[i] == kNameMarker[0] && line[i + 13] == kNameMarker[13] &&
            line.substr(i, kNameMarker.size()) == kNameMarker)
            return i;
        ++i;
    }
    return std::u16string_view::npos;
}

}  // namespace

std::optional<std::int32_t> ParseNameValue(std::u16string_view value) {
    std::size_t i = 0;
    while (i < value.size() && value[i] == u' ') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
    bool hex = false;
    if (i < value.size() && (value[i] == u'$' || value[i] == u'x' || value[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < value.size() && value[i] == u'0' && (value[i + 1] == u'x' || value[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == value.size()) return std::nullopt;

    // Accumulate in 64 bits; stop as soon as the value cannot fit.
    std::uint64_t magnitude = 0;
    int significant = 0;
    for (; i < value.size(); ++i) {
        const int digit = DigitValue(value[i], hex);
        if (digit < 0) return std::nullopt;
        if (hex) {
            if (magnitude != 0 || digit != 0) ++significant;
            if (significant > 8) return std::nullopt;
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        } else {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
            if (magnitude > 2147483648ULL) return std::nullopt;
        }
    }
    if (hex) {
        // A 32-bit two's-complement pattern; a sign negates it modulo 2^32.
        std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
        if (negative) pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude > 2147483647ULL) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

std::optional<std::u16string_view> RegisteredEntryReader::Read(std::u16string_view line) {
    const std::size_t marker = FindMarker(line);
    if (marker == std::u16string_view::npos) return std::nullopt;
    if (line.find(u'-') != std::u16string_view::npos) return std::nullopt;
    const std::u16string_view piece = line.substr(marker + kNameMarker.size(), kValueLimit);
    const std::size_t quote = piece.find(u'"');
    const std::u16string_view value =
        quote == std::u16string_view::npos ? std::u16string_view() : piece.substr(0, quote);
    if (const auto number = ParseNameValue(value)) lastNumber_ = *number;
    return value;
}

std::optional<std::u16string_view> RegisteredEntryReader::ReadBytes(std::string_view line) {
    static const std::string marker(kNameMarker.begin(), kNameMarker.end());
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    if (line.find('-') != std::string_view::npos) return std::nullopt;
    // The value is what lies before the first quote, when that is within
    // the limit's characters after the marker.
    const std::string_view rest = line.substr(at + marker.size());
    const std::size_t quote = rest.find('"');
    value_.clear();
    if (quote != std::string_view::npos) {
        platform::AppendAnsiDecoded(value_, rest.substr(0, quote));
        if (value_.size() >= kValueLimit) value_.clear();
    }
    if (const auto number = ParseNameValue(value_)) lastNumber_ = *number;
    return std::u16string_view(value_);
}

std::int32_t ForEachRegisteredEntry(const LineList& lines,
                                    const std::function<void(std::u16string_view value)>& entry) {
    RegisteredEntryReader reader;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        const auto bytes = lines.LineBytes(i);
        if (const auto value = bytes ? reader.ReadBytes(*bytes) : reader.Read(lines.Line(i))) entry(*value);
    }
    return reader.LastNumber();
}

RegisteredEntries ReadRegisteredEntries(const LineList& lines) {
    RegisteredEntries result;
    std::u16string name = u"rizad";
    result.lastNumber = ForEachRegisteredEntry(lines, [&](std::u16string_view value) {
        name.resize(5);
        name += value;
        result.names.Add(name);
    });
    return result;
}

}  // namespace deriveriz
