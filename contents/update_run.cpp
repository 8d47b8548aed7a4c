#include "update_run.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "growing_array.h"
#include "platform.h"
#include "registered_entries.h"
#include "utf.h"

namespace deriveriz {
namespace {

std::u16string Join(std::u16string folder, std::u16string_view name) {
    folder += platform::PathSeparator();
    folder += name;
    return folder;
}

std::u16string Decimal(std::int64_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

// The scanned folder names, found by their text: open addressing over their
// places in the list, each with its name's hash beside it. A name that
// occurs twice is found at its first place.
class FolderIndex {
public:
    explicit FolderIndex(const LineList& names) : names_(names) {
        if (names.Count() >= kEmpty) throw std::bad_alloc();
        std::size_t size = 16;
        while (size < 2 * names.Count()) size *= 2;
        slots_.reserve(size);
        for (std::size_t i = 0; i < size; ++i) slots_.push_back(Slot{0, kEmpty});
        first_.reserve(names.Count());
        mask_ = size - 1;
        // In batches: the slots of a batch are fetched from memory side by
        // side instead of one after the other.
        std::array<std::uint32_t, kBatch> hashes;
        for (std::size_t from = 0; from < names.Count(); from += kBatch) {
            const std::size_t count = std::min(kBatch, names.Count() - from);
            for (std::size_t k = 0; k < count; ++k) {
                hashes[k] = Hash(names.Line(from + k));
                __builtin_prefetch(&slots_[hashes[k] & mask_]);
            }
            for (std::size_t k = 0; k < count; ++k) {
                const std::u16string_view name = names.Line(from + k);
                std::size_t at = hashes[k] & mask_;
                while (slots_[at].place != kEmpty && !Holds(slots_[at], hashes[k], name)) at = (at + 1) & mask_;
                if (slots_[at].place == kEmpty) slots_[at] = Slot{hashes[k], static_cast<std::uint32_t>(from + k)};
                first_.push_back(slots_[at].place);
            }
        }
    }

    static constexpr std::size_t kBatch = 32;

    // Calls `found` with the first place of each of the `count` texts
    // (at most kBatch) that is a name; the others are left out. The lookups
    // of a batch wait for memory together: a large index is far bigger than
    // the processor's caches, and names come in an order of their own.
    template <typename Found>
    void FindEach(const std::u16string_view* texts, std::size_t count, Found&& found) const {
        std::array<std::uint32_t, kBatch> hashes;
        for (std::size_t k = 0; k < count; ++k) {
            hashes[k] = Hash(texts[k]);
            __builtin_prefetch(&slots_[hashes[k] & mask_]);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Slot& slot = slots_[hashes[k] & mask_];
            if (slot.place != kEmpty) __builtin_prefetch(names_.Line(slot.place).data());
        }
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t at = hashes[k] & mask_; slots_[at].place != kEmpty; at = (at + 1) & mask_) {
                if (Holds(slots_[at], hashes[k], texts[k])) {
                    found(static_cast<std::size_t>(slots_[at].place));
                    break;
                }
            }
        }
    }

    // The first place of the name at `place`.
    std::size_t First(std::size_t place) const { return first_[place]; }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        std::uint32_t hash;
        std::uint32_t place;
    };

    static std::uint32_t Hash(std::u16string_view text) {
        std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
        for (const char16_t unit : text) hash = (hash ^ unit) * 1099511628211ULL;
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }
    bool Holds(const Slot& slot, std::uint32_t hash, std::u16string_view text) const {
        return slot.hash == hash && names_.Line(slot.place) == text;
    }

    const LineList& names_;
    GrowingArray<Slot> slots_;  // large blocks: on large pages where there are
    GrowingArray<std::uint32_t> first_;
    std::size_t mask_ = 0;
};

void InsertBlock(LineList& lines, const std::u16string* block, std::size_t count) {
    const long long at = FindInsertPoint(lines);
    for (std::size_t i = 0; i < count; ++i) lines.Insert(at + static_cast<long long>(i), block[i]);
}

}  // namespace

void CheckNumbersFit(std::int32_t lastNumber, long long entries) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t last = lastNumber;
    if (entries <= 0 || last + entries + 10 <= kMax) return;
    for (long long i = 0; i < entries; ++i, ++last) {
        if (last % 10 == 0 && last + 10 > kMax) {
            throw Error(u"Cannot add group " + Decimal(last + 1) + u"-" + Decimal(last + 10) +
                        u": issue numbers end at 2147483647");
        }
        if (last + 1 > kMax)
            throw Error(u"Cannot add issue " + Decimal(last + 1) + u": issue numbers end at 2147483647");
    }
}

