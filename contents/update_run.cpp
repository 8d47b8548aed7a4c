#include "update_run.h"

#include <algorithm>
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
// number of 18 digits. Ten times it, and its distance from any last number,
// fit in 64 bits.
constexpr std::int64_t kBeyondEveryIssue = 100000000000000000;

// The number of an issue folder's name: "rizad" and decimal digits, no sign
// and no leading zero. Nothing for any other name; a number too long comes
// back as kBeyondEveryIssue, which no run expects.
std::optional<std::int64_t> IssueFolderNumber(std::u16string_view name) {
    constexpr std::u16string_view kPrefix = u"rizad";
    if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::u16string_view digits = name.substr(kPrefix.size());
    if (digits.empty() || (digits[0] == u'0' && digits.size() > 1)) return std::nullopt;
    std::int64_t number = 0;
    for (const char16_t digit : digits) {
        if (digit < u'0' || digit > u'9') return std::nullopt;
        number = std::min(number * 10 + (digit - u'0'), kBeyondEveryIssue);
    }
    return number;
}

}  // namespace

void CheckFoldersContinueNumbering(std::int32_t lastNumber, long long entries,
                                   const std::vector<std::u16string_view>& newFolders) {
    const auto expected = static_cast<std::size_t>(std::max(entries, 0LL));
    enum class Misfit { NotAnIssue, Unexpected, Twice };
    std::vector<std::pair<std::u16string_view, Misfit>> misfits;
    std::vector<bool> claimed(expected, false);
    for (const std::u16string_view name : newFolders) {
        const std::optional<std::int64_t> number = IssueFolderNumber(name);
        if (!number) {
            misfits.emplace_back(name, Misfit::NotAnIssue);
            continue;
        }
        const std::int64_t at = *number - lastNumber - 1;
        if (at < 0 || at >= static_cast<std::int64_t>(expected)) {
            misfits.emplace_back(name, Misfit::Unexpected);
        } else if (claimed[static_cast<std::size_t>(at)]) {
            // Two folders whose names differ only in case: one folder where
            // case is ignored, and one issue number for two.
            misfits.emplace_back(name, Misfit::Twice);
        } else {
            claimed[static_cast<std::size_t>(at)] = true;
        }
    }
    const std::size_t missing = static_cast<std::size_t>(std::count(claimed.begin(), claimed.end(), false));
    if (misfits.empty() && missing == 0) return;

    // Named by name, not in listing order, which differs between file
    // systems: the same folders give the same message everywhere. A box or
    // a terminal line holds a few names, not thousands.
    constexpr std::size_t kNamed = 10;
    std::sort(misfits.begin(), misfits.end());
    const auto issue = [&](std::size_t at) {
        return u"rizad" + Decimal(static_cast<std::int64_t>(lastNumber) + 1 + static_cast<std::int64_t>(at));
    };
    std::u16string told;
    const auto tell = [&told](std::u16string_view clause) {
        if (!told.empty()) told += u"; ";
        told += clause;
    };
    for (std::size_t i = 0; i < misfits.size() && i < kNamed; ++i) {
        const auto& [name, misfit] = misfits[i];
        switch (misfit) {
        case Misfit::NotAnIssue:
            tell(u"\"" + VisibleText(name) + u"\" is not an issue folder");
            break;
        case Misfit::Unexpected:
            tell(VisibleText(name) + u" found");
            break;
        case Misfit::Twice:
            tell(VisibleText(name) + u" found twice (names that differ only in case)");
            break;
        }
    }
    if (misfits.size() > kNamed) tell(u"and " + Decimal(static_cast<std::int64_t>(misfits.size() - kNamed)) + u" more");
    if (missing > 0) {
        std::u16string names;
        std::size_t named = 0;
        for (std::size_t at = 0; at < expected && named < kNamed; ++at) {
            if (claimed[at]) continue;
            names += (named++ == 0 ? u"" : u", ") + issue(at);
        }
        if (missing > kNamed) names += u" and " + Decimal(static_cast<std::int64_t>(missing - kNamed)) + u" more";
        tell(names + u" missing");
    }

    std::u16string message = u"The new folders do not continue the numbering after issue " + Decimal(lastNumber);
    if (expected == 1) message += u" (" + issue(0) + u" expected)";
    if (expected > 1) message += u" (" + issue(0) + u" to " + issue(expected - 1) + u" expected)";
    throw Error(message + u": " + told, Cause::NotNextIssues);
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
        if (name == u"." || name == u".." || name == u"index.files" || name == u"images") return;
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

void AddContentsEntry(UpdateRun& run, bool copyPage) {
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
    // Without a working folder there is no template page to copy.
    if (!copyPage || run.TemplateFolder.empty()) return;
    if (!run.TemplateRead) {
        run.TemplatePage = platform::ReadPage(Join(run.TemplateFolder, kTemplatePageName));
        run.TemplateRead = true;
    }
    if (!run.TemplatePage) return;
    // Spelled as the entry's Local value and the scan spell it. A file system
    // that ignores case finds the same folder under any spelling; where case
    // counts, the page goes beside the start page that the new entry names.
    const std::u16string issue = u"rizad" + n;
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

// Returns the number of entries added.
long long AddFoundIssues(UpdateRun& run, RegisteredFolders& registered, bool copyPages) {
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
    // Nothing is added, copied or written unless every entry will name a
    // folder that is there: entries for folders that are not issues would
    // point at pages that do not exist, and the next run would add them again.
    CheckNumbersFit(run.LastNumber, count);
    CheckFoldersContinueNumbering(run.LastNumber, count, newFolders);
    // Contents without a "</UL>" to add after (or with the first line only)
    // fail at the first insertion, before any line goes in.
    if (count > 0 && FindInsertPoint(run.ContentsLines) < 0) ThrowIndexError(-1, Cause::NoClosingList);
    for (long long i = 0; i < count; ++i) {
        if (run.LastNumber % 10 == 0) AddContentsGroup(run);
        AddContentsEntry(run, copyPages);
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

void AddNewIssues(UpdateRun& run, bool copyPages) {
    RegisteredFolders registered(run.FolderNames);
    for (std::size_t i = 0; i < run.ContentsLines.Count(); ++i) registered.Read(run.ContentsLines, i);
    AddFoundIssues(run, registered, copyPages);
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
    const long long added = AddFoundIssues(run, registered, write);
    RunOutcome outcome;
    outcome.added = added;
    // The copies read the page at the first entry; a dry run reads it here.
    if (added > 0 && !write && !run.TemplateFolder.empty())
        run.TemplatePage = platform::ReadPage(Join(run.TemplateFolder, kTemplatePageName));
    if (added > 0 && !run.TemplatePage) outcome.templateMissing = TemplatePagePath(run.TemplateFolder);
    if (!write) return outcome;

    // A file that another run (or program) rewrote meanwhile is not replaced:
    // its entries would be lost.
    run.ContentsLines.Save(run.ContentsPath(), /*onlyIfUnchanged=*/true);
    if (run.TemplatePage) {
        outcome.pagesNotCopied = std::move(run.PagesNotCopied);
        outcome.pagesBlocked = run.PagesBlocked;
    }
    if (host.LaunchCompiler())
        outcome.openFailed = platform::OpenDocument(Join(run.ProjectFolder(), kProjectFileName));
    return outcome;
}

}  // namespace deriveriz
