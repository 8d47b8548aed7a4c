// Reading the issue entries that the contents file already lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "line_list.h"

namespace deriveriz {

// The marker of a Name line, matched case-sensitively without leading tabs.
inline constexpr std::u16string_view kNameMarker = u"<param name=\"Name\" value=\"";

// A Name value as a signed 32-bit number: leading spaces, one optional sign,
// then decimal digits or hexadecimal digits after $, x, X, 0x or 0X (at most
// eight significant ones, taken as a 32-bit pattern). Nothing may follow.
std::optional<std::int32_t> ParseNameValue(std::u16string_view value);

struct RegisteredEntries {
    LineList names;              // "rizad" + every entry's Name value text, in file order
    std::int32_t lastNumber = 0; // the last Name value that parses, 0 if none
};

// Every line holding the marker and no "-" anywhere is an issue entry.
RegisteredEntries ReadRegisteredEntries(const LineList& lines);

// The same reading without keeping the names: calls `entry` with the Name
// value text of every issue entry, in file order, and returns the last
// Name value that parses (0 if none).
std::int32_t ForEachRegisteredEntry(const LineList& lines,
                                    const std::function<void(std::u16string_view value)>& entry);

// The same reading one line at a time, for lines handed over as a file is
// read.
class RegisteredEntryReader {
public:
    // The Name value text when the line is an issue entry.
    std::optional<std::u16string_view> Read(std::u16string_view line);
    // The same for a line kept as the code page's bytes (LineList::LineBytes):
    // the marker, the "-" and the closing quote are found in the bytes, as
    // they stand whatever the code page, and only the Name value is decoded.
    // The value is valid until the next call.
    std::optional<std::u16string_view> ReadBytes(std::string_view line);
    // The last Name value read that parses, 0 if none.
    std::int32_t LastNumber() const { return lastNumber_; }

private:
    std::int32_t lastNumber_ = 0;
    std::u16string value_;  // ReadBytes' value, decoded
};

}  // namespace deriveriz