namespace {

// Beyond every issue number a run can expect (they end at 2147483647): a
// number of 18 digits. Ten times it fits in 64 bits.
constexpr std::int64_t kBeyondEveryIssue = 100000000000000000;

// The name of a folder as far as it names an issue: "rizad" and decimal
// digits, no sign. `number` is beyond every issue for digits too many.
struct IssueName {
    std::int64_t number = 0;
    bool leadingZero = false;  // "rizad019": issue 19 misnamed
};
std::optional<IssueName> ParseIssueName(std::u16string_view name) {
    constexpr std::u16string_view kPrefix = u"rizad";
    if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::u16string_view digits = name.substr(kPrefix.size());
    if (digits.empty()) return std::nullopt;
    IssueName issue;
    for (const char16_t digit : digits) {
        if (digit < u'0' || digit > u'9') return std::nullopt;
        issue.number = std::min(issue.number * 10 + (digit - u'0'), kBeyondEveryIssue);
    }
    issue.leadingZero = digits[0] == u'0' && digits.size() > 1;
    // No entry can carry a number past 32 bits: such a folder is no issue.
    if (issue.number > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return issue;
}

// The subfolders a scan leaves out, by their names as the system gives them.
bool IsLeftOut(std::u16string_view name) {
    return name == u"." || name == u".." || name == u"index.files" || name == u"images";
}

std::u16string IssueFolder(std::int64_t number) { return u"rizad" + Decimal(number); }

// The start page an issue's entry points at, below the project folder.
std::u16string StartPage(std::u16string_view folder, std::int64_t number) {
    const std::u16string issue = IssueFolder(number);
    return std::u16string(folder) + platform::PathSeparator() + issue + platform::PathSeparator() + u"index.htm";
}

// The order a refusal tells its folders in: issues by number, then the
// other folders by name; the same on every file system.
bool ToldBefore(const RefusedFolder& a, const RefusedFolder& b) {
    const bool aStray = a.kind == RefusedFolder::Kind::Stray;
    const bool bStray = b.kind == RefusedFolder::Kind::Stray;
    if (aStray != bStray) return bStray;
    if (a.number != b.number) return a.number < b.number;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.folder < b.folder;
}

// A list whose lines are not the new folders (a line typed into it during
// the scan) would add entries for no folder, or leave one out.
void CheckEveryFolderListed(long long entries, std::size_t folders) {
    if (entries == static_cast<long long>(folders)) return;
    throw Error(u"The list of new folders holds " + Decimal(entries) + u" lines for " +
                Decimal(static_cast<std::int64_t>(folders)) + u" new folders: it was changed during the run. Nothing "
                u"was written; run the update again");
}

}  // namespace

std::optional<Refusal> FindRefusal(std::int32_t lastNumber, const std::vector<std::u16string_view>& newFolders,
                                   const PageLookup& page) {
    using Kind = RefusedFolder::Kind;
    Refusal refusal;
    refusal.lastNumber = lastNumber;
    std::vector<RefusedFolder>& told = refusal.folders;
    // The issues after the last one that are there, misnamed ones too
    // (renamed, they are), by number, a folder named right first.
    struct Present {
        std::int64_t number;
        bool misnamed;
        std::u16string_view folder;
        auto operator<=>(const Present&) const = default;
    };
    std::vector<Present> present;
    for (const std::u16string_view name : newFolders) {
        const std::optional<IssueName> issue = ParseIssueName(name);
        if (!issue) {
            told.push_back({Kind::Stray, std::u16string(name), {}, 0});
        } else if (issue->number > lastNumber) {
            present.push_back({issue->number, issue->leadingZero, name});
        } else if (issue->leadingZero) {
            told.push_back({Kind::Misnamed, std::u16string(name), IssueFolder(issue->number), issue->number});
        } else {
            told.push_back({Kind::Filed, std::u16string(name), {}, issue->number});
        }
    }
    std::sort(present.begin(), present.end());
    for (std::size_t i = 0; i < present.size();) {
        const Present& issue = present[i];
        std::size_t end = i + 1;
        while (end < present.size() && present[end].number == issue.number) ++end;
        if (end - i > 1) {
            // One issue in two folders: two spellings of one name (it was
            // lower-cased), or a second copy with leading zeros.
            told.push_back({Kind::Twice, std::u16string(issue.folder), std::u16string(present[i + 1].folder),
                            issue.number});
        } else if (issue.misnamed) {
            // Copied whole with its inner folder named alike: renaming the
            // outer one alone would leave the start page where no entry
            // points.
            using platform::PageLook;
            LookRefusal ignored;
            const PageLook inner = page ? page(issue.folder, issue.folder, ignored) : PageLook::Missing;
            if (inner == PageLook::There || inner == PageLook::OtherCase) {
                told.push_back({Kind::BothMisnamed, std::u16string(issue.folder),
                                std::u16string(issue.folder) + platform::PathSeparator() + std::u16string(issue.folder),
                                issue.number});
            } else {
                told.push_back({Kind::Misnamed, std::u16string(issue.folder), IssueFolder(issue.number), issue.number});
            }
        } else if (page) {
            LookRefusal why;
            switch (page(issue.folder, IssueFolder(issue.number), why)) {
            case platform::PageLook::There:
                break;
            case platform::PageLook::Missing:
                told.push_back({Kind::Incomplete, std::u16string(issue.folder), StartPage(issue.folder, issue.number),
                                issue.number});
                break;
            case platform::PageLook::CannotLook:
                told.push_back({Kind::Unreadable, std::u16string(issue.folder), StartPage(issue.folder, issue.number),
                                issue.number, std::move(why)});
                break;
            case platform::PageLook::OtherCase:
                // Which names differ is told once the names on disk are read.
                told.push_back({Kind::Misspelled, std::u16string(issue.folder), IssueFolder(issue.number),
                                issue.number});
                break;
            }
        }
        i = end;
    }
    // A gap may be a long one: the issues past the first few are counted.
    std::int64_t expected = static_cast<std::int64_t>(lastNumber) + 1;
    std::size_t missing = 0;
    for (const Present& issue : present) {
        for (; expected < issue.number && missing < kRefusedNamed; ++expected, ++missing)
            told.push_back({Kind::Missing, IssueFolder(expected), std::u16string(issue.folder), expected});
        if (expected < issue.number) refusal.untold += issue.number - expected;
        expected = std::max(expected, issue.number + 1);
    }
    if (told.empty()) return std::nullopt;
    std::sort(told.begin(), told.end(), ToldBefore);
    // A box or a terminal line holds a few names, not thousands.
    std::array<std::size_t, RefusedFolder::kKinds> named{};
    std::erase_if(told, [&](const RefusedFolder& folder) {
        if (named.at(static_cast<std::size_t>(folder.kind))++ < kRefusedNamed) return false;
        ++refusal.untold;
        return true;
    });
    return refusal;
}

namespace {

// What to do about a look that the system refused, for the folder named.
std::u16string LookRemedy(const LookRefusal& why, const std::u16string& folder) {
    switch (why.remedy) {
    case LookRefusal::Remedy::Rights: return u"make sure you may read " + folder;
    case LookRefusal::Remedy::Gone: return u"make sure the disk or network share that holds " + folder + u" is there";
    case LookRefusal::Remedy::CloudClient:
        return u"start the sync client of the cloud folder that holds " + folder;
    case LookRefusal::Remedy::Other: break;
    }
    return u"the system refused it with error " + Decimal(why.code) + u"; make sure " + folder + u" can be read";
}

}  // namespace

std::u16string RefusalMessage(const Refusal& refusal) {
    using Kind = RefusedFolder::Kind;
    const auto quoted = [](std::u16string_view name) { return u"\"" + VisibleText(name) + u"\""; };
    std::u16string message = u"The new folders are not the next issues after issue " + Decimal(refusal.lastNumber) + u": ";
    bool first = true;
    for (const RefusedFolder& folder : refusal.folders) {
        if (!std::exchange(first, false)) message += u"; ";
        switch (folder.kind) {
        case Kind::Stray:
            message += quoted(folder.folder) + u" is not an issue folder: move it out of the project folder";
            break;
        case Kind::Filed:
            message += quoted(folder.folder) + u" is not listed and does not come after issue " +
                       Decimal(refusal.lastNumber) + u": list it by hand or move it out of the project folder";
            break;
        case Kind::Misnamed:
        case Kind::Misspelled:
            message += quoted(folder.folder) + u" should be called " + folder.detail + u": rename it";
            break;
        case Kind::BothMisnamed:
            message += quoted(folder.folder) + u" and " + quoted(folder.detail) + u" should be called " +
                       IssueFolder(folder.number) + u": rename both";
            break;
        case Kind::Twice:
            message += quoted(folder.folder) + u" and " + quoted(folder.detail) + u" are one issue, " +
                       IssueFolder(folder.number) + u": ";
            if (folder.folder == IssueFolder(folder.number) && folder.detail != folder.folder) {
                message += u"keep " + quoted(folder.folder) + u" and move " + quoted(folder.detail) +
                           u" out of the project folder";
            } else {
                message += u"keep one of them, renamed to " + IssueFolder(folder.number) +
                           u", and move the other out of the project folder";
            }
            break;
        case Kind::Missing:
            message += folder.folder + u" is missing (" + quoted(folder.detail) + u" was found): copy issue " +
                       Decimal(folder.number) + u" into the project folder";
            break;
        case Kind::Incomplete:
            message += quoted(folder.folder) + u" has no " + VisibleText(folder.detail) + u": copy issue " +
                       Decimal(folder.number) + u" again whole";
            break;
        case Kind::Unreadable:
            message += VisibleText(folder.detail) + u" could not be looked for (" + folder.why.text + u"): " +
                       LookRemedy(folder.why, quoted(folder.folder)) + u", then run again";
            break;
        }
    }
    if (refusal.untold > 0) message += u"; and " + Decimal(refusal.untold) + u" more";
    return message;
}

void CheckFoldersContinueNumbering(std::int32_t lastNumber, long long entries,
                                   const std::vector<std::u16string_view>& newFolders, const PageLookup& page,
                                   const std::function<void(Refusal&)>& nameAsOnDisk) {
    if (std::optional<Refusal> refusal = FindRefusal(lastNumber, newFolders, page)) {
        if (nameAsOnDisk) nameAsOnDisk(*refusal);
        std::u16string message = RefusalMessage(*refusal);
        throw Error(std::move(message), std::move(*refusal));
    }
    CheckEveryFolderListed(entries, newFolders.size());
}


std::u16string UpdateRun::ContentsPath() const { return Join(ProjectFolder(), kContentsFileName); }

bool ListIssueFolders(const std::u16string& folder, LineList& list, RunHost& host) {
    std::u16string pattern = folder;
    if (pattern.empty() || pattern.back() != platform::PathSeparator())
        pattern += platform::PathSeparator();
    std::u16string lowered;
    return platform::ListFolder(pattern, [&](const platform::FolderEntry& entry) {
        host.ProcessMessages();
        if (!entry.directory) return;
        const std::u16string& name = entry.name;
        if (IsLeftOut(name)) return;
        lowered.assign(name);
        platform::LowerCaseInPlace(lowered);
        list.Add(lowered);
    });
}

long long FindInsertPoint(const LineList& lines) {
    for (std::size_t j = lines.Count(); j-- > 0;) {
        if (lines.LineHolds(j, u"</UL>")) return static_cast<long long>(j) - 1;
    }
    return -1;
}

namespace {

// A line of the end of a contents file as its tags are looked at: ASCII
// letters in lower case, every other character as a byte no tag holds.
// A list kept as bytes is looked at in its bytes (no code page puts "<"
// inside a character of two bytes), so that no other line is decoded.
std::string TagsOf(const LineList& lines, std::size_t index) {
    std::string line;
    if (const auto bytes = lines.LineBytes(index)) {
        line.assign(*bytes);
    } else {
        for (const char16_t unit : lines.Line(index)) line += unit < 0x80 ? static_cast<char>(unit) : '\x80';
    }
    for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return line;
}

std::string_view Trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

bool ClosesAList(std::string_view tags) { return Trimmed(tags) == "</ul>"; }
bool OpensAList(std::string_view tags) { return Trimmed(tags) == "<ul>"; }
bool EndsAnEntry(std::string_view tags) {
    std::string_view line = Trimmed(tags);
    if (line.ends_with("</li>")) line = Trimmed(line.substr(0, line.size() - 5));
    return line.ends_with("</object>");
}
std::size_t ClosingTags(std::string_view tags) {
    std::size_t count = 0;
    for (std::size_t at = tags.find("</ul>"); at != std::string_view::npos; at = tags.find("</ul>", at + 5)) ++count;
    return count;
}

// A line as a message shows it: on one line, a tab as \t, cut short.
std::u16string ShownLine(const LineList& lines, std::size_t index) {
    constexpr std::size_t kShown = 60;
    const auto bytes = lines.LineBytes(index);
    const std::u16string text = bytes ? platform::AnsiToUtf16(bytes->substr(0, 4 * kShown))
                                      : std::u16string(lines.Line(index).substr(0, 2 * kShown));
    std::u16string shown;
    std::size_t i = 0;
    for (std::size_t characters = 0; i < text.size() && characters < kShown; ++i, ++characters) {
        if (text[i] == u'\t') {
            shown += u"\\t";
        } else {
            shown += text[i];
            // A character of two units stays whole.
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) shown += text[++i];
        }
    }
    const bool cut = i < text.size() || (bytes ? bytes->size() > 4 * kShown : lines.Line(index).size() > 2 * kShown);
    return VisibleText(shown) + (cut ? u"…" : u"");
}

}  // namespace

