/*
 * Converts text between UTF-8 and UTF-16 and replaces characters that would upset a one-line
 * display. The decoders share one check of a sequence and one writer of code points; they differ
 * in what they do at a byte that starts no valid sequence: stop, put U+FFFD, or keep the byte as a
 * lone surrogate. The way back runs through one encoder, which the file name version calls for the
 * stretches between such kept bytes. Nothing is remembered between calls.
 */
#include "utf.h"

#include <cstdint>

namespace deriveriz {
namespace {

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
        // 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Length of the valid sequence at bytes[i], with its code point; 0 if the
// bytes there do not start a valid sequence.
std::size_t NextSequence(std::string_view bytes, std::size_t i, char32_t& cp) {
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // C0 and C1 could only start overlong forms of ASCII, and 80 to BF are continuation bytes, so
    // both fall through to the 0 below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end. Callers keep i below the
    // size, so the subtraction cannot wrap.
    if (bytes.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 82 A9 gives 0xA9, below the minimum 0x800,
    // and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::optional<std::u16string> DecodeUtf8Strict(std::string_view bytes) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes becomes one unit, and one of four
    // bytes becomes two.
    out.reserve(bytes.size());
    // Empty input uses 0 of 0 bytes and so gives an empty string, not nullopt.
    if (DecodeUtf8StrictPrefix(bytes, out) != bytes.size()) return std::nullopt;
    return out;
}

std::size_t DecodeUtf8StrictPrefix(std::string_view bytes, std::u16string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the bulk of most texts, go straight through.
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            out.push_back(static_cast<char16_t>(bytes[i++]));
            continue;
        }
        char32_t cp;
        const std::size_t len = NextSequence(bytes, i, cp);
        if (len == 0) break;
        AppendCodePoint(out, cp);
        i += len;
    }
    return i;
}

// Decodes the valid sequences; each byte that starts none becomes
// `invalid(byte)`.
template <typename Invalid>
std::u16string DecodeUtf8With(std::string_view bytes, Invalid invalid) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const std::size_t len = NextSequence(bytes, i, cp);
        if (len == 0) {
            out.push_back(invalid(static_cast<std::uint8_t>(bytes[i])));
            // Only one byte is passed over, so a good character after a broken sequence survives:
            // E2 82 41 gives two replacements and then "A".
            ++i;
        } else {
            AppendCodePoint(out, cp);
            i += len;
        }
    }
    return out;
}

std::u16string DecodeUtf8Lenient(std::string_view bytes) {
    return DecodeUtf8With(bytes, [](std::uint8_t) { return u'\uFFFD'; });
}

std::u16string DecodeFileName(std::string_view bytes) {
    // ASCII bytes are always valid, so b is at least 0x80 and the result lies in DC80 to DCFF,
    // which no valid sequence decodes to.
    return DecodeUtf8With(bytes, [](std::uint8_t b) { return static_cast<char16_t>(0xDC00 + b); });
}

std::string EncodeFileName(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t done = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Pairs are tested first because a real low half may also lie in DC80 to DCFF: U+1F480 is
        // D83D DC80.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;  // a pair: a character
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // The text waiting since `done` goes out before the raw byte, which keeps the order.
            AppendUtf8(out, text.substr(done, i - done));
            out.push_back(static_cast<char>(unit - 0xDC00));
            done = i + 1;
        }
    }
    AppendUtf8(out, text.substr(done));
    return out;
}

std::u16string VisibleText(std::u16string_view text) {
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each replacement is one unit for one unit, so the length and positions stay the same.
        char16_t& unit = out[i];
        if (unit < 0x20) {
            unit = static_cast<char16_t>(0x2400 + unit);
        } else if (unit == 0x7F) {
            unit = u'\u2421';
        } else if ((unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029) {
            unit = u'\uFFFD';
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 &&
                   out[i + 1] <= 0xDFFF) {
            // Skips the low half, which the next round would otherwise take for a lone surrogate.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = u'\uFFFD';
        }
    }
    return out;
}

std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    // Only a first guess: a unit can need three bytes, and the string then grows.
    out.reserve(text.size() + text.size() / 2);
    AppendUtf8(out, text);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

std::u16string U16(std::string_view utf8) { return DecodeUtf8Lenient(utf8); }

std::string U8(std::u16string_view text) { return EncodeUtf8(text); }

}  // namespace deriveriz
