// The Windows platform layer's text services: the path separator, lower
// case, the ANSI code page and the system's error texts.
#include <windows.h>

#include <array>
#include <optional>

#include "files.h"
#include "utf.h"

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

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The marks that end a sentence when a blank, a line break or the end of
// the text follows them ("1.5" goes on), and those of Chinese and Japanese,
// which end one where they stand.
bool EndsSentence(char16_t c) { return c == u'.' || c == u'!' || c == u'?'; }
bool EndsSentenceAlone(char16_t c) { return c == u'\u3002' || c == u'\uFF01' || c == u'\uFF1F'; }

// The errors whose system texts are sentences with inserts and nothing
// else (in the system's or wine's words): where no sentence of the text
// is left, one of them is told by its number and name, any other by its
// number alone.
#define DERIVERIZ_NAMED(code) {code, u"" #code}
struct NamedError {
    DWORD code;
    const char16_t* name;
};
constexpr NamedError kNamedErrors[] = {
    DERIVERIZ_NAMED(ERROR_WRONG_DISK),
    DERIVERIZ_NAMED(ERROR_SEM_USER_LIMIT),
    DERIVERIZ_NAMED(ERROR_DISK_CHANGE),
    DERIVERIZ_NAMED(ERROR_CHILD_NOT_COMPLETE),
    DERIVERIZ_NAMED(ERROR_INVALID_ORDINAL),
    DERIVERIZ_NAMED(ERROR_INVALID_STARTING_CODESEG),
    DERIVERIZ_NAMED(ERROR_INVALID_STACKSEG),
    DERIVERIZ_NAMED(ERROR_INVALID_MODULETYPE),
    DERIVERIZ_NAMED(ERROR_INVALID_EXE_SIGNATURE),
    DERIVERIZ_NAMED(ERROR_EXE_MARKED_INVALID),
    DERIVERIZ_NAMED(ERROR_BAD_EXE_FORMAT),
    DERIVERIZ_NAMED(ERROR_ITERATED_DATA_EXCEEDS_64k),
    DERIVERIZ_NAMED(ERROR_INVALID_MINALLOCSIZE),
    DERIVERIZ_NAMED(ERROR_DYNLINK_FROM_INVALID_RING),
    DERIVERIZ_NAMED(ERROR_IOPL_NOT_ENABLED),
    DERIVERIZ_NAMED(ERROR_INVALID_SEGDPL),
    DERIVERIZ_NAMED(ERROR_AUTODATASEG_EXCEEDS_64k),
    DERIVERIZ_NAMED(ERROR_RING2SEG_MUST_BE_MOVABLE),
    DERIVERIZ_NAMED(ERROR_RELOC_CHAIN_XEEDS_SEGLIM),
    DERIVERIZ_NAMED(ERROR_INFLOOP_IN_RELOC_CHAIN),
    DERIVERIZ_NAMED(ERROR_MR_MID_NOT_FOUND),
};
#undef DERIVERIZ_NAMED

// Where a printf conversion that starts at `at` (just after its "%") ends,
// or 0 where none starts there. Some of the system's texts carry the
// kernel's inserts ("...for the file %hs", "...at 0x%08lx", "%wZ"): flags
// ("-", "+", "#", "0"), a width, a precision, a size ("h", "hh", "l",
// "ll", "w", "I", "I32", "I64", "L") and the conversion. None of them is
// one of FormatMessageW's escapes (%n, %r, %t, %b, %0 and a mark after
// "%"), which stay what they stand for: "%0" ends the text unless a width
// and a conversion follow it.
std::size_t PrintfEnd(std::u16string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && std::u16string_view(u"-+#0").find(text[i]) != std::u16string_view::npos) ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    for (const std::u16string_view size : {u"I64", u"I32", u"hh", u"ll", u"h", u"l", u"w", u"I", u"L"}) {
        if (text.substr(i).starts_with(size)) {
            i += size.size();
            break;
        }
    }
    if (i < text.size() && std::u16string_view(u"diouxXcCsSpZ").find(text[i]) != std::u16string_view::npos)
        return i + 1;
    return 0;
}

std::u16string NumberAndName(DWORD code) {
    std::u16string text = u"Windows error " + U16(std::to_string(code));
    for (const NamedError& named : kNamedErrors)
        if (named.code == code) text += u" (" + std::u16string(named.name) + u")";
    return text;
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
    // The text is read a sentence at a time, each with the blanks and line
    // breaks after it. A sentence with an insert that is not filled is left
    // out whole: without its insert it says something else, or nothing
    // ("...message number 0x in the message file for").
    std::u16string out;       // the sentences kept
    std::u16string sentence;  // the one being read
    bool cut = false;         // it has an insert that is not filled
    bool ended = false;       // its end mark is read: the next word begins another
    bool marked = false;      // the last character may end it, if a blank follows
    const auto begin = [&](bool blank) {
        if (marked && blank) ended = true;
        if (ended && !blank) {
            if (!cut) out += sentence;
            sentence.clear();
            cut = ended = false;
        }
    };
    const auto add = [&](char16_t c) {
        begin(IsBlank(c));
        sentence += c;
        marked = EndsSentence(c);
        if (EndsSentenceAlone(c) || c == u'\n') ended = true;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'%' || i + 1 == raw.size()) {
            add(raw[i]);
            continue;
        }
        const char16_t next = raw[i + 1];
        if (const std::size_t end = IsDigit(next) && next != u'0' ? 0 : PrintfEnd(raw, i + 1)) {
            // A printf insert, never filled: it begins a sentence where the
            // last one has ended, and cuts it.
            begin(false);
            marked = false;
            cut = true;
            i = end - 1;
            continue;
        }
        if (IsDigit(next) && next != u'0') {
            // %1 to %99, perhaps with a printf format: %1!d!.
            std::size_t end = i + 2;
            if (end < raw.size() && IsDigit(raw[end])) ++end;
            const bool first = end == i + 2 && next == u'1';
            if (end < raw.size() && raw[end] == u'!') {
                const std::size_t close = raw.find(u'!', end + 1);
                end = close == std::u16string::npos ? raw.size() : close + 1;
            }
            // It begins a sentence where the last one has ended.
            begin(false);
            marked = false;
            if (first && !subject.empty()) {
                // A name, whatever marks it has: part of the sentence.
                sentence += subject;
            } else {
                cut = true;
            }
            i = end - 1;
            continue;
        }
        // The escapes: %n a line break, %0 the end without one, %% and the
        // like the character itself.
        ++i;
        if (next == u'0') break;
        if (next == u'n' || next == u'r') {
            add(u'\n');
        } else if (next == u't') {
            add(u'\t');
        } else {
            add(next);
        }
    }
    if (!cut) out += sentence;
    // Blanks the system's texts may have: doubled, before a punctuation
    // mark, at either end.
    std::u16string tidy;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c == u' ' && (tidy.empty() || tidy.back() == u' ' || tidy.back() == u'\n')) continue;
        const bool mark = c == u'.' || c == u',' || c == u':' || c == u';' || c == u')' || c == u'»';
        if (mark && !tidy.empty() && tidy.back() == u' ') tidy.pop_back();
        tidy += c;
    }
    std::u16string text = TrimErrorText(std::move(tidy));
    // Nothing left (or no text at all): the error's number, and its name.
    if (text.empty()) return NumberAndName(code);
    return text;
}

}  // namespace win32

}  // namespace deriveriz::platform