std::optional<BrokenEnd> CheckInsertPoint(const LineList& lines) {
    using Kind = BrokenEnd::Kind;
    const long long at = FindInsertPoint(lines);
    if (at < 0) return std::nullopt;
    const std::size_t place = static_cast<std::size_t>(at);
    const std::size_t closing = place + 1;  // the last line that holds "</UL>"
    const auto broken = [&lines](Kind kind, std::size_t index) {
        return BrokenEnd{kind, static_cast<std::int64_t>(index) + 1, ShownLine(lines, index)};
    };
    // The last line after `from` that closes a list not written "</UL>".
    const auto closedOtherwise = [&lines](std::size_t from) -> std::optional<std::size_t> {
        for (std::size_t i = lines.Count(); i-- > from + 1;)
            if (ClosingTags(TagsOf(lines, i)) > 0) return i;
        return std::nullopt;
    };
    // Entries after the last "</UL>": the lists were closed before them.
    for (std::size_t i = lines.Count(); i-- > closing + 1;) {
        if (!EndsAnEntry(TagsOf(lines, i))) continue;
        if (const auto lower = closedOtherwise(i)) return broken(Kind::LowerCase, *lower);
        return broken(Kind::NothingClosed, i);
    }
    const std::string placeTags = TagsOf(lines, place);
    const std::string closingTags = TagsOf(lines, closing);
    if (ClosesAList(placeTags) && place > 0) {
        const std::string before = TagsOf(lines, place - 1);
        if (!EndsAnEntry(before) && !OpensAList(before)) return broken(Kind::Other, place);
        if (ClosingTags(closingTags) == 1) return std::nullopt;
        return broken(Kind::Other, closing);
    }
    if (!EndsAnEntry(placeTags)) return broken(Kind::Other, place);
    // The last entry, then one line that closes a list: which one is not.
    if (const std::size_t closes = ClosingTags(closingTags); closes >= 2)
        return broken(closes == 2 ? Kind::OnOneLine : Kind::Other, closing);
    if (const auto lower = closedOtherwise(closing)) return broken(Kind::LowerCase, *lower);
    return broken(Kind::GroupNotClosed, place);
}

