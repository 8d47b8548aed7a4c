// The update run: finds the issue folders that the contents file does not
// list yet, appends their entries (a new group every ten issues), copies the
// template page into each, writes the contents file back and opens the
// project on request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entry_pages.h"
#include "error.h"
#include "line_list.h"
#include "platform.h"

namespace deriveriz {

// What a run needs from the face that drives it (window or command line).
class RunHost {
public:
    virtual ~RunHost() = default;
    // The project folder text exactly as typed; read afresh for every path.
    virtual std::u16string FolderText() = 0;
    // The list of new folders shown to the user. The names come as one line
    // each, control characters made visible (VisibleText).
    virtual void ClearNewFolders() = 0;
    virtual void AddNewFolder(const std::u16string& name) = 0;
    virtual long long CountNewFolders() = 0;
    // Whether to open the project file at the end (read at the end).
    virtual bool LaunchCompiler() = 0;
    // Lets the face handle its pending events; called once per folder entry.
    virtual void ProcessMessages() = 0;

    // Told about every block as it is added to the contents in memory.
    virtual void GroupAdded(std::int32_t /*first*/, std::int32_t /*last*/) {}
    virtual void EntryAdded(std::int32_t /*number*/) {}
};

inline constexpr std::u16string_view kContentsFileName = u"Table of Contents.hhc";
inline constexpr std::u16string_view kProjectFileName = u"rizad.hhp";
inline constexpr std::u16string_view kTemplatePageName = u"main.htm";

// The state of one run; nothing carries over to the next.
struct UpdateRun {
    explicit UpdateRun(RunHost& runHost) : host(runHost) {}

    RunHost& host;
    // Empty when the working folder cannot be told: then no page is copied.
    std::u16string TemplateFolder;
    // The template page, read at the first copy and kept for the run.
    std::optional<platform::Page> TemplatePage;
    bool TemplateRead = false;
    // The issues (rizadN) whose page copy failed with the page at hand, and
    // whether the system refused some of them (Cause::Blocked).
    std::vector<std::u16string> PagesNotCopied;
    bool PagesBlocked = false;
    LineList FolderNames;
    LineList ContentsLines;
    // The registered names are not kept: each is matched against
    // FolderNames as the contents are read (RunUpdate, AddNewIssues).
    std::int32_t LastNumber = 0;

