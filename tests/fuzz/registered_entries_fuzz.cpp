// Reading the registered entries of any contents: no crash; one name per
// entry line, each "rizad" + the value as found (at most 255 characters);
// the last number is the last value in file order that reads as a number,
// checked against a separate reading of the number rule. The whole input is
// also tried as a single Name value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"
#include "line_list.h"
#include "oracle.h"
#include "platform.h"
#include "registered_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deriveriz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The input as one value, read as the ANSI code page and as UTF-16.
    for (const std::u16string& value : {platform::AnsiToUtf16(bytes), oracle::Utf16Units(bytes, false)})
        FUZZ_CHECK(ParseNameValue(value) == oracle::NameNumber(value));

    LineList lines;
    try {
        lines.LoadFromBytes(bytes, u"x.hhc");
    } catch (const Error&) {
        return 0;  // refusals are the LineList target's business
    }
    const RegisteredEntries read = ReadRegisteredEntries(lines);

    std::vector<std::u16string> names;
    std::int32_t last = 0;
    for (const auto& line : lines.Lines()) {
        const auto value = oracle::EntryValue(line);
        if (!value) continue;
        names.push_back(u"rizad" + *value);
        if (const auto n = oracle::NameNumber(*value)) last = *n;
    }
    FUZZ_CHECK(read.names.Lines() == names);
    FUZZ_CHECK(read.lastNumber == last);
    return 0;
}