std::u16string BrokenEndMessage(const BrokenEnd& end) {
    using Kind = BrokenEnd::Kind;
    const std::u16string line = u"line " + Decimal(end.line) + u" (\"" + end.text + u"\")";
    std::u16string message = u"The contents file does not end as expected: ";
    switch (end.kind) {
    case Kind::GroupNotClosed:
        message += line + u" should be followed by the closing </UL> of the last group's list; add a line "
                          u"\"\\t</UL>\" after it";
        break;
    case Kind::OnOneLine:
        message += line + u" closes the last group's list and the outer list on one line; put them on two lines, "
                          u"\"\\t</UL>\" and then \"</UL>\"";
        break;
    case Kind::NothingClosed:
        message += u"no list is closed after the last entry, " + line + u"; add the lines \"\\t</UL>\" and "
                   u"\"</UL>\" after it";
        break;
    case Kind::LowerCase:
        message += line + u" closes the outer list in lower case, where the run looks for \"</UL>\"; write it "
                          u"\"</UL>\"";
        break;
    case Kind::Other:
        message += u"the new entries would go at " + line + u", which is not the end of the last group's list; "
                   u"make the last entry's \"</OBJECT>\" be followed by \"\\t</UL>\" and \"</UL>\", each on a line "
                   u"of its own";
        break;
    }
    return message + u", then run again";
}

