// deriveriz-cli: the update run from the command line, for scripted builds.
#include "cli.h"

#include <string>
#include <vector>

#include "error.h"
#include "registered_entries.h"
#include "update_run.h"
#include "utf.h"

#ifndef DERIVERIZ_VERSION
#define DERIVERIZ_VERSION "0.0.0"
#endif

namespace deriveriz::cli {
namespace {

constexpr std::u16string_view kUsageLine =
    u"Usage: deriveriz-cli [--compile] [--dry-run] PROJECT_FOLDER\n"
    u"       deriveriz-cli --check PROJECT_FOLDER\n";
constexpr std::u16string_view kHelp =
    u"Adds the issue folders of PROJECT_FOLDER that \"Table of Contents.hhc\" does not\n"
    u"list yet, writes the contents file back and copies main.htm from the current\n"
    u"folder into each new issue. Prints the new folders, one per line.\n"
    u"\n"
    u"The new folders must be the issues that follow the last entry, rizad19 and\n"
    u"rizad20 after issue 18 (in any order), each whole, with its start page\n"
    u"rizadN/rizadN/index.htm. Otherwise (a gap, a stray folder, a name with leading\n"
    u"zeros, an issue copied without its start page) the run is refused: the new\n"
    u"folders are still printed, the message says of each folder what is wrong and\n"
    u"what to do, and nothing is written, copied or opened.\n"
    u"\n"
    u"Every run also looks for the page of every entry the contents file holds\n"
    u"(its Local value below PROJECT_FOLDER; links to other places, anchors and\n"
    u"group items aside). Entries whose page is not there are told in one warning\n"
    u"on standard error after the run; nothing is changed about them.\n"
    u"\n"
    u"  --compile   open rizad.hhp afterwards with its associated program\n"
    u"  --dry-run   after the new folders, report the groups and entries that would\n"
    u"              be added; write and copy nothing\n"
    u"  --check     only look for the page of every entry: print one line for each\n"
    u"              entry that leads to no page, its Name value, a tab and its Local\n"
    u"              value; write, copy and open nothing\n"
    u"  --          take every later argument as PROJECT_FOLDER, even one that\n"
    u"              begins with -\n"
    u"  --help      show this help and exit\n"
    u"  --version   show the version and exit\n"
    u"\n"
    u"Exit status:\n"
    u"  0  the update ran, also when nothing was new or a warning was printed\n"
    u"  1  the update failed or was refused; the message is on standard error and\n"
    u"     the contents file keeps its old bytes\n"
    u"  2  the command line was wrong\n"
    u"  3  (--check) some entries lead to no page\n";

class ConsoleHost : public RunHost {
public:
    ConsoleHost(Console& console, std::u16string folder, bool compile, bool dryRun)
        : console_(console), folder_(std::move(folder)), compile_(compile), dryRun_(dryRun) {}

    std::u16string FolderText() override { return folder_; }
    void ClearNewFolders() override { count_ = 0; }
    void AddNewFolder(const std::u16string& name) override {
        // On a terminal each line shows at once; into a file or a pipe the
        // lines go out in blocks, and all of them before any error message,
        // so that a run failing later still shows what it found.
        console_.Write(Stream::Out, name + u"\n");
        ++count_;
    }
    long long CountNewFolders() override { return count_; }
    bool LaunchCompiler() override { return compile_; }
    void ProcessMessages() override {}
    void GroupAdded(std::int32_t first, std::int32_t last) override {
        if (dryRun_) console_.Write(Stream::Out, u"would add group " + Number(first) + u"-" + Number(last) + u"\n");
    }
    void EntryAdded(std::int32_t number) override {
        // What the entry says: its number and the page it points at, whatever
        // the new folder is called.
        if (dryRun_) {
            const std::u16string n = Number(number);
            console_.Write(Stream::Out, u"would add entry " + n + u" (rizad" + n + u"\\rizad" + n + u"\\index.htm)\n");
        }
    }

private:
    static std::u16string Number(std::int32_t number) { return U16(std::to_string(number)); }

