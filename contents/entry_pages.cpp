#include "entry_pages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "growing_array.h"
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

// The names of PageBelowProject, joined with "/" into `key`: one text for
// each page. False when the value is not looked at.
bool PageKey(std::u16string_view local, std::u16string& key) {
    key.clear();
    if (local.find(u"::") != std::u16string_view::npos) return false;
    local = local.substr(0, local.find(u'#'));
    for (const char16_t c : local) {
        if (IsSeparator(c)) break;
        if (c == u':') return false;
    }
    for (const char16_t c : local) {
        if (!IsSeparator(c)) {
            key += c;
        } else if (!key.empty() && key.back() != u'/') {
            key += u'/';
        }
    }
    if (!key.empty() && key.back() == u'/') key.pop_back();
    return !key.empty();
}

void Names(std::u16string_view key, std::vector<std::u16string>& names) {
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t end = key.find(u'/', start);
        if (count == names.size()) names.emplace_back();
        names[count].assign(key.substr(start, end - start));
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    names.resize(count + 1);
}

// The pages looked for, by their keys: the keys one after the other in one
// text, with the hash and the look of each beside, and an open-addressing
// table of small slots (part of the hash, the key's number) over them. A
// collection of a million entries has a million pages: the table must stay
// small, and a key is compared only where its slot's hash matches.
class LookedPages {
public:
    // What was found for `key`, if it was looked for; else nothing, and
    // Add must follow with its look.
    std::optional<platform::PageLook> Find(std::u16string_view key) {
        hash_ = Hash(key);
        const auto tag = static_cast<std::uint32_t>(hash_ >> 32);
        for (at_ = hash_ & Mask();; at_ = (at_ + 1) & Mask()) {
            const Slot& slot = slots_[at_];
            if (slot.key == 0) return std::nullopt;
            if (slot.tag == tag && Key(slot.key - 1) == key) return looks_[slot.key - 1];
        }
    }
    void Add(std::u16string_view key, platform::PageLook look) {
        keys_.Append(key.data(), key.size());
        ends_.push_back(keys_.size());
        hashes_.push_back(hash_);
        looks_.push_back(look);
        slots_[at_] = Slot{static_cast<std::uint32_t>(hash_ >> 32), static_cast<std::uint32_t>(ends_.size())};
        if (2 * ends_.size() > slots_.size()) Grow();
    }
    std::size_t Count() const { return ends_.size(); }

private:
    struct Slot {
        std::uint32_t tag = 0;  // the hash's high half
        std::uint32_t key = 0;  // the key's number + 1; 0: empty
    };

    static std::uint64_t Hash(std::u16string_view text) {
        std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
        for (const char16_t unit : text) hash = (hash ^ unit) * 1099511628211ULL;
        return hash ^ (hash >> 29);
    }
    std::size_t Mask() const { return slots_.size() - 1; }
    std::u16string_view Key(std::size_t number) const {
        const std::size_t start = number == 0 ? 0 : ends_[number - 1];
        return std::u16string_view(keys_.data() + start, ends_[number] - start);
    }
    void Grow() {
        if (ends_.size() >= 0xFFFFFFFFu / 2) throw std::bad_alloc();
        slots_.assign(slots_.size() * 2, Slot{});
        for (std::size_t number = 0; number < ends_.size(); ++number) {
            std::size_t at = hashes_[number] & Mask();
            while (slots_[at].key != 0) at = (at + 1) & Mask();
            slots_[at] = Slot{static_cast<std::uint32_t>(hashes_[number] >> 32), static_cast<std::uint32_t>(number + 1)};
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    GrowingArray<char16_t> keys_;
    GrowingArray<std::size_t> ends_;
    GrowingArray<std::uint64_t> hashes_;
    GrowingArray<platform::PageLook> looks_;
    std::uint64_t hash_ = 0;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<std::u16string>> PageBelowProject(std::u16string_view local) {
    std::u16string key;
    if (!PageKey(local, key)) return std::nullopt;
    std::vector<std::u16string> names;
    Names(key, names);
    return names;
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

std::size_t FindDeadEntries(const LineList& lines, const EntryPageLook& look, const DeadEntryFound& dead,
                            const std::function<void()>& beforeLook) {
    LookedPages looked;
    std::u16string key;
    std::vector<std::u16string> names;
    ForEachContentsEntry(lines, [&](const ContentsEntry& entry) {
        if (!PageKey(entry.local, key)) return;
        std::optional<platform::PageLook> found = looked.Find(key);
        if (!found) {
            if (beforeLook) beforeLook();
            Names(key, names);
            found = look(names);
            looked.Add(key, *found);
        }
        if (*found != platform::PageLook::There) dead(entry, *found == platform::PageLook::CannotLook);
    });
    return looked.Count();
}

void DeadEntries::Add(const ContentsEntry& entry, bool unknown) {
    ++(unknown ? cannotLook : missing);
    if (named.size() < kDeadEntriesNamed)
        named.push_back(DeadEntry{std::u16string(entry.name), std::u16string(entry.local), unknown});
}

}  // namespace deriveriz