void AddContentsGroup(UpdateRun& run) {
    const std::int64_t first = static_cast<std::int64_t>(run.LastNumber) + 1;
    const std::array<std::u16string, 5> block = {
        u"\t</UL>",
        u"\t<LI> <OBJECT type=\"text/sitemap\">",
        u"\t\t<param name=\"Name\" value=\"" + Decimal(first) + u"-" + Decimal(first + 9) + u"\">",
        u"\t\t</OBJECT>",
        u"\t<UL>",
    };
    InsertBlock(run.ContentsLines, block.data(), block.size());
    run.host.GroupAdded(static_cast<std::int32_t>(first), static_cast<std::int32_t>(first + 9));
}

void AddContentsEntry(UpdateRun& run) {
    run.LastNumber = static_cast<std::int32_t>(static_cast<std::int64_t>(run.LastNumber) + 1);
    const std::u16string n = Decimal(run.LastNumber);
    const std::array<std::u16string, 4> block = {
        u"\t\t<LI> <OBJECT type=\"text/sitemap\">",
        u"\t\t\t<param name=\"Name\" value=\"" + n + u"\">",
        u"\t\t\t<param name=\"Local\" value=\"rizad" + n + u"\\rizad" + n + u"\\index.htm\">",
        u"\t\t\t</OBJECT>",
    };
    InsertBlock(run.ContentsLines, block.data(), block.size());
    run.host.EntryAdded(run.LastNumber);
}

