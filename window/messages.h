// How failures are put to the user: the text of the message box and its
// caption, the application title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "update_run.h"

namespace deriveriz::window {

// The failure's message with a "." added when its last character has a
// code above that of "." (so nothing is added after ".", a space, ")" or
// "-", nor to an empty message).
std::u16string FailureText(std::u16string_view message);

// The program file's name without its folder, cut at its first ".", every
// character after the first lower-cased: "/usr/bin/Deriveriz.bin" gives
// "Deriveriz".
std::u16string ApplicationTitle(std::u16string_view programFile);

// What the window says after a run that added entries but copied no
// template page, because the working folder holds none (RunOutcome):
// `templatePath` is where the page was looked for, empty when the working
// folder could not be told. It names the folder to put main.htm in (the
// working folder, as a user who started the program from the desktop's
// menu can find it). Shown with the warning icon.
std::u16string TemplateMissingText(std::u16string_view templatePath);

// What Windows shows a user who shuts down or logs off while a run, or
// the save of the settings file at close, is under way (the Windows
// window asks it to wait, ShutdownBlockReasonCreate, so that a save ended
// half way cannot leave the contents file without its name): short, as
// that screen is read in a hurry.
inline constexpr std::u16string_view kRunShutdownReason = u"Идёт запись оглавления — подождите несколько секунд.";
inline constexpr std::u16string_view kCloseShutdownReason = u"Идёт запись настроек — подождите несколько секунд.";

// The system a window runs on, as far as what it tells to install or to
// do differs.
enum class Desktop { Linux, Windows };

// One Russian line that tells the user what happened and what to do about
// a failure of that cause; empty where there is nothing particular to say.
// A file it speaks of as "named below" is the one the failure's message
// names (the message follows the Russian in every box, BoxText). What
// makes a file unchangeable differs: on Windows its «Только чтение»
// attribute, on Linux its rights (chmod u+w) or its immutable flag
// (chattr -i).
std::u16string RemedyText(Cause cause, Desktop desktop);

// What a window's box says: first, in Russian, what happened and what to
// do (`lead`), then, after an empty line, the system's message as it stands
// (FailureText(message)). Every box of both windows that tells a failure
// is made by it, so that the Russian comes first everywhere, to the eye and
// to a screen reader, which reads the box from its top. A box without a
// message (an empty one) says the lead alone.
std::u16string BoxText(std::u16string_view lead, std::u16string_view message);

// The Russian lead of a run's failure box: what became of the contents
// file and why, and what to do; for a failure of no particular cause, that
// the message below tells the reason. One case for every cause.
std::u16string FailureLead(const Failure& failure, Desktop desktop);

// What a window's failure box says after a run: BoxText(FailureLead,
// the failure's message). For a refusal of the new folders
// (Cause::NotNextIssues with its folders) the lead is RefusalText.
std::u16string FailureBoxText(const Failure& failure, Desktop desktop);

// A refusal in Russian: that the contents file is unchanged and why, one
// numbered line for each folder with what to do with it (each folder named
// as it is called), the count of those not named, and to press Старт again.
std::u16string RefusalText(const Refusal& refusal);

// A contents file whose end is not where the new entries go, in Russian:
// that the contents file is unchanged, which line, and what to add, split
// or write there, and to press Старт again.
std::u16string BrokenEndText(const BrokenEnd& end);

// The icon a box shows.
enum class BoxIcon { Error, Warning, Information };

// A box as both windows show it.
struct Box {
    BoxIcon icon = BoxIcon::Error;
    std::u16string text;
};

// The box a window shows when the settings file could not be read as it
// was created (its folder field stays empty): the Russian lead, then the
// failure's message (BoxText). A settings file that is not there is what
// the first start meets: its lead says that nothing is wrong, the folder
// is remembered when the window closes once one has been typed or
// dropped, and it shows the information icon; any other failure (held,
// no rights, empty, unreadable) the error icon.
Box StartFailureBox(const Failure& failure);

// The captions of the buttons that the windows' boxes offer, each with
// its access key ("&" before it), alike in both windows.
inline constexpr std::u16string_view kOkCaption = u"&ОК";
inline constexpr std::u16string_view kYesCaption = u"&Да";
inline constexpr std::u16string_view kNoCaption = u"&Нет";

// The short status a window shows after every run (and announces to screen
// readers): how many issues were added, that there were none, or that the
// run failed and the contents file stayed as it was, and why, in a few
// Russian words (one for each cause that RemedyText knows, one for the
// others). It never names a path: a few lines under the check box hold
// it, and the failure box tells the rest.
// A run whose project file could not be opened says so after its count;
// then come the entries of the contents that lead to no page, counted
// («Записей без страницы: 3»), or where there are none, those whose page
// could not be looked for («Не проверено: 1»).
std::u16string StatusAfterRun(long long added, bool projectNotOpened = false, const DeadEntries& dead = {});
std::u16string StatusAfterFailure(Cause cause);

// Told after a run whose page copies failed for some issues (the template
// page was at hand): names each issue folder; `blocked` adds what to do
// when Windows refused some of the copies (RemedyText(Cause::Blocked)).
// Shown with the warning icon.
std::u16string PagesNotCopiedText(const std::vector<std::u16string>& issues, bool blocked = false);

// Told once after a run that found entries of the contents leading to no
// page: what that means to the compiled help, then for each entry named
// (the first ten) what to do, in Russian: bring the page back or take the
// entry out of the contents («Верните страницу … или уберите запись «7» из
// оглавления»); a page that could not be looked for is told as such, with
// what to check. The rest are counted. Shown with the warning icon.
std::u16string DeadEntriesText(const DeadEntries& dead);

// Told when the project file or the home page could not be opened: what
// was to be opened and the reason, in Russian (OpenReason). Shown with the
// warning icon.
std::u16string OpenFailedText(std::u16string_view what, std::u16string_view reason);

// Why something could not be opened, in Russian: what the opening program
// came to where it is one of this system's (Linux: xdg-open, whose exit
// statuses 2, 3 and 4 tell a missing file, no program for its type, and a
// program that failed), else the system's own text, which is in the
// language of the system.
std::u16string OpenReason(const OpenFailure& failure);

// The one box a window shows when the settings file cannot be written at
// close: in Russian, what it means, the remedy where it holds at close as
// well (Windows refused the folder, another deriveriz was saving there),
// and the question whether to close without remembering the folder; then
// the failure's message (BoxText). Yes closes; No, the default (it loses
// nothing), keeps the window open.
std::u16string CloseWithoutSavingQuestion(const Failure& failure);

// What to install so that the project file opens (and the collection is
// compiled) when the check box is ticked, or else to clear the check box:
// on Linux the handler of the deriveriz package and the help compiler of
// fp-utils, on Windows Microsoft's help compiler.
std::u16string ProjectOpenerHint(Desktop desktop);

// What happens after a run, for a window to show: the status line and the
// boxes, in the order they are shown (the failure box, then the notices).
struct RunReport {
    std::u16string status;
    std::optional<std::u16string> failureBox;  // error icon
    std::vector<std::u16string> notices;       // warning icon
};

// What a window keeps from one run's report to the next, for as long as it
// is open.
struct ReportMemory {
    // A project file that could not be opened has been told in a box: it
    // is told once a window, as every run would fail alike (the check box is
    // ticked at every start); later runs say it in the status only.
    bool projectNotOpenedTold = false;
};

// The report of a run that ended with `failure`, or with `outcome` when it
// went through, in a window on `desktop` that remembers `memory`.
RunReport ReportRun(const std::optional<Failure>& failure, const RunOutcome& outcome, ReportMemory& memory,
                    Desktop desktop);

}  // namespace deriveriz::window
