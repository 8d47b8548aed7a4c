/*
 * Turns the outcome of a run, of reading the settings at start and of saving them at close into
 * the Russian texts a window shows. A run enters at ReportRun: a failure becomes a short status
 * and one box, whose lead FailureLead takes from RefusalText, BrokenEndText or RemedyText and
 * BoxText joins to the failure's own message; a run that went through becomes a status and a list
 * of notices. StartFailureBox and CloseWithoutSavingQuestion stand outside that path but end in
 * BoxText too. Nothing is kept here between calls: the one thing remembered from run to run is the
 * flag in the caller's ReportMemory, which ReportRun sets.
 */
#include "messages.h"

#include <algorithm>
#include <utility>

#include "platform.h"
#include "utf.h"

namespace deriveriz::window {

std::u16string FailureText(std::u16string_view message) {
    std::u16string text(message);
    // The empty test has to come first, as back() on an empty string is undefined. One comparison
    // is enough for the usual endings: letters and digits, Cyrillic ones included, have codes
    // above 0x2E and get the full stop, while "!" (0x21) lies below it and stays the last
    // character.
    if (!text.empty() && text.back() > u'.') text += u'.';
    return text;
}

std::u16string ApplicationTitle(std::u16string_view programFile) {
    // The array ends in a zero because find_last_of takes it as a zero-terminated string. Should
    // PathSeparator() be "/" as well, the character is only listed twice, which changes nothing in
    // the search.
    const char16_t separators[] = {u'/', platform::PathSeparator(), u'\0'};
    if (const auto slash = programFile.find_last_of(separators); slash != std::u16string_view::npos)
        programFile.remove_prefix(slash + 1);
    // Without a dot find gives npos, and substr then keeps the whole name. The folder must be gone
    // by now, or a dot in a folder's name would cut the path short.
    programFile = programFile.substr(0, programFile.find(u'.'));
    // Needed before the next line: substr(1) on an empty view throws. A path that ends in a
    // separator, or a name that begins with a dot such as ".bin", gets here and gives an empty
    // title.
    if (programFile.empty()) return {};
    // The first character is kept as the file has it and is not raised: "DERIVERIZ" gives
    // "Deriveriz", but "deriveriz" stays "deriveriz". A name of one character is fine, as
    // substr(1) is then an empty view.
    return std::u16string(programFile.substr(0, 1)) + platform::LowerCase(programFile.substr(1));
}

// Builds the text in one of two forms. With a path it names the place searched and the folder to
// put the page in, then adds the note on hidden folders where it applies; without one it can only
// ask the user to start the program from the right folder. Both forms tell the user to copy the
// page by hand into the issues just added, as those will not get it from a later run.
std::u16string TemplateMissingText(std::u16string_view templatePath) {
    std::u16string text =
        u"Журналы добавлены в оглавление, но страница main.htm не скопирована ни в один из них: ";
    // Handled apart and first: there is no folder to name, and the code below relies on a path
    // that is not empty.
    if (templatePath.empty()) {
        text += u"рабочую папку программы определить не удалось.";
        text += u"\n\nСкопируйте main.htm в папки frame новых журналов сами и запускайте программу из папки, "
                u"где лежит main.htm.";
        return text;
    }
    // The folder the page was looked for in: the path without its last name.
    const char16_t separators[] = {u'/', platform::PathSeparator(), u'\0'};
    const std::size_t slash = templatePath.find_last_of(separators);
    std::u16string_view folder = slash == std::u16string_view::npos ? templatePath : templatePath.substr(0, slash);
    // Keeps the separator where the folder is a root. "/main.htm" has its slash at 0, so the
    // folder comes out empty and is taken again as "/"; "C:\main.htm" has it at 2, so "C:" becomes
    // "C:\", since a bare "C:" means the current folder of that drive. The path is not empty here,
    // so an empty folder means that a slash was found, and slash + 1 cannot wrap round from npos.
    if (folder.empty() || (slash != std::u16string_view::npos && folder.back() == u':')) folder = templatePath.substr(0, slash + 1);
    text += u"в папке программы нет файла main.htm, который можно прочитать (его искали здесь: ";
    text += VisibleText(templatePath);
    text += u").\n\nПоложите файл main.htm в папку программы, чтобы в следующие журналы он копировался сам:\n";
    text += VisibleText(folder);
    // A folder whose name begins with a dot (~/.local) is hidden in a file
    // manager until it is asked to show hidden files.
    const auto hiddenBelow = [folder](char16_t separator) {
        // The braces matter: they make a string of two characters, the separator and the dot. With
        // parentheses the separator would be taken as a count, and "/" would give 47 dots.
        return folder.find(std::u16string{separator, u'.'}) != std::u16string_view::npos;
    };
    // Either separator may stand before the dot. One condition tests both, so the note is added
    // once at most, however many hidden folders the path has.
    if (hiddenBelow(separators[0]) || hiddenBelow(separators[1]))
        text += u"\n(папки, имена которых начинаются с точки, файловый менеджер показывает после Ctrl+H)";
    text += u"\n\nВ папки frame только что добавленных журналов скопируйте main.htm сами.";
    return text;
}

// The same lines serve several boxes, so a change of wording shows in each of them. Only ReadOnly
// looks at `desktop`; for the other causes a caller may pass either value, as PagesNotCopiedText
// and CloseWithoutSavingQuestion do. Lines that speak of something "below" count on the failure's
// message following them in the box.
std::u16string RemedyText(Cause cause, Desktop desktop) {
    switch (cause) {
    case Cause::NoFolderGiven:
        return u"Папка проекта не указана: впишите в поле «Папка с проектом» путь к ней и нажмите «Старт».";
    case Cause::FolderMissing:
        return u"Такой папки нет: проверьте путь в поле «Папка с проектом».";
    case Cause::FileMissing:
        return u"В этой папке нет файла «Table of Contents.hhc»: проверьте, что в поле «Папка с проектом» "
               u"указана папка проекта.";
    case Cause::ReadOnly:
        switch (desktop) {
            case Desktop::Linux:
                return u"Файл или папку нельзя изменять: дайте себе право на запись в свойствах файла в файловом "
                       u"менеджере или командой «chmod u+w» и именем файла (если на файле стоит флаг "
                       u"неизменяемости, снимите его командой «sudo chattr -i» и именем файла) или попросите права "
                       u"на запись у владельца, затем нажмите «Старт» ещё раз.";
            // Leaves the inner switch only; the return after it gives the Windows text. A further
            // desktop that does not return here would get that text too.
            case Desktop::Windows:
                break;
        }
        return u"Файл или папку нельзя изменять: снимите с файла атрибут «Только чтение» или попросите права "
               u"на запись и нажмите «Старт» ещё раз.";
    case Cause::Held:
        return u"Файл открыт в другой программе: закройте его там и нажмите «Старт» ещё раз.";
    case Cause::NoClosingList:
        return u"В оглавлении нет закрывающего тега </UL>, после которого добавляются журналы: проверьте "
               u"конец файла «Table of Contents.hhc».";
    case Cause::Changed:
        return u"Пока программа работала, файл «Table of Contents.hhc» изменила другая программа: нажмите «Старт» "
               u"ещё раз.";
    case Cause::NotInPlace:
        return u"Новое оглавление осталось в другом файле: переименуйте названный ниже файл с новым оглавлением в "
               u"«Table of Contents.hhc», прежде чем запускать программу снова.";
    // The general wording, used when the failure carries no list of folders; with one, FailureLead
    // calls RefusalText in its place.
    case Cause::NotNextIssues:
        return u"Оглавление не изменено: новые папки должны быть следующими по номеру журналами. Скопируйте в "
               u"папку проекта недостающие журналы или уберите из неё лишние папки (папку журнала с неверным "
               u"именем переименуйте в rizad и номер журнала) и нажмите «Старт» ещё раз.";
    case Cause::Blocked:
        return u"Windows не разрешила программе писать в эту папку. Если «Безопасность Windows» сообщила о "
               u"заблокированном изменении, разрешите deriveriz.exe в «Контролируемом доступе к папкам» (раздел "
               u"«Защита от программ-шантажистов») и повторите.";
    case Cause::Unchecked:
        return u"Не удалось проверить, что с файлом: вероятно, прервалась связь с сетевой папкой или отключён диск. "
               u"Когда папка снова станет доступна, проверьте её: если «Table of Contents.hhc» в ней нет, переименуйте "
               u"в него названный ниже файл с новым оглавлением (если он назван); иначе нажмите «Старт» ещё раз.";
    case Cause::FolderBusy:
        return u"В эту папку сейчас записывает другая копия deriveriz (второе окно или deriveriz-cli): дождитесь, "
               u"пока она закончит, и повторите.";
    case Cause::BrokenLink:
        return u"Названный выше файл — ссылка на файл, которого нет: удалите ссылку или верните файл, на который она "
               u"указывает, и повторите.";
    // Points to the failure's message for the details. FailureLead uses it when the failure
    // carries no BrokenEnd; otherwise BrokenEndText names the line itself.
    case Cause::BrokenEnd:
        return u"Конец файла «Table of Contents.hhc» не такой, как нужно для новых журналов: после последнего журнала "
               u"должны стоять строки «</UL>» (с табуляцией в начале) и «</UL>», каждая отдельно. Исправьте конец "
               u"файла, как сказано ниже, и нажмите «Старт» ещё раз.";
    // Gives an empty string. FailureLead does not pass this cause on but has a lead of its own for
    // it.
    case Cause::Other:
        break;
    }
    return {};
}

namespace {

// What to do about a look at a start page that the system refused.
std::u16string LookRemedyText(const LookRefusal& why, const std::u16string& folder) {
    // Each answer is left without a full stop, because RefusalText goes on after it with a colon
    // and the system's reason. `folder` comes already in its quotation marks. A refusal of no
    // known remedy shows its error code instead, and still asks the user to check the folder.
    switch (why.remedy) {
        case LookRefusal::Remedy::Rights:
            return u"Проверьте, что у вас есть право читать папку " + folder;
        case LookRefusal::Remedy::Gone:
            return u"Проверьте, что диск или сетевая папка, где лежит " + folder + u", на месте";
        case LookRefusal::Remedy::CloudClient:
            return u"Запустите программу синхронизации облачной папки, где лежит " + folder;
        case LookRefusal::Remedy::Other:
            break;
    }
    return u"Система отказала с ошибкой " + U16(std::to_string(why.code)) + u"; проверьте, что папку " + folder +
           u" можно открыть";
}

}  // namespace

std::u16string RefusalText(const Refusal& refusal) {
    using Kind = RefusedFolder::Kind;
    const std::u16string last = U16(std::to_string(refusal.lastNumber));
    // Puts a name in quotation marks after VisibleText, so that folder names from the disk are
    // shown alike in each line that uses it.
    const auto named = [](std::u16string_view name) { return u"«" + VisibleText(name) + u"»"; };
    const auto number = [](std::int64_t n) { return U16(std::to_string(n)); };
    std::u16string text = u"Оглавление не изменено: добавить можно только следующие по номеру журналы после журнала " +
                          last + u", и каждый целиком. Что сделать:";
    // Numbered: a line that wraps in the box stays one item, to the eye and
    // to the ear.
    std::size_t item = 0;
    // What the fields of a folder hold depends on its kind. `detail` is the name to give for
    // Misnamed and Misspelled, a second folder for BothMisnamed and Twice, a folder that is
    // already there for Missing, and the place that lacks a file or could not be looked into for
    // Incomplete and Unreadable. Check the kind before using `detail` in a new line.
    for (const RefusedFolder& folder : refusal.folders) {
        // Raised before it is printed, so the list starts at 1. The cast is there because `number`
        // takes a signed 64-bit value.
        text += u"\n" + number(static_cast<std::int64_t>(++item)) + u". ";
        switch (folder.kind) {
        case Kind::Stray:
            text += u"Уберите " + named(folder.folder) + u" из папки проекта: это не папка журнала.";
            break;
        // The issue is not a new one, so the program will not enter it: the user either writes the
        // entry by hand or takes the folder away.
        case Kind::Filed:
            text += named(folder.folder) + u": журнала " + number(folder.number) + u" нет в оглавлении, а добавляются "
                    u"только журналы после " + last + u". Впишите его в оглавление сами или уберите папку из папки "
                    u"проекта.";
            break;
        case Kind::Misnamed:
        case Kind::Misspelled:
            text += u"Переименуйте " + named(folder.folder) + u" в " + named(folder.detail) + u".";
            break;
        // Neither folder has the right name, so that name is made from the number: for issue 57
        // both are to be renamed to "rizad57".
        case Kind::BothMisnamed:
            text += u"Переименуйте и " + named(folder.folder) + u", и " + named(folder.detail) + u" в " +
                    named(u"rizad" + number(folder.number)) + u".";
            break;
        case Kind::Twice:
            // Only when `folder` is exactly the proper name can the text say which one to keep.
            // For issue 12, "rizad12" beside "Rizad12" keeps the first and sends the second away.
            // "Rizad12" beside "rizad012" goes to the other branch, where the user keeps either
            // one and renames it to "rizad12". Two equal names go there too, as "keep X and remove
            // X" would make no sense.
            if (folder.folder == u"rizad" + number(folder.number) && folder.detail != folder.folder) {
                text += u"Оставьте " + named(folder.folder) + u", а " + named(folder.detail) +
                        u" уберите из папки проекта: это один журнал " + number(folder.number) + u".";
            } else {
                text += u"Оставьте одну из папок " + named(folder.folder) + u" и " + named(folder.detail) +
                        u", переименовав её в " + named(u"rizad" + number(folder.number)) +
                        u", а другую уберите из папки проекта: это один журнал " + number(folder.number) + u".";
            }
            break;
        case Kind::Missing:
            text += u"Скопируйте в папку проекта журнал " + number(folder.number) + u" (папку " + folder.folder +
                    u"): его нет, а " + named(folder.detail) + u" уже есть.";
            break;
        case Kind::Incomplete:
            // The page is named from the project folder.
            text += u"Скопируйте журнал " + number(folder.number) + u" заново целиком: в папке проекта нет файла " +
                    VisibleText(folder.detail) + u".";
            break;
        // Joins three parts into one sentence: the remedy, what could not be looked into, and the
        // system's own reason in brackets.
        case Kind::Unreadable:
            text += LookRemedyText(folder.why, named(folder.folder)) + u": программе не удалось заглянуть в " +
                    VisibleText(folder.detail) + u" (" + folder.why.text + u").";
            break;
        }
    }
    // Added only when some folders were left out of the list, so that the user expects a further
    // refusal after putting these right.
    if (refusal.untold > 0)
        text += u"\nИ ещё " + number(refusal.untold) + u" — их назовёт следующий запуск, когда эти будут исправлены.";
    return text + u"\nЗатем нажмите «Старт» ещё раз.";
}

std::u16string BrokenEndText(const BrokenEnd& end) {
    using Kind = BrokenEnd::Kind;
    // Worded in the genitive ("строки 120 («…»)"), so each sentence below must be built to take
    // that case. It quotes the text of the line beside its number, so that the user can find the
    // place by either.
    const std::u16string line = u"строки " + U16(std::to_string(end.line)) + u" («" + end.text + u"»)";
    const std::u16string groupClose = u"«</UL>» (с одной табуляцией в начале)";
    std::u16string text = u"Оглавление не изменено: конец файла «Table of Contents.hhc» не такой, как нужно, — новые "
                          u"журналы попали бы не в список последней группы. Что сделать: ";
    // Each case adds one instruction between the shared beginning and the shared request to press
    // the button again. Where two closing tags are asked for, the tabbed one of the last group's
    // list comes first and the plain one of the outer list second; the other way round the lists
    // would be closed in the wrong order.
    switch (end.kind) {
    case Kind::GroupNotClosed:
        text += u"добавьте после " + line + u" строку " + groupClose + u", закрывающую список последней группы.";
        break;
    case Kind::OnOneLine:
        text += u"разделите на две строки закрывающие теги " + line + u": сначала " + groupClose + u", затем «</UL>».";
        break;
    case Kind::NothingClosed:
        text += u"после последнего журнала, " + line + u", не закрыт ни один список: добавьте после неё две строки, " +
                groupClose + u" и «</UL>».";
        break;
    case Kind::LowerCase:
        text += u"напишите закрывающий тег " + line + u" заглавными буквами: «</UL>».";
        break;
    case Kind::Other:
        text += u"журналы встали бы на место " + line + u", а это не конец списка последней группы. Сделайте так, "
                u"чтобы после «</OBJECT>» последнего журнала шли строки " + groupClose + u" и «</UL>», каждая "
                u"отдельно.";
        break;
    }
    return text + u" Затем нажмите «Старт» ещё раз.";
}

std::u16string BoxText(std::u16string_view lead, std::u16string_view message) {
    std::u16string text(lead);
    const std::u16string told = FailureText(message);
    // Both sides may be empty. A lead "A" with the message "b" gives "A", an empty line and "b.";
    // without a lead the empty line is left out too, so the box does not begin with a gap.
    if (!told.empty()) text += (text.empty() ? u"" : u"\n\n") + told;
    return text;
}

std::u16string FailureLead(const Failure& failure, Desktop desktop) {
    // What became of the contents file, then the cause's own line. One
    // case per cause, none left to a default, so that a cause added later
    // gets its lead here too.
    switch (failure.cause) {
        case Cause::NoFolderGiven:
        case Cause::FolderMissing:
        case Cause::FileMissing:
        case Cause::ReadOnly:
        case Cause::Held:
        case Cause::NoClosingList:
        case Cause::Changed:
        case Cause::Blocked:
        case Cause::FolderBusy:
        case Cause::BrokenLink:
            return u"Оглавление не изменено. " + RemedyText(failure.cause, desktop);
        // Set apart from the causes above because "unchanged" cannot be promised here: the new
        // contents may lie in another file, or the state of the file could not be checked.
        // StatusAfterFailure makes the same division, so a cause moved here has to be moved there
        // as well.
        case Cause::NotInPlace:
        case Cause::Unchecked:
            return u"Оглавление не записано. " + RemedyText(failure.cause, desktop);
        case Cause::NotNextIssues:
            // What to do with each folder; it says what became of the
            // contents itself.
            if (failure.refusal) return RefusalText(*failure.refusal);
            // No opening is put before it, as the remedy for this cause already begins by saying
            // that the contents are unchanged.
            return RemedyText(failure.cause, desktop);
        case Cause::BrokenEnd:
            // Which line, and what to add there.
            if (failure.brokenEnd) return BrokenEndText(*failure.brokenEnd);
            // Unlike BrokenEndText, the general remedy does not say what became of the contents,
            // so the opening is added here.
            return u"Оглавление не изменено. " + RemedyText(failure.cause, desktop);
        case Cause::Other:
            break;
    }
    return u"Оглавление не изменено: произошла ошибка, о ней сказано ниже. Устраните её причину и нажмите «Старт» "
           u"ещё раз.";
}

std::u16string FailureBoxText(const Failure& failure, Desktop desktop) {
    return BoxText(FailureLead(failure, desktop), failure.message);
}

// Has leads of its own because the causes mean something else here. RemedyText speaks of the
// contents file and of pressing the start button, while at start the file in question is
// deriveriz.ini and no run has taken place. The failures that are errors all leave the user the
// same way on: typing the folder into the field.
Box StartFailureBox(const Failure& failure) {
    switch (failure.cause) {
        case Cause::FileMissing:
            // Not there: the first start, nothing remembered yet.
            return {BoxIcon::Information,
                    BoxText(u"Всё в порядке: папка с проектом ещё не запомнена, так бывает при первом запуске. Впишите "
                            u"в поле «Папка с проектом» путь к папке проекта или перетащите папку в окно: когда окно "
                            u"закроется, программа запомнит её в файле deriveriz.ini.",
                            failure.message)};
        case Cause::Held:
            return {BoxIcon::Error,
                    BoxText(u"Папка с проектом не прочитана: файл deriveriz.ini в рабочей папке программы открыт в "
                            u"другой программе. Закройте его там и запустите программу снова или впишите путь к папке "
                            u"проекта в поле «Папка с проектом» сами.",
                            failure.message)};
        case Cause::ReadOnly:
            return {BoxIcon::Error,
                    BoxText(u"Папка с проектом не прочитана: права не позволяют читать файл deriveriz.ini в рабочей "
                            u"папке программы. Впишите путь к папке проекта в поле «Папка с проектом» сами; чтобы "
                            u"программа запоминала папку, попросите права на чтение и запись этого файла.",
                            failure.message)};
        // None of these comes from reading a file; told as any other.
        case Cause::NoFolderGiven:
        case Cause::FolderMissing:
        case Cause::NoClosingList:
        case Cause::Changed:
        case Cause::NotInPlace:
        case Cause::NotNextIssues:
        case Cause::Blocked:
        case Cause::Unchecked:
        case Cause::FolderBusy:
        case Cause::BrokenLink:
        case Cause::BrokenEnd:
        case Cause::Other:
            break;
    }
    // Empty, a folder, unreadable bytes: nothing could be taken from it.
    return {BoxIcon::Error,
            BoxText(u"Папка с проектом не прочитана из файла deriveriz.ini в рабочей папке программы. Впишите путь к "
                    u"папке проекта в поле «Папка с проектом» сами: когда окно закроется, программа попробует "
                    u"запомнить её снова.",
                    failure.message)};
}

// Puts the line together from left to right: the count, the project file, then one figure at most
// about the entries. With 2 added, the project not opened, 3 pages missing and 1 not looked for,
// it gives the count 2, the project file as not opened and the 3; the 1 is left to
// DeadEntriesText. A count of zero or below reads as no new issues.
std::u16string StatusAfterRun(long long added, bool projectNotOpened, const DeadEntries& dead) {
    std::u16string status = added <= 0 ? u"Новых журналов нет" : u"Добавлено журналов: " + U16(std::to_string(added));
    if (projectNotOpened) status += u"; " + std::u16string(kProjectFileName) + u" не открыт";
    // Pages that could not be looked for are counted where none is missing;
    // with missing ones, the notice tells them (three lines hold no more
    // with the longest numbers).
    if (dead.missing > 0) {
        status += u". Записей без страницы: " + U16(std::to_string(dead.missing));
    } else if (dead.cannotLook > 0) {
        status += u". Не проверено: " + U16(std::to_string(dead.cannotLook));
    }
    return status;
}

// Gives a summary for each count above zero, then one line for each named entry, then how many are
// left. ReportRun calls it only when Count() is above zero; with nothing to tell, little but the
// closing sentence would remain.
std::u16string DeadEntriesText(const DeadEntries& dead) {
    std::u16string text;
    if (dead.missing > 0)
        text += u"В оглавлении есть записи, страниц которых нет в папке проекта: " + U16(std::to_string(dead.missing)) +
                u". Справка соберётся и без этих страниц, но читатель вместо них увидит ошибку.";
    if (dead.cannotLook > 0)
        text += std::u16string(text.empty() ? u"" : u" ") +
                u"Страницы некоторых записей не удалось проверить (нет прав на их папку или сетевая папка "
                u"недоступна): " +
                U16(std::to_string(dead.cannotLook)) + u".";
    // Ends the summary. Each entry starts with a line break of its own, so the two together leave
    // an empty line before the list.
    text += u"\n";
    for (const DeadEntry& entry : dead.named) {
        const std::u16string page = VisibleText(entry.local);
        if (entry.cannotLook) {
            text += u"\nСтраницу " + page + u" (запись «" + VisibleText(entry.name) +
                    u"») не удалось проверить: проверьте, что её папку можно читать, и нажмите «Старт» ещё раз.";
        } else {
            text += u"\nВерните страницу " + page + u" или уберите запись «" + VisibleText(entry.name) +
                    u"» из оглавления.";
        }
    }
    // The size is made signed before the subtraction, so that a list longer than the count would
    // give a negative number and no line, not a huge one. With 14 entries and 10 of them named, it
    // says 4 more.
    if (const long long more = dead.Count() - static_cast<long long>(dead.named.size()); more > 0)
        text += u"\nИ ещё записей: " + U16(std::to_string(more)) +
                u" (все их перечисляет команда deriveriz-cli --check).";
    text += u"\n\nЭти записи программа не меняет и не убирает сама.";
    return text;
}

// Gives a wording for the cause alone, so it cannot tell one refusal of folders from another;
// ReportRun replaces the line when the new issues are merely not whole.
std::u16string StatusAfterFailure(Cause cause) {
    // The outcome and its cause in a few words, the causes of RemedyText;
    // the box says the rest. One case per cause, none left to a default,
    // so that a cause added later is told here too.
    switch (cause) {
        case Cause::NoFolderGiven:
            return u"Оглавление не изменено: не указана папка проекта";
        case Cause::FolderMissing:
            return u"Оглавление не изменено: такой папки нет";
        case Cause::FileMissing:
            return u"Оглавление не изменено: в папке нет файла оглавления";
        case Cause::ReadOnly:
            return u"Оглавление не изменено: файл или папку нельзя изменять";
        case Cause::Held:
            return u"Оглавление не изменено: файл открыт в другой программе";
        case Cause::NoClosingList:
            return u"Оглавление не изменено: в нём нет тега </UL>";
        case Cause::Changed:
            return u"Оглавление не изменено: его изменила другая программа";
        case Cause::NotInPlace:
            return u"Оглавление не записано: новое лежит в другом файле";
        case Cause::NotNextIssues:
            return u"Оглавление не изменено: новые папки — не следующие журналы";
        case Cause::Blocked:
            return u"Оглавление не изменено: система не дала писать в эту папку";
        case Cause::Unchecked:
            return u"Оглавление не записано: файл не удалось проверить";
        case Cause::FolderBusy:
            return u"Оглавление не изменено: в папку пишет другая копия программы";
        case Cause::BrokenLink:
            return u"Оглавление не изменено: файл — ссылка на файл, которого нет";
        case Cause::BrokenEnd:
            return u"Оглавление не изменено: его конец не такой, как нужно";
        case Cause::Other:
            break;
    }
    return u"Оглавление не изменено: произошла ошибка";
}

std::u16string PagesNotCopiedText(const std::vector<std::u16string>& issues, bool blocked) {
    std::u16string text = u"Журналы добавлены в оглавление, но страницу main.htm не удалось скопировать в папку "
                          u"frame этих журналов:\n";
    // The lead ends with a line break and each name begins with one, which puts an empty line
    // before the list and each issue on its own line. ReportRun does not call this with an empty
    // list.
    for (const std::u16string& issue : issues) text += u"\n" + VisibleText(issue);
    text += u"\n\nПроверьте, что в папке каждого журнала есть папка frame, в которую можно писать, и "
            u"скопируйте туда main.htm сами.";
    if (blocked) text += u"\n\n" + RemedyText(Cause::Blocked, Desktop::Windows);  // Windows alone blocks
    return text;
}

// Closes the sentence itself, so a reason should come without a full stop, as the fixed phrases of
// OpenReason do.
std::u16string OpenFailedText(std::u16string_view what, std::u16string_view reason) {
    return u"Не удалось открыть «" + VisibleText(what) + u"»: " + VisibleText(reason) + u".";
}

// What `code` holds depends on the kind: the system's error number for NotStarted, the program's
// exit status for Ended, the number of the signal for Killed. Only the first may go to ErrorText;
// an exit status of 2 passed there would be told as a system error it has nothing to do with.
std::u16string OpenReason(const OpenFailure& failure) {
    const std::u16string program = u"программа " + failure.program;
    const std::u16string number = U16(std::to_string(failure.code));
    switch (failure.kind) {
        case OpenFailure::Kind::System:
            return failure.text;
        case OpenFailure::Kind::NoOpener:
            // The package is named only for xdg-open, as it is the one that brings that program;
            // for another opener the hint would send the user to the wrong package.
            return u"не найдена " + program + u", с помощью которой система открывает файлы" +
                   (failure.program == u"xdg-open" ? u" (её даёт пакет xdg-utils)" : u"");
        case OpenFailure::Kind::NotStarted:
            // The system's reason, in the language the session is set to.
            return program + u" не запустилась: " + platform::ErrorText(failure.code);
        case OpenFailure::Kind::Ended:
            // xdg-open's documented exit statuses.
            switch (failure.code) {
                case 2:
                    return u"файла нет на месте";
                case 3:
                    return u"в системе нет программы, которая открывает файлы этого типа";
                case 4:
                    return u"программа, которая открывает файлы этого типа, не смогла его открыть";
                default:
                    // Other statuses are shown as a number: status 1 of xdg-open reads "программа
                    // xdg-open завершилась с кодом 1".
                    return program + u" завершилась с кодом " + number;
            }
        case OpenFailure::Kind::Killed:
            return program + u" прервана сигналом " + number;
    }
    // Reached only by a kind that has no case above; the system's text is then the best there is
    // to show.
    return failure.text;
}

std::u16string CloseWithoutSavingQuestion(const Failure& failure) {
    std::u16string lead =
        u"Папка с проектом не запомнена: файл deriveriz.ini в рабочей папке программы записать не удалось. "
        u"Если закрыть программу сейчас, в следующий раз папку придётся вписать снова.";
    // Only the remedies that hold for the settings file at close too.
    if (failure.cause == Cause::Blocked || failure.cause == Cause::FolderBusy || failure.cause == Cause::BrokenLink)
        lead += u"\n\n" + RemedyText(failure.cause, Desktop::Windows);  // these are told alike on both
    lead += u"\n\nЗакрыть программу, не запоминая папку? (Нет — окно останется открытым.)";
    return BoxText(lead, failure.message);
}

std::u16string ProjectOpenerHint(Desktop desktop) {
    switch (desktop) {
        case Desktop::Linux:
            return u"Чтобы проект открывался и собирался сам, установите пакет deriveriz (.deb): он назначает файлам "
                   u".hhp обработчик deriveriz-compile-hhp, — и пакет fp-utils с компилятором справки chmcmd. "
                   u"Или снимите флажок «Запускать компилятор» и собирайте справку сами.";
        case Desktop::Windows:
            return u"Чтобы проект открывался и собирался, установите компилятор справки Microsoft HTML Help Workshop: "
                   u"он открывает файлы .hhp. Или снимите флажок «Запускать компилятор» и собирайте справку сами.";
    }
    return {};
}

// A failure wins: `outcome` is then not read and `memory` not touched, so a failed run does not
// use up the one telling about the project file. Otherwise the notices are added in the order the
// user sees them: the missing template, the pages not copied, the project not opened, the dead
// entries.
RunReport ReportRun(const std::optional<Failure>& failure, const RunOutcome& outcome, ReportMemory& memory,
                    Desktop desktop) {
    RunReport report;
    if (failure) {
        // Set first and replaced below only if each refused folder is Incomplete or Unreadable; a
        // single Stray among them keeps the general line. The test for an empty list is needed
        // because all_of is true for an empty range, which would blame an issue that was not
        // copied whole when none is named.
        report.status = StatusAfterFailure(failure->cause);
        // New issues that are the next ones but not whole: that is the cause.
        if (failure->refusal && !failure->refusal->folders.empty() &&
            std::all_of(failure->refusal->folders.begin(), failure->refusal->folders.end(), [](const RefusedFolder& f) {
                return f.kind == RefusedFolder::Kind::Incomplete || f.kind == RefusedFolder::Kind::Unreadable;
            }))
            report.status = u"Оглавление не изменено: новый журнал скопирован не целиком";
        report.failureBox = FailureBoxText(*failure, desktop);
        return report;
    }
    report.status = StatusAfterRun(outcome.added, outcome.openFailed.has_value(), outcome.deadEntries);
    if (outcome.templateMissing) report.notices.push_back(TemplateMissingText(*outcome.templateMissing));
    if (!outcome.pagesNotCopied.empty())
        report.notices.push_back(PagesNotCopiedText(outcome.pagesNotCopied, outcome.pagesBlocked));
    // The order of the two tests matters: exchange sets the flag, so it may run only when opening
    // has failed. It returns the old value: false at the first failure, which adds the notice, and
    // true at later ones, which add nothing. A run that opens the project in between does not
    // clear the flag.
    if (outcome.openFailed && !std::exchange(memory.projectNotOpenedTold, true))
        report.notices.push_back(OpenFailedText(kProjectFileName, OpenReason(*outcome.openFailed)) + u"\n\n" +
                                 ProjectOpenerHint(desktop) +
                                 u"\n\nПока окно открыто, об этом больше не будет сообщений: после каждого запуска "
                                 u"это скажет строка состояния.");
    if (outcome.deadEntries.Count() > 0) report.notices.push_back(DeadEntriesText(outcome.deadEntries));
    return report;
}

}  // namespace deriveriz::window