void CopyTemplatePage(UpdateRun& run, std::int32_t number) {
    // Without a working folder there is no template page to copy.
    if (run.TemplateFolder.empty()) return;
    if (!run.TemplateRead) {
        run.TemplatePage = platform::ReadPage(Join(run.TemplateFolder, kTemplatePageName));
        run.TemplateRead = true;
    }
    if (!run.TemplatePage) return;
    // Spelled as the entry's Local value and the scan spell it. A file system
    // that ignores case finds the same folder under any spelling; where case
    // counts, the page goes beside the start page that the new entry names.
    const std::u16string issue = IssueFolder(number);
    const std::array<std::u16string, 4> below = {issue, issue, u"frame", std::u16string(kTemplatePageName)};
    Cause why = Cause::Other;
    if (!platform::CopyPage(*run.TemplatePage, run.ProjectFolder(), below, &why)) {
        run.PagesNotCopied.push_back(issue);
        run.PagesBlocked = run.PagesBlocked || why == Cause::Blocked;
    }
}

namespace {

// Which scanned folders the contents file registers, read line by line. A
// folder is registered when some registered name ("rizad" + a Name value),
// lower-cased, equals it. The names are looked up as the entries are read,
// so the memory this takes follows the folders, not the file.
class RegisteredFolders {
public:
    explicit RegisteredFolders(const LineList& folderNames)
        : index_(folderNames), registered_(folderNames.Count(), false) {}

    void Read(std::u16string_view line) {
        if (const auto value = reader_.Read(line)) Entry(*value);
    }
    // A line kept as the code page's bytes.
    void ReadBytes(std::string_view line) {
        if (const auto value = reader_.ReadBytes(line)) Entry(*value);
    }
    void Read(const LineList& lines, std::size_t index) {
        if (const auto bytes = lines.LineBytes(index)) {
            ReadBytes(*bytes);
        } else {
            Read(lines.Line(index));
        }
    }
    // Looks up the names still waiting; call after the last line.
    void Finish() {
        if (pendingCount_ == 0) return;
        platform::LowerCaseInPlace(pending_);
        std::array<std::u16string_view, FolderIndex::kBatch> names;
        for (std::size_t k = 0, start = 0; k < pendingCount_; start = pendingEnds_[k++])
            names[k] = std::u16string_view(pending_).substr(start, pendingEnds_[k] - start);
        index_.FindEach(names.data(), pendingCount_, [&](std::size_t place) { registered_[place] = true; });
        pending_.clear();
        pendingCount_ = 0;
    }
    std::int32_t LastNumber() const { return reader_.LastNumber(); }
    bool Registered(std::size_t folder) const { return registered_[index_.First(folder)]; }

private:
    // The names wait in batches: the lookups of a batch go together.
    void Entry(std::u16string_view value) {
        if (registered_.empty()) return;
        pending_ += u"rizad";
        pending_ += value;
        pendingEnds_[pendingCount_++] = pending_.size();
        if (pendingCount_ == FolderIndex::kBatch) Finish();
    }

