// The longest text of every kind of box a window can show, for the window
// tests that check that each box fits the screen: a refusal of every kind
// at the most folders it names (and the count of the rest), and one of
// every kind at once; the pages not copied into a run of thousands of
// issues; the failures, notices and the question at close whose message
// names a path as long as the system allows; each with the message the core
// gives it, as the box shows it (Russian first).
#pragma once

#include <string>
#include <vector>

#include "messages.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {

struct LongestBox {
    std::string name;
    window::BoxIcon icon;
    std::u16string text;
    bool question = false;  // Yes and No, as at close
};

inline std::vector<LongestBox> LongestBoxes(window::Desktop desktop) {
    using Kind = RefusedFolder::Kind;
    // Folder names as long as a name may be (255), some with spaces, where
    // a box may wrap, and some without, where it cannot.
    const auto longName = [](int i, bool spaced) {
        std::u16string name = u"rizad" + U16(std::to_string(100 + i));
        while (name.size() < 255) name += spaced && name.size() % 12 == 0 ? u' ' : char16_t(u'а' + name.size() % 32);
        return name;
    };
    // A path as long as the system takes one: 4096 bytes on Linux, 260
    // characters where a Windows program meets paths.
    const std::size_t pathLength = desktop == window::Desktop::Linux ? 4000 : 220;
    std::u16string longPath = desktop == window::Desktop::Linux ? u"/home/editor" : u"C:\\Users\\editor";
    while (longPath.size() < pathLength) longPath += u"/" + longName(static_cast<int>(longPath.size()), false).substr(0, 40);
    const std::u16string page = longPath + u"/rizad100/rizad100/index.htm";

    const auto refusal = [&](std::vector<Kind> kinds) {
        Refusal refusal{2147483000, {}, 4000000000LL};
        for (const Kind kind : kinds) {
            for (std::size_t i = 0; i < kRefusedNamed; ++i) {
                const int n = static_cast<int>(i);
                RefusedFolder folder{kind, longName(n, n % 2 == 0), longName(n + 50, n % 2 == 1), 2147483001LL + n};
                if (kind == Kind::Incomplete || kind == Kind::Unreadable) folder.detail = page;
                refusal.folders.push_back(folder);
            }
        }
        const std::u16string message = RefusalMessage(refusal);
        return Failure{message, Cause::NotNextIssues, std::make_shared<const Refusal>(refusal)};
    };
    std::vector<LongestBox> boxes;
    const std::pair<const char*, Kind> kinds[] = {
        {"stray", Kind::Stray},       {"filed", Kind::Filed},           {"misnamed", Kind::Misnamed},
        {"twice", Kind::Twice},       {"missing", Kind::Missing},       {"incomplete", Kind::Incomplete},
        {"unreadable", Kind::Unreadable},
    };
    std::vector<Kind> every;
    for (const auto& [name, kind] : kinds) {
        boxes.push_back({std::string("refused, ") + name, window::BoxIcon::Error,
                         window::FailureBoxText(refusal({kind}), desktop)});
        every.push_back(kind);
    }
    boxes.push_back({"refused, every kind", window::BoxIcon::Error, window::FailureBoxText(refusal(every), desktop)});

    const std::u16string fileMessage = u"Cannot create file \"" + longPath + u"/Table of Contents.hhc\". Permission denied";
    boxes.push_back({"held", window::BoxIcon::Error, window::FailureBoxText(Failure{fileMessage, Cause::Held}, desktop)});
    boxes.push_back({"read-only", window::BoxIcon::Error,
                     window::FailureBoxText(Failure{fileMessage, Cause::ReadOnly}, desktop)});
    boxes.push_back({"not in place", window::BoxIcon::Error,
                     window::FailureBoxText(Failure{fileMessage + u". The file is not there now:\nits new contents are in \"" +
                                                        longPath + u"/.deriveriz-save.XXXXXX\"",
                                                    Cause::NotInPlace}, desktop)});
    boxes.push_back({"settings unreadable", window::StartFailureBox(Failure{fileMessage, Cause::Other}).icon,
                     window::StartFailureBox(Failure{fileMessage, Cause::Other}).text});
    boxes.push_back({"close without saving", window::BoxIcon::Warning,
                     window::CloseWithoutSavingQuestion(Failure{fileMessage, Cause::Blocked}), true});

    // A run of thousands of issues whose pages could not be copied, and
    // one whose project file could not be opened for a long reason.
    RunOutcome pages;
    pages.added = 3000;
    for (int n = 1; n <= 3000; ++n) pages.pagesNotCopied.push_back(u"rizad" + U16(std::to_string(2147480000 + n)));
    pages.pagesBlocked = true;
    pages.openFailed = OpenFailure{OpenFailure::Kind::System, u"", 0, fileMessage};
    window::ReportMemory memory;
    const window::RunReport report = window::ReportRun(std::nullopt, pages, memory, desktop);
    for (std::size_t i = 0; i < report.notices.size(); ++i)
        boxes.push_back({"notice " + std::to_string(i + 1) + " after a run", window::BoxIcon::Warning, report.notices[i]});
    RunOutcome noTemplate;
    noTemplate.added = 1;
    noTemplate.templateMissing = longPath + u"/.local/share/deriveriz/main.htm";
    const window::RunReport missing = window::ReportRun(std::nullopt, noTemplate, memory, desktop);
    boxes.push_back({"template missing", window::BoxIcon::Warning, missing.notices.at(0)});
    return boxes;
}

}  // namespace deriveriz::test