    Console& console_;
    std::u16string folder_;
    bool compile_;
    bool dryRun_;
    long long count_ = 0;  // new folders shown
};

// Why no new issue got its page, when the working folder holds none.
std::u16string NoTemplateReason(const std::u16string& templatePath) {
    if (templatePath.empty()) return u"the working folder could not be determined";
    return u"the working folder holds no readable main.htm (looked for " + VisibleText(templatePath) + u")";
}

// How an entry is named: "issue 7" where its Name value is a number, else
// "entry" and its Name value quoted.
std::u16string EntryName(std::u16string_view name) {
    if (ParseNameValue(name)) return u"issue " + VisibleText(name);
    return u"entry \"" + VisibleText(name) + u"\"";
}

// The one warning about entries that lead to no page: how many, the first
// ones by name and page, the rest counted.
std::u16string DeadEntriesLine(const DeadEntries& dead) {
    const long long count = dead.Count();
    std::u16string line = u"deriveriz-cli: warning: " + U16(std::to_string(count)) +
                          (count == 1 ? u" entry of the contents leads" : u" entries of the contents lead") +
                          u" to no page: ";
    for (std::size_t i = 0; i < dead.named.size(); ++i) {
        const DeadEntry& entry = dead.named[i];
        line += (i == 0 ? u"" : u", ") + EntryName(entry.name) + u" (" + VisibleText(entry.local) +
                (entry.cannotLook ? u": could not be looked for, no right to its folder or its share is gone)" : u")");
    }
    if (const long long more = count - static_cast<long long>(dead.named.size()); more > 0)
        line += u"; and " + U16(std::to_string(more)) + u" more";
    line += u"; bring the pages back or remove the entries from the contents";
    if (count > static_cast<long long>(dead.named.size())) line += u" (deriveriz-cli --check lists them all)";
    return line;
}

// deriveriz-cli --check: one line for each entry that leads to no page.
int Check(Console& console, const std::u16string& folder) {
    bool any = false;
    if (const auto failure = Dispatch([&] {
            CheckEntryPages(folder, [&](const ContentsEntry& entry, bool cannotLook) {
                any = true;
                console.Write(Stream::Out, VisibleText(entry.name) + u"\t" + VisibleText(entry.local) + u"\n");
                if (cannotLook) {
                    console.Flush(Stream::Out);
                    console.Write(Stream::Err, u"deriveriz-cli: " + VisibleText(entry.local) +
                                                   u" could not be looked for (no right to its folder, or its share "
                                                   u"is gone): make sure it can be read, then check again\n");
                }
            });
        })) {
        console.Flush(Stream::Out);
        console.Write(Stream::Err, u"deriveriz-cli: " + *failure + u"\n");
        return 1;
    }
    return any ? 3 : 0;
}

// A usage error: what was wrong, the one-line usage and where the rest is,
// as command-line tools tell it.
int Usage(Console& console, std::u16string_view problem, std::u16string_view argument) {
    console.Write(Stream::Err, u"deriveriz-cli: " + std::u16string(problem));
    console.WriteArgument(Stream::Err, argument);
    console.Write(Stream::Err, u"\n" + std::u16string(kUsageLine) +
                                   u"Try 'deriveriz-cli --help' for more information.\n");
    return 2;
}

}  // namespace

int Run(std::span<const std::u16string> args, Console& console, std::u16string_view helpNote) {
    bool compile = false;
    bool dryRun = false;
    bool check = false;
    bool optionsEnded = false;
    std::vector<std::u16string> folders;
    for (const std::u16string& arg : args) {
        if (!optionsEnded && arg == u"--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == u"--help") {
            console.Write(Stream::Out, std::u16string(kUsageLine) + std::u16string(kHelp) + std::u16string(helpNote));
            return 0;
        } else if (!optionsEnded && arg == u"--version") {
            console.Write(Stream::Out, u"deriveriz-cli " + U16(DERIVERIZ_VERSION) + u"\n");
            return 0;
        } else if (!optionsEnded && arg == u"--compile") {
            compile = true;
        } else if (!optionsEnded && arg == u"--dry-run") {
            dryRun = true;
        } else if (!optionsEnded && arg == u"--check") {
            check = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == u'-') {
            return Usage(console, u"unknown option ", arg);
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() != 1)
        return Usage(console, folders.empty() ? u"no project folder given" : u"more than one project folder given", u"");

    if (check && (compile || dryRun))
        return Usage(console, compile ? u"--check cannot be given with --compile" : u"--check cannot be given with --dry-run",
                     u"");
    if (check) return Check(console, folders.front());

    ConsoleHost host(console, folders.front(), compile, dryRun);
    RunOutcome outcome;
    if (const auto failure =
            Dispatch([&] { outcome = RunUpdate(host, dryRun ? RunMode::DryRun : RunMode::Update); })) {
        console.Flush(Stream::Out);
        console.Write(Stream::Err, u"deriveriz-cli: " + *failure + u"\n");
        return 1;
    }
    // Entries were added without their pages: said once, and still a success.
    if (outcome.templateMissing) {
        if (dryRun) {
            console.Write(Stream::Out, u"would copy no page: " + NoTemplateReason(*outcome.templateMissing) + u"\n");
        } else {
            console.Flush(Stream::Out);
            console.Write(Stream::Err,
                          u"deriveriz-cli: warning: no page was copied: " + NoTemplateReason(*outcome.templateMissing) +
                              u"\n");
        }
    }
    // Issues whose own page copy failed: each named, once, after the run.
    if (!outcome.pagesNotCopied.empty()) {
        console.Flush(Stream::Out);
        std::u16string names;
        for (const std::u16string& issue : outcome.pagesNotCopied)
            names += (names.empty() ? u"" : u", ") + VisibleText(issue);
        console.Write(Stream::Err, u"deriveriz-cli: warning: the page could not be copied into the frame folder of: " +
                                       names + u"\n");
        if (outcome.pagesBlocked)
            console.Write(Stream::Err, u"deriveriz-cli: Windows refused to write in some of these folders, which are "
                                       u"there: if Windows Security reported a blocked change, allow "
                                       u"deriveriz-cli.exe under Controlled folder access\n");
    }
    if (outcome.openFailed) {
        console.Flush(Stream::Out);
        console.Write(Stream::Err, u"deriveriz-cli: warning: the project file could not be opened: " +
                                       VisibleText(outcome.openFailed->text) + u"\n");
    }
    if (outcome.deadEntries.Count() > 0) {
        console.Flush(Stream::Out);
        console.Write(Stream::Err, DeadEntriesLine(outcome.deadEntries) + u"\n");
    }
    return 0;
}

}  // namespace deriveriz::cli
