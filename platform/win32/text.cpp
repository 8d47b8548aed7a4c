// The Windows platform layer's text services: the path separator, lower
// case, the ANSI code page and the system's error texts.
#include <windows.h>

#include <array>
#include <optional>

#include "files.h"

namespace deriveriz::platform {

using win32::U;

char16_t PathSeparator() { return u'\\'; }

void LowerCaseInPlace(std::u16string& text) {
    if (!text.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
}

std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    LowerCaseInPlace(out);
    return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string out;
    AppendAnsiDecoded(out, bytes);
    return out;
}

void AppendAnsiDecoded(std::u16string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const int size = static_cast<int>(bytes.size());
    const std::size_t start = out.size();
    // No code page gives more UTF-16 units than it has bytes: one call
    // almost always does; else it is asked how many there are.
    out.resize(start + bytes.size());
    int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + start), size);
    if (n == 0) {
        n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
        out.resize(start + static_cast<std::size_t>(n));
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + start), n);
    }
    out.resize(start + static_cast<std::size_t>(n));
}

void AppendAnsi(std::string& out, std::u16string_view text) {
    if (text.empty()) return;
    const auto* units = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    // Best fit allowed; what has none becomes the code page's default, '?'.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, units, size, nullptr, 0, nullptr, nullptr);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_ACP, 0, units, size, out.data() + start, n, nullptr, nullptr);
}

// Large pages need a privilege that an editor's account does not have.
void AdviseLargeBlock(void*, std::size_t) {}

const char16_t* AnsiByteTable() {
    // Only a code page of one byte per character that keeps ASCII has one.
    static const std::optional<std::array<char16_t, 256>> table = []() -> std::optional<std::array<char16_t, 256>> {
        CPINFO info{};
        if (!::GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return std::nullopt;
        std::array<char16_t, 256> units{};
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            wchar_t unit = 0;
            if (::MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1) return std::nullopt;
            if (b < 0x80 && unit != static_cast<wchar_t>(b)) return std::nullopt;
            units[static_cast<std::size_t>(b)] = static_cast<char16_t>(unit);
        }
        return units;
    }();
    return table ? table->data() : nullptr;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

bool AnsiCanHold(std::u16string_view text) { return AnsiToUtf16(Utf16ToAnsi(text)) == text; }

std::u16string ErrorText(int code) { return win32::ErrorTextAbout(static_cast<DWORD>(code), {}); }

namespace win32 {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The character that closes `open` around an insert, or 0.
char16_t Closing(char16_t open) {
    switch (open) {
    case u'\'': return u'\'';
    case u'"': return u'"';
    case u'(': return u')';
    case u'«': return u'»';
    case u'“': return u'”';
    default: return 0;
    }
}

}  // namespace

std::u16string ErrorTextAbout(DWORD code, std::u16string_view subject) {
    // Asked for as it is stored, its inserts untouched: a text whose insert
    // is given no argument cannot be asked for otherwise.
    wchar_t* buffer = nullptr;
    const DWORD n = SystemCalls().formatMessage(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::u16string raw = n ? U(buffer, n) : std::u16string();
    if (buffer) ::LocalFree(buffer);
    std::u16string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'%' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char16_t next = raw[i + 1];
        if (IsDigit(next) && next != u'0') {
            // %1 to %99, perhaps with a printf format: %1!d!.
            std::size_t end = i + 2;
            if (end < raw.size() && IsDigit(raw[end])) ++end;
            const bool first = end == i + 2 && next == u'1';
            if (end < raw.size() && raw[end] == u'!') {
                const std::size_t close = raw.find(u'!', end + 1);
                end = close == std::u16string::npos ? raw.size() : close + 1;
            }
            if (first && !subject.empty()) {
                out += subject;
            } else if (!out.empty() && end < raw.size() && raw[end] == Closing(out.back())) {
                // Dropped with the quotes or brackets around it.
                out.pop_back();
                ++end;
            }
            i = end - 1;
            continue;
        }
        // The escapes: %n a line break, %0 the end without one, %% and the
        // like the character itself.
        ++i;
        if (next == u'0') break;
        if (next == u'n' || next == u'r') {
            out += u'\n';
        } else if (next == u't') {
            out += u'\t';
        } else {
            out += next;
        }
    }
    // What a dropped insert leaves: doubled blanks, a blank before a
    // punctuation mark, blanks at either end.
    std::u16string tidy;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c == u' ' && (tidy.empty() || tidy.back() == u' ' || tidy.back() == u'\n')) continue;
        const bool mark = c == u'.' || c == u',' || c == u':' || c == u';' || c == u')' || c == u'»';
        if (mark && !tidy.empty() && tidy.back() == u' ') tidy.pop_back();
        tidy += c;
    }
    return TrimErrorText(std::move(tidy));
}

}  // namespace win32

}  // namespace deriveriz::platform
