#include "update_run.h"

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
        for (std::size_t i = 0; i < names.Count(); ++i) {
            const std::u16string_view name = names.Line(i);
            const std::uint32_t hash = Hash(name);
            std::size_t at = hash & mask_;
            while (slots_[at].place != kEmpty && !Holds(slots_[at], hash, name)) at = (at + 1) & mask_;
            if (slots_[at].place == kEmpty) slots_[at] = Slot{hash, static_cast<std::uint32_t>(i)};
            first_.push_back(slots_[at].place);
        }
    }

    // The first place of a name equal to `text`, or nullopt.
    std::optional<std::size_t> Find(std::u16string_view text) const {
        const std::uint32_t hash = Hash(text);
        for (std::size_t at = hash & mask_; slots_[at].place != kEmpty; at = (at + 1) & mask_) {
            if (Holds(slots_[at], hash, text)) return slots_[at].place;
        }
        return std::nullopt;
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

std::u16string UpdateRun::ContentsPath() const { return Join(ProjectFolder(), kContentsFileName); }

void ListIssueFolders(const std::u16string& folder, LineList& list, RunHost& host) {
    std::u16string pattern = folder;
    if (pattern.empty() || pattern.back() != platform::PathSeparator())
        pattern += platform::PathSeparator();
    platform::ListFolder(pattern, [&](const platform::FolderEntry& entry) {
        host.ProcessMessages();
        if (!entry.directory) return;
        const std::u16string& name = entry.name;
        if (name == u"." || name == u".." || name == u"index.files" || name == u"images") return;
        list.Add(platform::LowerCase(name));
    });
}

long long FindInsertPoint(const LineList& lines) {
    for (std::size_t j = lines.Count(); j-- > 0;) {
        if (lines.Line(j).find(u"</UL>") != std::u16string_view::npos) return static_cast<long long>(j) - 1;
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
    platform::CopyPage(*run.TemplatePage, run.ProjectFolder(), below);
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
    std::int32_t LastNumber() const { return reader_.LastNumber(); }
    bool Registered(std::size_t folder) const { return registered_[index_.First(folder)]; }

private:
    void Entry(std::u16string_view value) {
        if (registered_.empty()) return;
        name_.resize(5);  // "rizad", already lower case
        name_ += value;
        platform::LowerCaseInPlace(name_);
        if (const auto place = index_.Find(name_)) registered_[*place] = true;
    }

    const FolderIndex index_;
    std::vector<bool> registered_;
    RegisteredEntryReader reader_;
    std::u16string name_ = u"rizad";
};

void AddFoundIssues(UpdateRun& run, const RegisteredFolders& registered, bool copyPages) {
    RunHost& host = run.host;
    run.LastNumber = registered.LastNumber();
    for (std::size_t i = 0; i < run.FolderNames.Count(); ++i) {
        if (!registered.Registered(i)) host.AddNewFolder(VisibleText(run.FolderNames.Line(i)));
    }

    const long long count = host.CountNewFolders();
    CheckNumbersFit(run.LastNumber, count);
    for (long long i = 0; i < count; ++i) {
        if (run.LastNumber % 10 == 0) AddContentsGroup(run);
        AddContentsEntry(run, copyPages);
    }
}

}  // namespace

void AddNewIssues(UpdateRun& run, bool copyPages) {
    RegisteredFolders registered(run.FolderNames);
    for (std::size_t i = 0; i < run.ContentsLines.Count(); ++i) registered.Read(run.ContentsLines.Line(i));
    AddFoundIssues(run, registered, copyPages);
}

void RunUpdate(RunHost& host, RunMode mode) {
    host.ClearNewFolders();
    if (host.FolderText().empty()) throw Error(u"No project folder given");
    const bool write = mode == RunMode::Update;

    UpdateRun run(host);
    run.TemplateFolder = platform::CurrentFolder();
    ListIssueFolders(run.ProjectFolder(), run.FolderNames, host);
    // The entries are matched as the lines are read, while they are still
    // in the processor's caches: a contents file may be hundreds of MiB.
    RegisteredFolders registered(run.FolderNames);
    run.ContentsLines.Load(run.ContentsPath(), [&](std::u16string_view line) { registered.Read(line); });
    AddFoundIssues(run, registered, write);
    if (!write) return;

    // A file that another run (or program) rewrote meanwhile is not replaced:
    // its entries would be lost.
    run.ContentsLines.Save(run.ContentsPath(), /*onlyIfUnchanged=*/true);
    if (host.LaunchCompiler())
        platform::OpenDocument(Join(run.ProjectFolder(), kProjectFileName));
}

}  // namespace deriveriz