    // The folder field, read afresh each time.
    std::u16string ProjectFolder() const { return host.FolderText(); }
    std::u16string ContentsPath() const;
};

// Appends the lower-cased names of the folder's subfolders, in listing
// order, leaving out ".", "..", "index.files" and "images". A folder that
// cannot be listed adds nothing (and false comes back). host.ProcessMessages()
// runs before each entry is looked at.
bool ListIssueFolders(const std::u16string& folder, LineList& list, RunHost& host);

// Index before which the next block goes: the line before the last line
// that holds "</UL>"; -1 when there is none.
long long FindInsertPoint(const LineList& lines);

// Whether the blocks can go where FindInsertPoint puts them, at the end of
// the last group's inner list: the line they go in front of closes a list
// ("</UL>" in any case, alone on its line apart from blanks and tabs), the
// line after it closes one list and no more (the outer one, whatever else
// it holds, such as "</BODY></HTML>"), and the line before it ends an entry
// or a group item ("</OBJECT>", or "</OBJECT></LI>", at its end) or opens
// that list ("<UL>" alone). Nothing when they can, and nothing when there is
// no insertion point at all (-1: the first insertion refuses that);
// otherwise what is wrong and at which line. Looks at the lines from the end
// of the file back to the line before the insertion point, no further.
std::optional<BrokenEnd> CheckInsertPoint(const LineList& lines);

// The broken end in one line for a message: which line, and what to add,
// split or write there.
std::u16string BrokenEndMessage(const BrokenEnd& end);

// Fails, naming the group or issue that does not fit, when adding `entries`
// issues after `lastNumber` would write a number past 2147483647.
void CheckNumbersFit(std::int32_t lastNumber, long long entries);

// How many folders of each kind a refusal names (the rest it counts).
inline constexpr std::size_t kRefusedNamed = 10;

// What keeps the new folders from being filed as the next issues after
// `lastNumber`; nothing when they are those issues, whole. `newFolders` are
// the names as listed (lower-cased), and the refusal names them so. A
// folder whose name is no issue name ("rizad" and a number of at most 32
// bits) is a stray and moves no issue; one with leading zeros is misnamed
// (and stands for its issue; where `page` finds its start page below an
// inner folder with the same leading zeros, both are to be renamed); an
// issue name not after `lastNumber` is not listed and cannot be filed.
// Among the issues after `lastNumber`, every one below the highest that is
// there must be there too (missing otherwise), once (twice: two spellings
// of one name), and, where `page` is given, hold its start page, spelled as
// its entry spells it: page(folder, inner, why) looks for
// folder/inner/index.htm (and says in `why` what kept it from looking;
// PageLook::OtherCase: misspelled, named on disk by the caller).
using PageLookup = std::function<platform::PageLook(std::u16string_view folder, std::u16string_view inner,
                                                    LookRefusal& why)>;
std::optional<Refusal> FindRefusal(std::int32_t lastNumber, const std::vector<std::u16string_view>& newFolders,
                                   const PageLookup& page);

// The refusal in one line for a message: every folder named, what is wrong
// with it and what to do.
std::u16string RefusalMessage(const Refusal& refusal);

// Fails, before anything is written, with Cause::NotNextIssues and the
// refusal (FindRefusal; `nameAsOnDisk`, when given, names its folders as
// they are called before the message is made), unless the new folders are
// exactly the next issues, whole; then also unless the list holds one line
// for each of them (`entries`: lines typed into it would add entries for no
// folder).
void CheckFoldersContinueNumbering(std::int32_t lastNumber, long long entries,
                                   const std::vector<std::u16string_view>& newFolders,
                                   const PageLookup& page = nullptr,
                                   const std::function<void(Refusal&)>& nameAsOnDisk = nullptr);

// Inserts a group block for LastNumber + 1 .. LastNumber + 10. The numbers
// must fit (CheckNumbersFit).
void AddContentsGroup(UpdateRun& run);
// Advances LastNumber and inserts its entry block. The number must fit
// (CheckNumbersFit). Its page is copied once the contents file is saved
// (CopyTemplatePage), so that a run that fails changes no issue.
void AddContentsEntry(UpdateRun& run);

// Copies the template page (read at the first copy) into the frame folder
// of issue `number`; a failure is noted in run.PagesNotCopied.
void CopyTemplatePage(UpdateRun& run, std::int32_t number);

// The middle of a run, on contents already in memory: reads the registered
// entries of run.ContentsLines, shows the names of run.FolderNames that none
// of them lists, and adds a group (every ten issues) and an entry for each.
// Copies no page and looks at no folder. Fails, before adding anything, when
// the numbers would pass the 32-bit limit, when the new folders are not the
// next issues (CheckFoldersContinueNumbering, without looking for their
// pages), when the contents have no "</UL>" to add after, or when the
// place where the entries would go is not the end of the last group's list
// (CheckInsertPoint, Cause::BrokenEnd), in that order.
void AddNewIssues(UpdateRun& run);

enum class RunMode {
    Update,  // the real thing
    DryRun,  // everything in memory: no page copied, nothing written or opened
};

// What a run that ended without a failure has to tell besides its list.
struct RunOutcome {
    // Set when the run added entries (or, dry, would add them) but its
    // working folder holds no template page that can be read (missing,
    // unreadable, not a file), so that no new issue gets its page: where
    // the page was looked for, empty when the working folder could not be
    // told. A page that fails for one issue only (its frame folder
    // missing) is not told.
    std::optional<std::u16string> templateMissing;
    // The entries added (or, dry, that would be added).
    long long added = 0;
    // The issue folders (as the entries name them: rizadN) whose page could
    // not be copied although the template page was read: the frame folder
    // missing, the target held, read-only or a folder, a link on the way.
    // Empty when templateMissing is set (then no issue got its page).
    std::vector<std::u16string> pagesNotCopied;
    // Set when the system refused some of those copies where the frame
    // folder is there (Windows: Controlled Folder Access guards it).
    bool pagesBlocked = false;
    // Set when the project file was to be opened and the system could not
    // open it: why.
    std::optional<OpenFailure> openFailed;
    // The entries of the contents file as it was read whose page is not
    // there, or could not be looked for (nothing is done about them).
    DeadEntries deadEntries;
};

// One whole run. Failures are thrown as Error. Once the new folders pass
// the checks, before any entry is added, the page of every entry of the
// contents file as read is looked for (FindDeadEntries, below the project
// folder, host.ProcessMessages() before each look), in a dry run too.
RunOutcome RunUpdate(RunHost& host, RunMode mode = RunMode::Update);

// The look at the entries on its own: reads the contents file of
// `projectFolder` (failing as a run's load fails) and calls `dead` for
// every entry that leads to no page, in file order. Writes, copies and
// opens nothing.
void CheckEntryPages(const std::u16string& projectFolder, const DeadEntryFound& dead);

}  // namespace deriveriz
