// Loading any bytes into a LineList: no crash, and either a refusal that
// leaves the list as it was, or lines that a save gives back as the input
// with every line break turned into CR LF, in the same encoding and mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"
#include "line_list.h"
#include "oracle.h"

namespace {

using namespace deriveriz;

const std::u16string kName = u"/project/Table of Contents.hhc";

bool Refused(const Error& e, std::u16string_view reason) {
    return e.message() == u"Cannot read file \"" + kName + u"\". " + std::u16string(reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const oracle::LoadOutcome expected = oracle::ExpectedLoad(bytes);

    LineList list;
    list.LoadFromBytes("\xFF\xFEk\0", kName);  // something a refusal must leave alone
    const auto before = list.Lines();
    try {
        list.LoadFromBytes(bytes, kName);
    } catch (const Error& e) {
        using Kind = oracle::LoadOutcome::Kind;
        const bool notUtf8 = Refused(e, u"It is marked as UTF-8 but holds bytes that are not UTF-8");
        const bool holdsNul = Refused(e, u"It holds a NUL character");
        FUZZ_CHECK((notUtf8 && (expected.kind == Kind::NotUtf8 || expected.kind == Kind::NotUtf8AndHoldsNul)) ||
                   (holdsNul && (expected.kind == Kind::HoldsNul || expected.kind == Kind::NotUtf8AndHoldsNul)));
        FUZZ_CHECK(list.Lines() == before);
        FUZZ_CHECK(list.Encoding() == TextEncoding::Utf16LE);
        return 0;
    }
    FUZZ_CHECK(expected.kind == oracle::LoadOutcome::Loads);
    FUZZ_CHECK(list.Count() == expected.lines);
    // Saved as loaded (an ANSI file is still kept as its bytes), then again
    // once its lines have been read as text.
    const std::string saved = list.SaveToBytes();
    FUZZ_CHECK(saved == expected.saved);
    for (const auto& line : list.Lines())
        FUZZ_CHECK(line.find_first_of(u"\r\n") == std::u16string::npos);
    FUZZ_CHECK(list.SaveToBytes() == saved);

    // What was saved loads again to the same lines and saves to itself.
    LineList again;
    again.LoadFromBytes(saved, kName);
    FUZZ_CHECK(again.Lines() == list.Lines());
    FUZZ_CHECK(again.Encoding() == list.Encoding());
    FUZZ_CHECK(again.SaveToBytes() == saved);
    return 0;
}
