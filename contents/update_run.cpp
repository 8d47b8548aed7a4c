#include "update_run.h"

#include <array>
#include <limits>
#include <unordered_map>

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
    const std::u16string issue = u"Rizad" + n;
    const std::array<std::u16string, 4> below = {issue, issue, u"frame", std::u16string(kTemplatePageName)};
    platform::CopyPage(*run.TemplatePage, run.ProjectFolder(), below);
}

void AddNewIssues(UpdateRun& run, bool copyPages) {
    RunHost& host = run.host;
    // A folder is registered when some registered name ("rizad" + a Name
    // value), lower-cased, equals it. The names are looked up as the entries
    // are read, so the memory this takes follows the folders, not the file.
    std::unordered_map<std::u16string_view, bool> registered;
    registered.reserve(run.FolderNames.Count());
    for (std::size_t i = 0; i < run.FolderNames.Count(); ++i) registered.emplace(run.FolderNames.Line(i), false);
    std::u16string name = u"rizad";
    run.LastNumber = ForEachRegisteredEntry(run.ContentsLines, [&](std::u16string_view value) {
        if (registered.empty()) return;
        name.resize(5);
        name += value;
        const auto found = registered.find(platform::LowerCase(name));
        if (found != registered.end()) found->second = true;
    });
    for (std::size_t i = 0; i < run.FolderNames.Count(); ++i) {
        const std::u16string_view folder = run.FolderNames.Line(i);
        if (!registered.at(folder)) host.AddNewFolder(VisibleText(folder));
    }

    const long long count = host.CountNewFolders();
    CheckNumbersFit(run.LastNumber, count);
    for (long long i = 0; i < count; ++i) {
        if (run.LastNumber % 10 == 0) AddContentsGroup(run);
        AddContentsEntry(run, copyPages);
    }
}

void RunUpdate(RunHost& host, RunMode mode) {
    host.ClearNewFolders();
    if (host.FolderText().empty()) throw Error(u"No project folder given");
    const bool write = mode == RunMode::Update;

    UpdateRun run(host);
    run.TemplateFolder = platform::CurrentFolder();
    ListIssueFolders(run.ProjectFolder(), run.FolderNames, host);
    run.ContentsLines.Load(run.ContentsPath());
    AddNewIssues(run, write);
    if (!write) return;

    // A file that another run (or program) rewrote meanwhile is not replaced:
    // its entries would be lost.
    run.ContentsLines.Save(run.ContentsPath(), /*onlyIfUnchanged=*/true);
    if (host.LaunchCompiler())
        platform::OpenDocument(Join(run.ProjectFolder(), kProjectFileName));
}

}  // namespace deriveriz
