#include "entry_pages.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "registered_entries.h"

namespace deriveriz {
namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A unit of a line as text: a byte of the code page stands for itself
// where it is ASCII, which is all that the markers hold.
char16_t Unit(char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); }
char16_t Unit(char16_t c) { return c; }

// Whether `text` starts at `at` with `piece` (ASCII, lower case), letters
// in any case.
template <typename Char>
bool StartsIgnoringCase(std::basic_string_view<Char> text, std::size_t at, std::string_view piece) {
    if (text.size() - at < piece.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (AsciiLower(Unit(text[at + i])) != static_cast<char16_t>(piece[i])) return false;
    return true;
}

// Whether `text` starts at `at` with `piece` (ASCII), exactly.
template <typename Char>
bool StartsWith(std::basic_string_view<Char> text, std::size_t at, std::u16string_view piece) {
    if (text.size() - at < piece.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (Unit(text[at + i]) != piece[i]) return false;
    return true;
}

std::size_t FindLess(std::u16string_view line, std::size_t from) { return line.find(u'<', from); }
std::size_t FindLess(std::string_view line, std::size_t from) {
    if (from >= line.size()) return std::string_view::npos;
    const void* found = std::memchr(line.data() + from, '<', line.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - line.data()) : std::string_view::npos;
}

void Decode(std::u16string& out, std::u16string_view value) { out.assign(value); }
void Decode(std::u16string& out, std::string_view value) {
    out.clear();
    platform::AppendAnsiDecoded(out, value);
}

// The objects of the lines, read tag by tag.
class EntryReader {
public:
    explicit EntryReader(const std::function<void(const ContentsEntry&)>& entry) : entry_(entry) {}

    template <typename Char>
    void Read(std::basic_string_view<Char> line) {
        for (std::size_t at = FindLess(line, 0); at != std::basic_string_view<Char>::npos;
             at = FindLess(line, at + 1)) {
            if (StartsWith(line, at, kNameMarker)) {
                Value(line, at + kNameMarker.size(), name_);
            } else if (StartsWith(line, at, kLocalMarker)) {
                hasLocal_ = Value(line, at + kLocalMarker.size(), local_);
            } else if (StartsIgnoringCase(line, at, "<object") || StartsIgnoringCase(line, at, "</object>")) {
                // An object that is not closed ends where the next begins.
                Finish();
            }
        }
    }

    // Hands over the object read so far, if it is an entry.
    void Finish() {
        if (hasLocal_) entry_(ContentsEntry{name_, local_});
        name_.clear();
        local_.clear();
        hasLocal_ = false;
    }

private:
    // The value that starts at `from` and ends before the next quote; false
    // (and nothing) when no quote ends it on its line.
    template <typename Char>
    static bool Value(std::basic_string_view<Char> line, std::size_t from, std::u16string& out) {
        const std::size_t quote = line.find(static_cast<Char>('"'), from);
        if (quote == std::basic_string_view<Char>::npos) {
            out.clear();
            return false;
        }
        Decode(out, line.substr(from, quote - from));
        return true;
    }

    const std::function<void(const ContentsEntry&)>& entry_;
    std::u16string name_;
    std::u16string local_;
    bool hasLocal_ = false;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The names of PageBelowProject, joined with "/": one text for each page.
std::optional<std::u16string> PageKey(std::u16string_view local) {
    if (local.find(u"::") != std::u16string_view::npos) return std::nullopt;
    local = local.substr(0, local.find(u'#'));
    for (const char16_t c : local) {
        if (IsSeparator(c)) break;
        if (c == u':') return std::nullopt;
    }
    std::u16string key;
    key.reserve(local.size());
    for (const char16_t c : local) {
        if (!IsSeparator(c)) {
            key += c;
        } else if (!key.empty() && key.back() != u'/') {
            key += u'/';
        }
    }
    if (!key.empty() && key.back() == u'/') key.pop_back();
    if (key.empty()) return std::nullopt;
    return key;
}

std::vector<std::u16string> Names(std::u16string_view key) {
    std::vector<std::u16string> names;
    for (std::size_t start = 0;;) {
        const std::size_t end = key.find(u'/', start);
        names.emplace_back(key.substr(start, end - start));
        if (end == std::u16string_view::npos) return names;
        start = end + 1;
    }
}

}  // namespace

std::optional<std::vector<std::u16string>> PageBelowProject(std::u16string_view local) {
    const std::optional<std::u16string> key = PageKey(local);
    if (!key) return std::nullopt;
    return Names(*key);
}

void ForEachContentsEntry(const LineList& lines, const std::function<void(const ContentsEntry&)>& entry) {
    EntryReader reader(entry);
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        if (const auto bytes = lines.LineBytes(i)) {
            reader.Read(*bytes);
        } else {
            reader.Read(lines.Line(i));
        }
    }
    reader.Finish();
}

std::size_t FindDeadEntries(const LineList& lines, const EntryPageLook& look,
                            const std::function<void(DeadEntry&&)>& dead, const std::function<void()>& beforeLook) {
    std::unordered_map<std::u16string, platform::PageLook> looked;
    ForEachContentsEntry(lines, [&](const ContentsEntry& entry) {
        std::optional<std::u16string> key = PageKey(entry.local);
        if (!key) return;
        auto found = looked.find(*key);
        if (found == looked.end()) {
            if (beforeLook) beforeLook();
            const std::vector<std::u16string> names = Names(*key);
            found = looked.emplace(std::move(*key), look(names)).first;
        }
        if (found->second == platform::PageLook::There) return;
        dead(DeadEntry{std::u16string(entry.name), std::u16string(entry.local),
                       found->second == platform::PageLook::CannotLook});
    });
    return looked.size();
}

void DeadEntries::Add(DeadEntry&& entry) {
    ++(entry.cannotLook ? cannotLook : missing);
    if (named.size() < kDeadEntriesNamed) named.push_back(std::move(entry));
}

}  // namespace deriveriz
