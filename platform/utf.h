// UTF-8 <-> UTF-16 conversions shared by every layer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace deriveriz {

// Strict decoding: nullopt for overlong forms, encoded surrogates, code
// points above U+10FFFF, stray or missing continuation bytes.
std::optional<std::u16string> DecodeUtf8Strict(std::string_view bytes);
// Strict decoding of text that comes in pieces: appends the longest run of
// whole, valid sequences at the start of `bytes` to `out` and returns the
// number of bytes it used. What is left is a sequence cut short by the end
// of `bytes`, or bytes that are not UTF-8 (always so when four or more are
// left).
std::size_t DecodeUtf8StrictPrefix(std::string_view bytes, std::u16string& out);

// Lenient decoding for names handed over by the system: every byte that is
// not part of a valid sequence becomes U+FFFD.
std::u16string DecodeUtf8Lenient(std::string_view bytes);

// Unpaired surrogates become U+FFFD.
std::string EncodeUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, std::u16string_view text);

// File names on POSIX: bytes that form valid UTF-8 become characters, every
// other byte b becomes the lone surrogate U+DC00 + b (b >= 0x80), and
// EncodeFileName gives exactly those bytes back, so every name round-trips.
std::u16string DecodeFileName(std::string_view bytes);
std::string EncodeFileName(std::u16string_view text);

// Text made safe to show as one line: C0 controls and DEL become their
// control pictures (U+2400..U+2421), C1 controls, U+2028, U+2029 and lone
// surrogates become U+FFFD. Everything else is kept.
std::u16string VisibleText(std::u16string_view text);

// Shorthands for ASCII literals and for text going to a terminal.
std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view text);

}  // namespace deriveriz
