#include "update_run.h"

#include <array>
#include <limits>
#include <unordered_set>

#include "platform.h"
#include "registered_entries.h"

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

void InsertBlock(LineList& lines, const std::u16string* block, std::size_t count) {
    const long long at = FindInsertPoint(lines);
    for (std::size_t i = 0; i < count; ++i) lines.Insert(at + static_cast<long long>(i), block[i]);
}

// The numbers a run would write must stay 32-bit: refuse, before anything
// is added, a run that would number an entry or end a group past the limit.
void CheckNumberRange(std::int32_t lastNumber, long long entries) {
    std::int64_t last = lastNumber;
    for (long long i = 0; i < entries; ++i, ++last) {
        const std::int64_t highest = last % 10 == 0 ? last + 10 : last + 1;
        if (highest > std::numeric_limits<std::int32_t>::max()) {
            throw Error(u"Cannot add issue " + Decimal(last + 1) +
                        u": issue numbers end at 2147483647");
        }
    }
}

}  // namespace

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
    const auto& all = lines.Lines();
    for (std::size_t j = all.size(); j-- > 0;) {
        if (all[j].find(u"</UL>") != std::u16string::npos) return static_cast<long long>(j) - 1;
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
    if (run.LastNumber == std::numeric_limits<std::int32_t>::max()) CheckNumberRange(run.LastNumber, 1);
    run.LastNumber += 1;
    const std::u16string n = Decimal(run.LastNumber);
    const std::array<std::u16string, 4> block = {
        u"\t\t<LI> <OBJECT type=\"text/sitemap\">",
        u"\t\t\t<param name=\"Name\" value=\"" + n + u"\">",
        u"\t\t\t<param name=\"Local\" value=\"rizad" + n + u"\\rizad" + n + u"\\index.htm\">",
        u"\t\t\t</OBJECT>",
    };
    InsertBlock(run.ContentsLines, block.data(), block.size());
    run.host.EntryAdded(run.LastNumber);
    if (!copyPage) return;
    const std::u16string issue = u"Rizad" + n;
    const std::u16string target =
        Join(Join(Join(Join(run.ProjectFolder(), issue), issue), u"frame"), kTemplatePageName);
    platform::CopyFileOver(Join(run.TemplateFolder, kTemplatePageName), target);
}

void AddNewIssues(UpdateRun& run, bool copyPages) {
    RunHost& host = run.host;
    RegisteredEntries registered = ReadRegisteredEntries(run.ContentsLines);
    run.RegisteredNames = std::move(registered.names);
    run.LastNumber = registered.lastNumber;

    // A folder is registered when some registered name, lower-cased, equals it.
    std::unordered_set<std::u16string> known;
    known.reserve(run.RegisteredNames.Count());
    for (const auto& name : run.RegisteredNames.Lines()) known.insert(platform::LowerCase(name));
    for (const auto& folder : run.FolderNames.Lines()) {
        if (known.count(folder) == 0) host.AddNewFolder(folder);
    }

    const long long count = host.CountNewFolders();
    CheckNumberRange(run.LastNumber, count);
    for (long long i = 0; i < count; ++i) {
        if (run.LastNumber % 10 == 0) AddContentsGroup(run);
        AddContentsEntry(run, copyPages);
    }
}

void RunUpdate(RunHost& host, RunMode mode) {
    if (host.FolderText().empty()) throw Error(u"No project folder given");
    const bool write = mode == RunMode::Update;

    host.ClearNewFolders();
    UpdateRun run(host);
    run.TemplateFolder = platform::CurrentFolder();
    ListIssueFolders(run.ProjectFolder(), run.FolderNames, host);
    run.ContentsLines.Load(run.ContentsPath());
    AddNewIssues(run, write);
    if (!write) return;

    run.ContentsLines.Save(run.ContentsPath());
    if (host.LaunchCompiler())
        platform::OpenDocument(Join(run.ProjectFolder(), kProjectFileName));
}

}  // namespace deriveriz
