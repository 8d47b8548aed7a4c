// The POSIX platform layer's text services: the path separator, lower case
// by code unit, the ANSI code page (Windows-1251, the code page of the
// systems these projects come from) and the system's error texts.
#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform.h"
#include "utf.h"

namespace deriveriz::platform {
namespace {

#include "windows1251_table.inc"

}  // namespace

char16_t PathSeparator() { return u'/'; }

void AdviseLargeBlock(void* data, std::size_t bytes) {
    // Whole pages around the block: a large block is a mapping of its own
    // that starts a page before it (its header) and ends at a page end, so
    // the advice covers the mapping as one piece. Advice on part of it would
    // split it in two, and realloc could then no longer grow it in place.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) / page * page;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void LowerCaseInPlace(std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t& unit = text[i];
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            const UChar32 lower = u_tolower(unit);
            if (lower <= 0xFFFF) unit = static_cast<char16_t>(lower);
        } else if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A letter beyond U+FFFF (Deseret, Osage, Adlam...): lowered as
            // the one character its pair of units is, when its lower case
            // also takes two units (the length never changes).
            const UChar32 letter = 0x10000 + ((static_cast<UChar32>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            const UChar32 lower = u_tolower(letter);
            if (lower > 0xFFFF) {
                unit = static_cast<char16_t>(0xD800 + ((lower - 0x10000) >> 10));
                text[i + 1] = static_cast<char16_t>(0xDC00 + ((lower - 0x10000) & 0x3FF));
            }
            ++i;
        }
    }
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    LowerCaseInPlace(out);
    return out;
}

const char16_t* AnsiByteTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> bytes{};
        for (int b = 0; b < 0x80; ++b) bytes[b] = static_cast<char16_t>(b);
        for (int b = 0x80; b < 0x100; ++b) bytes[b] = kDecodeHigh[b - 0x80];
        return bytes;
    }();
    return table.data();
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string out;
    AppendAnsiDecoded(out, bytes);
    return out;
}

void AppendAnsiDecoded(std::u16string& out, std::string_view bytes) {
    const char16_t* table = AnsiByteTable();
    const std::size_t start = out.size();
    out.resize(start + bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[start + i] = table[static_cast<unsigned char>(bytes[i])];
}

namespace {

// The byte of every UTF-16 unit, looked up directly: a save of a large file
// encodes millions of characters.
const unsigned char* EncodeTable() {
    static const std::unique_ptr<unsigned char[]> table = [] {
        auto bytes = std::make_unique<unsigned char[]>(0x10000);
        std::fill_n(bytes.get(), 0x10000, static_cast<unsigned char>('?'));
        for (int unit = 0; unit < 0x80; ++unit) bytes[unit] = static_cast<unsigned char>(unit);
        for (const auto& entry : kEncode) bytes[entry.unit] = entry.byte;
        return bytes;
    }();
    return table.get();
}

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

void AppendAnsi(std::string& out, std::u16string_view text) {
    const unsigned char* table = EncodeTable();
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* to = out.data() + start;
    const char16_t* from = text.data();
    const char16_t* const end = from + text.size();
    // ASCII, most of a contents file, is narrowed eight units at a time.
    constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80ULL;
    while (end - from >= 8) {
        std::uint64_t words[2];
        std::memcpy(words, from, sizeof words);
        if (((words[0] | words[1]) & kNotAscii) != 0) {
            for (int k = 0; k < 8; ++k) to[k] = static_cast<char>(table[from[k]]);
        } else if constexpr (std::endian::native == std::endian::little) {
            for (int half = 0; half < 2; ++half) {
                const std::uint64_t w = words[half];
                const auto four = static_cast<std::uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) |
                                                             ((w >> 16) & 0xFF0000) | ((w >> 24) & 0xFF000000));
                std::memcpy(to + 4 * half, &four, sizeof four);
            }
        } else {
            for (int k = 0; k < 8; ++k) to[k] = static_cast<char>(from[k]);
        }
        from += 8;
        to += 8;
    }
    while (from < end) *to++ = static_cast<char>(table[*from++]);
}

bool AnsiCanHold(std::u16string_view text) {
    return AnsiToUtf16(Utf16ToAnsi(text)) == text;
}

std::u16string ErrorText(int code) {
    std::array<char, 512> buffer{};
    const char* text = ::strerror_r(code, buffer.data(), buffer.size());
    std::u16string out = DecodeUtf8Lenient(text ? text : "");
    return TrimErrorText(std::move(out));
}

}  // namespace deriveriz::platform