    const FolderIndex index_;
    std::vector<bool> registered_;
    RegisteredEntryReader reader_;
    std::u16string pending_;  // "rizad" + value of each waiting name, one after the other
    std::array<std::size_t, FolderIndex::kBatch> pendingEnds_{};
    std::size_t pendingCount_ = 0;
};

// The name in `folder` that `wanted` stands for as it is spelled there:
// `wanted` itself where it is there, else the first by name that differs
// from it only in case; `wanted` where there is none.
std::u16string SpelledIn(const std::u16string& folder, const std::u16string& wanted) {
    const std::u16string lowered = platform::LowerCase(wanted);
    std::optional<std::u16string> found;
    platform::ListFolder(folder, [&](const platform::FolderEntry& entry) {
        if (found == wanted || platform::LowerCase(entry.name) != lowered) return;
        if (!found || entry.name == wanted || entry.name < *found) found = entry.name;
    });
    return found.value_or(wanted);
}

// What to rename on the way to an issue's start page, spelled otherwise in
// case alone than its entry spells it: each name that differs, as the path
// from the project folder, the deepest first (so that each path told is
// still there when the names above it are renamed).
std::vector<RefusedFolder> Renames(const std::u16string& projectFolder, const RefusedFolder& issue) {
    const std::u16string right = IssueFolder(issue.number);
    const std::array<std::u16string, 3> wanted = {right, right, u"index.htm"};
    std::vector<RefusedFolder> renames;
    std::u16string folder = projectFolder, shown;
    for (const std::u16string& name : wanted) {
        const std::u16string spelled = SpelledIn(folder, name);
        folder = Join(folder, spelled);
        shown = shown.empty() ? spelled : Join(shown, spelled);
        if (spelled != name) renames.insert(renames.begin(), {RefusedFolder::Kind::Misspelled, shown, name, issue.number});
    }
    // Gone meanwhile, or spelled right after all: told as the look found it.
    if (renames.empty()) renames.push_back(issue);
    return renames;
}

// The folders of a refusal named as they are called on disk, found by a
// second look at the project folder (the run's names are lower-cased, and
// a refused run is the rare one). A name gone meanwhile stays as listed.
void NameAsOnDisk(Refusal& refusal, const std::u16string& projectFolder) {
    using Kind = RefusedFolder::Kind;
    std::map<std::u16string, std::vector<std::u16string>, std::less<>> spellings;
    for (const RefusedFolder& folder : refusal.folders) {
        spellings[folder.kind == Kind::Missing ? folder.detail : folder.folder];
        if (folder.kind == Kind::Twice) spellings[folder.detail];
    }
    platform::ListFolder(projectFolder, [&](const platform::FolderEntry& entry) {
        if (!entry.directory || IsLeftOut(entry.name)) return;
        if (const auto found = spellings.find(platform::LowerCase(entry.name)); found != spellings.end())
            found->second.push_back(entry.name);
    });
    for (auto& [listed, names] : spellings) std::sort(names.begin(), names.end());
    const auto spelled = [&](const std::u16string& listed, std::size_t which) -> const std::u16string& {
        const std::vector<std::u16string>& names = spellings.find(listed)->second;
        return which < names.size() ? names[which] : listed;
    };
    for (RefusedFolder& folder : refusal.folders) {
        switch (folder.kind) {
        case Kind::Missing:
            folder.detail = spelled(folder.detail, 0);
            break;
        case Kind::Twice:
            // Two spellings of one name, or two names; the one spelled as
            // the entry spells it is the one to keep.
            folder.detail = spelled(folder.detail, folder.detail == folder.folder ? 1 : 0);
            folder.folder = spelled(folder.folder, 0);
            if (folder.detail == IssueFolder(folder.number)) std::swap(folder.folder, folder.detail);
            break;
        case Kind::BothMisnamed:
            folder.folder = spelled(folder.folder, 0);
            folder.detail = Join(folder.folder, SpelledIn(Join(projectFolder, folder.folder), folder.folder));
            break;
        case Kind::Misspelled:
            break;
        case Kind::Incomplete:
        case Kind::Unreadable:
            folder.folder = spelled(folder.folder, 0);
            folder.detail = StartPage(folder.folder, folder.number);
            break;
        case Kind::Stray:
        case Kind::Filed:
        case Kind::Misnamed:
            folder.folder = spelled(folder.folder, 0);
            break;
        }
    }
    // Each name to rename on the way to a misspelled start page.
    std::vector<RefusedFolder> told;
    for (RefusedFolder& folder : refusal.folders) {
        if (folder.kind != Kind::Misspelled) {
            told.push_back(std::move(folder));
            continue;
        }
        for (RefusedFolder& rename : Renames(projectFolder, folder)) told.push_back(std::move(rename));
    }
    refusal.folders = std::move(told);
}

// Looks for the page of every entry of `lines` below `projectFolder`, the
// folder taken once for every look; `beforeLook` before each.
void LookBelow(const LineList& lines, const std::u16string& projectFolder, const DeadEntryFound& dead,
               const std::function<void()>& beforeLook = {}) {
    const platform::PageLooker looker(projectFolder);
    FindDeadEntries(
        lines, [&looker](std::span<const std::u16string> below) { return looker.Look(below); }, dead, beforeLook);
}

// Looks for the page of every entry of run.ContentsLines below the project
// folder (which stays as it is: the field takes no typing during a run).
DeadEntries LookAtEntryPages(UpdateRun& run) {
    DeadEntries dead;
    LookBelow(
        run.ContentsLines, run.ProjectFolder(),
        [&dead](const ContentsEntry& entry, bool cannotLook) { dead.Add(entry, cannotLook); },
        [&run] { run.host.ProcessMessages(); });
    return dead;
}

// Shows the new folders and adds their entries (no page is copied here:
// that waits until the contents file is saved). `onDisk`: the new folders
// are looked at (their start pages, their names as on disk) before
// anything is added. Returns the number of entries added.
long long AddFoundIssues(UpdateRun& run, RegisteredFolders& registered, bool onDisk,
                         DeadEntries* deadEntries = nullptr) {
    RunHost& host = run.host;
    registered.Finish();
    run.LastNumber = registered.LastNumber();
    std::vector<std::u16string_view> newFolders;
    for (std::size_t i = 0; i < run.FolderNames.Count(); ++i) {
        if (registered.Registered(i)) continue;
        newFolders.push_back(run.FolderNames.Line(i));
        host.AddNewFolder(VisibleText(newFolders.back()));
    }

    const long long count = host.CountNewFolders();
    // Nothing is added, copied or written unless every entry will name an
    // issue that is there, whole: an entry for a folder that is not the next
    // issue, or for one without its start page, is filed for good.
    CheckNumbersFit(run.LastNumber, count);
    PageLookup page;
    if (onDisk) {
        page = [&run](std::u16string_view folder, std::u16string_view inner, LookRefusal& why) {
            const std::array<std::u16string, 3> below = {std::u16string(folder), std::u16string(inner), u"index.htm"};
            return platform::LookForPage(run.ProjectFolder(), below, &why);
        };
    }
    std::function<void(Refusal&)> nameAsOnDisk;
    if (onDisk) nameAsOnDisk = [&run](Refusal& refusal) { NameAsOnDisk(refusal, run.ProjectFolder()); };
    CheckFoldersContinueNumbering(run.LastNumber, count, newFolders, page, nameAsOnDisk);
    if (count > 0) {
        // Contents without a "</UL>" to add after (or with the first line
        // only) fail at the first insertion, before any line goes in.
        if (FindInsertPoint(run.ContentsLines) < 0) ThrowIndexError(-1, Cause::NoClosingList);
        // Nor where the insertion rule would put the entries anywhere but
        // at the end of the last group's list: inside an entry, or after
        // the list.
        if (std::optional<BrokenEnd> end = CheckInsertPoint(run.ContentsLines)) {
            std::u16string message = BrokenEndMessage(*end);
            throw Error(std::move(message), std::move(*end));
        }
    }
    // The entries as read, before the new ones go in (those were looked at).
    if (deadEntries) *deadEntries = LookAtEntryPages(run);
    for (long long i = 0; i < count; ++i) {
        if (run.LastNumber % 10 == 0) AddContentsGroup(run);
        AddContentsEntry(run);
    }
    return count;
}

// Where the template page is looked for, as the user would write it (no
// doubled separator after a root).
std::u16string TemplatePagePath(const std::u16string& templateFolder) {
    if (templateFolder.empty()) return {};
    if (templateFolder.back() == platform::PathSeparator()) return templateFolder + std::u16string(kTemplatePageName);
    return Join(templateFolder, kTemplatePageName);
}

}  // namespace

void AddNewIssues(UpdateRun& run) {
    RegisteredFolders registered(run.FolderNames);
    for (std::size_t i = 0; i < run.ContentsLines.Count(); ++i) registered.Read(run.ContentsLines, i);
    AddFoundIssues(run, registered, /*onDisk=*/false);
}

RunOutcome RunUpdate(RunHost& host, RunMode mode) {
    host.ClearNewFolders();
    if (host.FolderText().empty()) throw Error(u"No project folder given", Cause::NoFolderGiven);
    const bool write = mode == RunMode::Update;

    UpdateRun run(host);
    run.TemplateFolder = platform::CurrentFolder();
    const bool listed = ListIssueFolders(run.ProjectFolder(), run.FolderNames, host);
    // The entries are matched as the lines are read, while they are still
    // in the processor's caches: a contents file may be hundreds of MiB.
    RegisteredFolders registered(run.FolderNames);
    try {
        run.ContentsLines.Load(run.ContentsPath(),
                               LineList::LineReader{[&](std::u16string_view line) { registered.Read(line); },
                                                    [&](std::string_view line) { registered.ReadBytes(line); }});
    } catch (const Error& error) {
        // No contents file where no folder could be listed: the folder is
        // what is missing.
        if (!listed && error.cause() == Cause::FileMissing) throw Error(error.message(), Cause::FolderMissing);
        throw;
    }
    const std::int32_t lastBefore = registered.LastNumber();
    RunOutcome outcome;
    const long long added = AddFoundIssues(run, registered, /*onDisk=*/true, &outcome.deadEntries);
    outcome.added = added;
    if (!write) {
        // What the copies would find: the page is read, nothing is written.
        if (added > 0 && !run.TemplateFolder.empty())
            run.TemplatePage = platform::ReadPage(Join(run.TemplateFolder, kTemplatePageName));
        if (added > 0 && !run.TemplatePage) outcome.templateMissing = TemplatePagePath(run.TemplateFolder);
        return outcome;
    }

    // A file that another run (or program) rewrote meanwhile is not replaced:
    // its entries would be lost. The pages are copied once the entries that
    // point at them are saved: a run that fails changes no issue.
    run.ContentsLines.Save(run.ContentsPath(), /*onlyIfUnchanged=*/true);
    for (long long i = 1; i <= added; ++i) CopyTemplatePage(run, static_cast<std::int32_t>(lastBefore + i));
    if (added > 0 && !run.TemplatePage) {
        outcome.templateMissing = TemplatePagePath(run.TemplateFolder);
    } else {
        outcome.pagesNotCopied = std::move(run.PagesNotCopied);
        outcome.pagesBlocked = run.PagesBlocked;
    }
    if (host.LaunchCompiler())
        outcome.openFailed = platform::OpenDocument(Join(run.ProjectFolder(), kProjectFileName));
    return outcome;
}

void CheckEntryPages(const std::u16string& projectFolder, const DeadEntryFound& dead) {
    LineList lines;
    lines.Load(Join(projectFolder, kContentsFileName));
    LookBelow(lines, projectFolder, dead);
}

}  // namespace deriveriz
