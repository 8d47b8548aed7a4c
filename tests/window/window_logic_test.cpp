// The parts of the window that need no toolkit: the form description, the
// failure texts, the run report and the pacing of hand-overs. Built for
// Linux and for Windows alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "form.h"
#include "hand_over.h"
#include "messages.h"
#include "platform.h"
#include "typed_folder.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

using window::ApplicationTitle;
using window::FailureText;

// ------------------------------------------------------------ failure text

struct TextCase {
    const char* name;
    std::u16string in;
    std::u16string out;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FailureTextRule : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureTextRule, AddsAFullStopOnlyAfterCodesAboveIt) {
    EXPECT_EQ(U8(FailureText(GetParam().in)), U8(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FailureTextRule,
    ::testing::Values(TextCase{"Empty", u"", u""},
                      TextCase{"Letter", u"No project folder given", u"No project folder given."},
                      TextCase{"FullStop", u"Done.", u"Done."},
                      TextCase{"Slash", u"Cannot open /", u"Cannot open /."},  // 47
                      TextCase{"Digit", u"Error 0", u"Error 0."},
                      TextCase{"Hyphen", u"range 1-", u"range 1-"},          // 45
                      TextCase{"Comma", u"a,", u"a,"},                        // 44
                      TextCase{"Space", u"trailing ", u"trailing "},
                      TextCase{"Parenthesis", u"List index out of bounds (0)", u"List index out of bounds (0)"},
                      TextCase{"Quote", u"file \"x\"", u"file \"x\""},        // 34
                      TextCase{"Cyrillic", u"Нет папки", u"Нет папки."},
                      TextCase{"AstralCharacter", u"book \U0001F4D6", u"book \U0001F4D6."}),
    [](const auto& info) { return info.param.name; });

class ApplicationTitleRule : public ::testing::TestWithParam<TextCase> {};

TEST_P(ApplicationTitleRule, IsTheFileNameCutAtItsFirstDotAndLowerCasedAfterItsFirstCharacter) {
    EXPECT_EQ(U8(ApplicationTitle(GetParam().in)), U8(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    ProgramFiles, ApplicationTitleRule,
    ::testing::Values(TextCase{"Plain", u"/usr/bin/deriveriz", u"deriveriz"},
                      TextCase{"CapitalsAfterTheFirst", u"/opt/DERIVERIZ", u"Deriveriz"},
                      TextCase{"FirstDotCuts", u"/opt/Tool.Name.EXE", u"Tool"},
                      TextCase{"DotInTheFolderIsNotTheName", u"/opt/v1.2/Zuvuro", u"Zuvuro"},
                      TextCase{"NoFolder", u"Form1Test.qt", u"Form1test"},
                      TextCase{"Cyrillic", u"/opt/ЖУРНАЛЫ.bin", u"Журналы"},
                      TextCase{"LeadingDot", u"/opt/.hidden", u""},
                      TextCase{"Empty", u"", u""}),
    [](const auto& info) { return info.param.name; });

TEST(ApplicationTitleRule, CutsAtThePlatformsOwnSeparatorToo) {
    const std::u16string file = std::u16string(u"base") + platform::PathSeparator() + u"Prog.x";
    EXPECT_EQ(U8(ApplicationTitle(file)), "Prog");
}

// The notice after a run that copied no template page names, on a line of
// its own, the folder to put main.htm in: the one it was looked for in (a
// root kept whole), with a word on hidden folders where one is on the way.
TEST(TemplateMissingText, NamesTheFolderToPutTheTemplatePageIn) {
    const char16_t sep = platform::PathSeparator();
    const std::u16string root = sep == u'\\' ? u"C:\\" : u"/";
    const struct {
        const char* name;
        std::u16string page;
        std::u16string folder;  // empty: no folder could be told
        bool hidden;
    } cases[] = {
        {"menu folder", u"/home/ed/.local/share/deriveriz/main.htm", u"/home/ed/.local/share/deriveriz", true},
        {"plain folder", u"/srv/tools/main.htm", u"/srv/tools", false},
        {"native separators", std::u16string(u"D:") + sep + u"tools" + sep + u"main.htm",
         std::u16string(u"D:") + sep + u"tools", false},
        {"root", root + u"main.htm", root, false},
        {"a dot inside a name", u"/srv/v1.2/main.htm", u"/srv/v1.2", false},
        {"line break in the folder", u"/srv/a\nb/main.htm", u"/srv/a\u240Ab", false},
        {"working folder unknown", u"", u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = window::TemplateMissingText(c.page);
        EXPECT_EQ(text.find(u"main.htm не скопирована"), text.find(u"main.htm")) << "it first says what happened";
        if (c.folder.empty()) {
            EXPECT_EQ(text.find(u"\n/"), std::u16string::npos);
        } else {
            EXPECT_NE(text.find(u"в папку программы, чтобы в следующие журналы он копировался сам:\n" + c.folder + u"\n"),
                      std::u16string::npos)
                << U8(text);
        }
        EXPECT_EQ(text.find(u"Ctrl+H") != std::u16string::npos, c.hidden) << U8(text);
        EXPECT_NE(text.find(u"папки frame"), std::u16string::npos) << "it says where to copy the page by hand";
    }
}

// ------------------------------------------------------------ form description

TEST(HomePage, HostPartIsWhatLiesBetweenTheSchemeAndThePath) {
    const struct {
        std::u16string_view address;
        std::u16string_view host;
    } cases[] = {
        {u"https://deriveriz.example.org/", u"deriveriz.example.org"},
        {u"http://example.org", u"example.org"},
        {u"http://user:secret@example.org:8080/a/b?c#d", u"example.org"},
        {u"https://example.org?query", u"example.org"},
        {u"example.org/path", u"example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(window::HostPart(c.address)), U8(c.host)) << U8(c.address);
}

TEST(FormDescription, ControlsAreUniqueInsideTheClientAreaAndTabbedOnce) {
    const window::FormDescription& form = window::MainForm();
    std::set<std::string_view> names;
    std::set<int> tabOrders;
    int focusable = 0;
    for (const window::ControlDescription& control : form.controls) {
        SCOPED_TRACE(std::string(control.name));
        EXPECT_TRUE(names.insert(control.name).second) << "name used twice";
        EXPECT_EQ(form.Find(control.name), &control);
        const window::Bounds& b = control.bounds;
        EXPECT_GE(b.left, 0);
        EXPECT_GE(b.top, 0);
        EXPECT_GT(b.width, 0);
        EXPECT_GT(b.height, 0);
        EXPECT_LE(b.left + b.width, form.clientWidth);
        EXPECT_LE(b.top + b.height, form.clientHeight);
        // Labels never take the focus; every other control does.
        if (control.kind == window::ControlKind::Label) {
            EXPECT_EQ(control.tabOrder, -1);
        } else {
            ++focusable;
            EXPECT_TRUE(tabOrders.insert(control.tabOrder).second) << "tab order used twice";
        }
    }
    // The tab orders are 0, 1, 2, ... without a gap.
    ASSERT_FALSE(tabOrders.empty());
    EXPECT_EQ(*tabOrders.begin(), 0);
    EXPECT_EQ(*tabOrders.rbegin(), focusable - 1);
    EXPECT_EQ(form.Find("Form1"), nullptr);
    // A Windows frame around the client area is held at the outer size.
    EXPECT_GE(form.outerWidth, form.clientWidth);
    EXPECT_GE(form.outerHeight, form.clientHeight);
}

// Each toolkit builds its window from the description and its tests compare
// the window with it, so a slip in the description itself (a swapped tab
// order, a memo without scroll bars, another outer size) would reach the
// user unseen: here it is held to the window's layout.
TEST(FormDescription, IsTheWindowsLayout) {
    const window::FormDescription& form = window::MainForm();
    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.className, "TForm1");
    EXPECT_EQ(U8(form.caption), "Добавление журналов в Zuvuro");
    EXPECT_EQ(std::pair(form.clientWidth, form.clientHeight), std::pair(325, 282));
    EXPECT_EQ(std::pair(form.outerWidth, form.outerHeight), std::pair(341, 320));
    EXPECT_EQ(U8(form.fontName), "Tahoma");
    EXPECT_EQ(form.fontPixels, 11);

    using K = window::ControlKind;
    struct Expected {
        std::string_view name;
        K kind;
        window::Bounds bounds;
        std::optional<std::string> caption;  // nullopt: the field's own text, or the implementer's credit line
        int tabOrder;
        bool checked = false;
        bool scrollBars = false;
    };
    const Expected expected[] = {
        {"Label2", K::Label, {8, 8, 90, 13}, "Папка с проектом", -1},
        {"Edit1", K::Edit, {8, 24, 313, 21}, std::nullopt, 0},
        {"Label1", K::Label, {8, 56, 82, 13}, "Новые журналы", -1},
        {"Label3", K::Label, {176, 64, 109, 13}, std::nullopt, -1},
        {"Memo1", K::Memo, {8, 72, 137, 202}, std::nullopt, 2, false, true},
        {"Button1", K::Button, {151, 83, 166, 33}, U8(window::HostPart(window::kHomePage)), 4},
        {"CheckBox1", K::CheckBox, {160, 161, 145, 17}, "Запускать компилятор", 3, true},
        {"Button2", K::Button, {151, 224, 81, 50}, "Выход", 5},
        {"Start", K::Button, {238, 224, 79, 50}, "Старт", 1},
    };
    ASSERT_EQ(form.controls.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.name));
        const window::ControlDescription* control = form.Find(e.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, e.kind);
        const window::Bounds& b = control->bounds;
        EXPECT_EQ((std::array{b.left, b.top, b.width, b.height}),
                  (std::array{e.bounds.left, e.bounds.top, e.bounds.width, e.bounds.height}));
        if (e.caption) {
            EXPECT_EQ(U8(control->caption), *e.caption);
        }
        EXPECT_EQ(control->tabOrder, e.tabOrder);
        EXPECT_EQ(control->checked, e.checked);
        EXPECT_EQ(control->scrollBars, e.scrollBars);
    }
    EXPECT_FALSE(form.Find("Label3")->caption.empty());
    EXPECT_FALSE(form.Find("Button1")->caption.empty());

    // The status text fills the band between the check box and the buttons:
    // in the buttons' column, out to the folder field's right edge, from the
    // first row below the check box to two rows above the buttons.
    const window::Bounds& s = window::kStatusText.bounds;
    EXPECT_EQ((std::array{s.left, s.top, s.width, s.height}), (std::array{151, 179, 170, 43}));
    const window::Bounds& exit = form.Find("Button2")->bounds;
    const window::Bounds& field = form.Find("Edit1")->bounds;
    const window::Bounds& check = form.Find("CheckBox1")->bounds;
    EXPECT_EQ(s.left, exit.left);
    EXPECT_EQ(s.left + s.width, field.left + field.width);
    EXPECT_EQ(s.top, check.top + check.height + 1);
    EXPECT_EQ(s.top + s.height, exit.top - 2);
}

// ---------------------------------------------------------- hand-over clock

// A scan simulated on a clock that the test moves: every step takes `step`,
// every hand-over `handling`. Records when each hand-over began and ended.
struct SimulatedScan {
    using Clock = window::HandOverClock::Clock;
    using us = std::chrono::microseconds;

    SimulatedScan(long steps, us step, us handling = us(0)) {
        window::HandOverClock clock([this] {
            ++readings;
            return now;
        });
        clock.Reset();
        for (long i = 0; i < steps; ++i) {
            if (clock.Due()) {
                const Clock::time_point began = now;
                now += handling;
                clock.HandedOver();
                handOvers.emplace_back(began, now);
            }
            now += step;
        }
        end = now;
    }

    // The longest stretch of work with no hand-over, the end included.
    us LongestGap() const {
        us longest(0);
        for (std::size_t i = 1; i < handOvers.size(); ++i)
            longest = std::max(longest, std::chrono::duration_cast<us>(handOvers[i].first - handOvers[i - 1].second));
        return std::max(longest, std::chrono::duration_cast<us>(end - handOvers.back().second));
    }

    Clock::time_point now{std::chrono::hours(1)};
    Clock::time_point end;
    long readings = 0;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> handOvers;
};

// Access keys: each is a letter of its caption, no two alike (Alt and a
// letter must name one control), and marked with "&" where the toolkits
// look for it.
TEST(FormDescription, AccessKeysAreUniqueLettersOfTheirCaptions) {
    const window::FormDescription& form = window::MainForm();
    const std::vector<std::pair<std::string_view, std::u16string>> marked = {
        {"Label2", u"&Папка с проектом"}, {"Label1", u"&Новые журналы"}, {"Start", u"&Старт"},
        {"Button2", u"&Выход"},           {"CheckBox1", u"Запускать &компилятор"},
    };
    for (const auto& [name, caption] : marked) {
        SCOPED_TRACE(std::string(name));
        const window::ControlDescription* control = form.Find(name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(window::MarkedCaption(*control), caption);
    }
    std::set<std::u16string> keys;
    for (const window::ControlDescription& control : form.controls) {
        if (control.accessKeyAt < 0) {
            EXPECT_EQ(window::MarkedCaption(control), control.caption) << control.name;
            continue;
        }
        EXPECT_TRUE(keys.insert(platform::LowerCase(std::u16string(1, control.AccessKey()))).second)
            << control.name << ": key used twice";
        // A label's key is for the field it names, which takes the focus.
        if (control.kind == window::ControlKind::Label) {
            const bool names = std::any_of(form.controls.begin(), form.controls.end(),
                                           [&](const auto& other) { return other.labelledBy == control.name; });
            EXPECT_TRUE(names) << control.name << " names no field";
        }
    }
    // A caption's own "&" is doubled, so that it is shown as it is.
    window::ControlDescription ampersand = *form.Find("Start");
    ampersand.caption = u"A&B";
    ampersand.accessKeyAt = 2;
    EXPECT_EQ(window::MarkedCaption(ampersand), u"A&&&B");
}

// The status text lies in the window's free space: inside the client area,
// over no described control.
TEST(FormDescription, TheStatusTextCoversNoControl) {
    const window::FormDescription& form = window::MainForm();
    const window::Bounds& s = window::kStatusText.bounds;
    EXPECT_LE(s.left + s.width, form.clientWidth);
    EXPECT_LE(s.top + s.height, form.clientHeight);
    EXPECT_GE(s.height, 3 * (form.fontPixels + 2)) << "room for three lines";
    for (const window::ControlDescription& control : form.controls) {
        const window::Bounds& b = control.bounds;
        const bool apart = s.left >= b.left + b.width || b.left >= s.left + s.width || s.top >= b.top + b.height ||
                           b.top >= s.top + s.height;
        EXPECT_TRUE(apart) << control.name;
    }
}

// Lengths for a display's DPI round as MulDiv does, and 96 DPI changes
// nothing.
TEST(FormDescription, ScaledRoundsToTheNearestPixel) {
    const std::vector<std::array<int, 3>> cases = {
        {325, 96, 325}, {325, 120, 406}, {325, 144, 488}, {325, 192, 650}, {13, 144, 20},
        {11, 120, 14},  {1, 144, 2},     {-11, 144, -17}, {0, 192, 0},     {282, 168, 494},
    };
    for (const auto& [length, dpi, scaled] : cases) EXPECT_EQ(window::Scaled(length, dpi), scaled) << length << " at " << dpi;
    for (const window::ControlDescription& control : window::MainForm().controls) {
        const window::Bounds same = window::Scaled(control.bounds, 96);
        EXPECT_EQ(same.left, control.bounds.left);
        EXPECT_EQ(same.top, control.bounds.top);
        EXPECT_EQ(same.width, control.bounds.width);
        EXPECT_EQ(same.height, control.bounds.height);
    }
}

// What a window shows after a run: the status for every outcome, the
// failure box with its remedy, and the notices in order.
TEST(RunReport, SaysWhatEveryRunDidAndWhatToDoAboutAFailure) {
    window::ReportMemory memory;
    const auto ReportRun = [&memory](const std::optional<Failure>& failure, const RunOutcome& outcome) {
        return window::ReportRun(failure, outcome, memory, window::Desktop::Linux);
    };
    RunOutcome added;
    added.added = 2;
    window::RunReport report = ReportRun(std::nullopt, added);
    EXPECT_EQ(report.status, u"Добавлено журналов: 2");
    EXPECT_FALSE(report.failureBox);
    EXPECT_TRUE(report.notices.empty());

    EXPECT_EQ(window::StatusAfterRun(1), u"Добавлено журналов: 1");
    EXPECT_EQ(window::StatusAfterRun(12345), u"Добавлено журналов: 12345");
    report = ReportRun(std::nullopt, RunOutcome{});
    EXPECT_EQ(report.status, u"Новых журналов нет");
    EXPECT_TRUE(report.notices.empty());

    RunOutcome told;
    told.added = 3;
    told.templateMissing = u"/work/main.htm";
    told.openFailed = OpenFailure{OpenFailure::Kind::NoOpener, u"xdg-open", 0, u"xdg-open was not found"};
    report = ReportRun(std::nullopt, told);
    ASSERT_EQ(report.notices.size(), 2u);
    EXPECT_EQ(report.notices[0], window::TemplateMissingText(u"/work/main.htm"));
    // The reason in Russian, not the English the command line prints.
    EXPECT_TRUE(report.notices[1].starts_with(u"Не удалось открыть «rizad.hhp»: не найдена программа xdg-open, "))
        << U8(report.notices[1]);
    EXPECT_EQ(report.notices[1].find(u"was not found"), std::u16string::npos) << U8(report.notices[1]);
    EXPECT_EQ(report.status, u"Добавлено журналов: 3; rizad.hhp не открыт");

    told.templateMissing.reset();
    told.pagesNotCopied = {u"rizad20", u"rizad\n21"};
    told.openFailed.reset();
    report = ReportRun(std::nullopt, told);
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_NE(report.notices[0].find(u"\nrizad20\nrizad\u240A21\n"), std::u16string::npos) << U8(report.notices[0]);

    // A failure: the status says that nothing changed and why; the box
    // says, in Russian, what happened and what to do, then the message.
    const Failure readOnly{u"Cannot create file \"/p/Table of Contents.hhc\". Permission denied", Cause::ReadOnly};
    report = ReportRun(readOnly, added);
    EXPECT_EQ(report.status, u"Оглавление не изменено: файл или папку нельзя изменять");
    ASSERT_TRUE(report.failureBox);
    EXPECT_EQ(*report.failureBox, u"Оглавление не изменено. " + window::RemedyText(Cause::ReadOnly, window::Desktop::Linux) + u"\n\n" +
                                      window::FailureText(readOnly.message));
    EXPECT_TRUE(report.notices.empty());

    const Failure rescued{u"Cannot create file \"x\". Denied. The file is not there now:\nits new contents are in \"y\"",
                          Cause::NotInPlace};
    report = ReportRun(rescued, RunOutcome{});
    EXPECT_EQ(report.status, u"Оглавление не записано: новое лежит в другом файле");
    using Kind = RefusedFolder::Kind;
    const auto refusedWith = [](std::vector<RefusedFolder> folders) {
        return Failure{u"The new folders are not the next issues after issue 18: …", Cause::NotNextIssues,
                       std::make_shared<const Refusal>(Refusal{18, std::move(folders), 0})};
    };
    const RefusedFolder incomplete{Kind::Incomplete, u"rizad19", u"rizad19/rizad19/index.htm", 19};
    EXPECT_EQ(ReportRun(refusedWith({{Kind::Missing, u"rizad19", u"rizad20", 19}}), RunOutcome{}).status,
              u"Оглавление не изменено: новые папки — не следующие журналы");
    EXPECT_EQ(ReportRun(refusedWith({incomplete, {Kind::Stray, u"x", u"", 0}}), RunOutcome{}).status,
              u"Оглавление не изменено: новые папки — не следующие журналы");
    // The next issues, but not whole.
    EXPECT_EQ(ReportRun(refusedWith({incomplete, {Kind::Unreadable, u"rizad20", u"rizad20/rizad20/index.htm", 20}}),
                        RunOutcome{})
                  .status,
              u"Оглавление не изменено: новый журнал скопирован не целиком");
    // Whether the file is still in place could not be looked at: nothing
    // was written under its name either.
    const Failure unchecked{u"Cannot create file \"x\". Gone. Whether the file is still there could not be checked",
                            Cause::Unchecked};
    EXPECT_EQ(ReportRun(unchecked, RunOutcome{}).status, u"Оглавление не записано: файл не удалось проверить");
    EXPECT_EQ(ReportRun(Failure{u"Cannot create file \"x\". Refused", Cause::Blocked}, RunOutcome{}).status,
              u"Оглавление не изменено: система не дала писать в эту папку");
    EXPECT_EQ(ReportRun(Failure{u"Cannot create file \"x\". Refused", Cause::FolderBusy}, RunOutcome{}).status,
              u"Оглавление не изменено: в папку пишет другая копия программы");

    // Pages that Windows refused: the notice adds what to do about it.
    RunOutcome blocked;
    blocked.added = 2;
    blocked.pagesNotCopied = {u"rizad20", u"rizad21"};
    const std::u16string plain = ReportRun(std::nullopt, blocked).notices.at(0);
    blocked.pagesBlocked = true;
    report = ReportRun(std::nullopt, blocked);
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_EQ(report.notices[0], plain + u"\n\n" + window::RemedyText(Cause::Blocked, window::Desktop::Windows));
}

// Entries of the contents that lead to no page: the status says the
// outcome first, then the count; one notice a run names each entry with
// what to do, one whose page could not be looked for as such, the rest
// counted. A run without them tells nothing of them.
TEST(RunReport, TellsTheEntriesThatLeadToNoPageAfterTheOutcome) {
    window::ReportMemory memory;
    RunOutcome outcome;
    outcome.added = 2;
    outcome.deadEntries.Add({u"7", u"rizad7\\rizad7\\index.htm"});
    outcome.deadEntries.Add({u"Об\tавторах", u"authors.htm#top"});
    outcome.deadEntries.Add({u"9", u"rizad9\\rizad9\\index.htm"});
    window::RunReport report = window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Windows);
    EXPECT_EQ(report.status, u"Добавлено журналов: 2. Записей без страницы: 3");
    ASSERT_EQ(report.notices.size(), 1u);
    const std::u16string& notice = report.notices[0];
    EXPECT_TRUE(notice.starts_with(u"В оглавлении есть записи, страниц которых нет в папке проекта: 3.")) << U8(notice);
    for (const std::u16string_view told :
         {u"\nВерните страницу rizad7\\rizad7\\index.htm или уберите запись «7» из оглавления.\n",
          u"\nВерните страницу authors.htm#top или уберите запись «Об\u2409авторах» из оглавления.\n",
          u"\nВерните страницу rizad9\\rizad9\\index.htm или уберите запись «9» из оглавления.\n"})
        EXPECT_NE(notice.find(told), std::u16string::npos) << U8(told) << "\n" << U8(notice);
    EXPECT_EQ(notice.find(u"не удалось проверить"), std::u16string::npos) << U8(notice);
    EXPECT_EQ(notice.find(u"И ещё"), std::u16string::npos) << U8(notice);
    // The same again at the next run: it is told once a run, every run.
    EXPECT_EQ(window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Windows).notices, report.notices);

    // Past ten, and pages that could not be looked for.
    for (int n = 10; n < 20; ++n) outcome.deadEntries.Add({U16(std::to_string(n)), u"p.htm"});
    RunOutcome unknown;
    unknown.deadEntries.Add({u"5", u"rizad5\\rizad5\\index.htm"}, true);
    for (RunOutcome* o : {&outcome, &unknown}) o->openFailed = OpenFailure{OpenFailure::Kind::System, u"", 0, u"x"};
    report = window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Linux);
    EXPECT_EQ(report.status, u"Добавлено журналов: 2; rizad.hhp не открыт. Записей без страницы: 13");
    EXPECT_TRUE(report.notices.back().ends_with(
        u"\nИ ещё записей: 3 (все их перечисляет команда deriveriz-cli --check).\n\nЭти записи программа не меняет и "
        u"не убирает сама."))
        << U8(report.notices.back());
    unknown.deadEntries.Add({u"6", u"rizad6\\rizad6\\index.htm"});
    EXPECT_EQ(window::StatusAfterRun(0, true, unknown.deadEntries),
              u"Новых журналов нет; rizad.hhp не открыт. Записей без страницы: 1");
    // One of each: both told, each once.
    const std::u16string both = window::DeadEntriesText(unknown.deadEntries);
    EXPECT_TRUE(both.starts_with(u"В оглавлении есть записи, страниц которых нет в папке проекта: 1. ")) << U8(both);
    EXPECT_NE(both.find(u"Страницы некоторых записей не удалось проверить (нет прав на их папку или сетевая папка "
                        u"недоступна): 1.\n"),
              std::u16string::npos)
        << U8(both);
    unknown.deadEntries = {};
    unknown.deadEntries.Add({u"5", u"rizad5\\rizad5\\index.htm"}, true);
    report = window::ReportRun(std::nullopt, unknown, memory, window::Desktop::Linux);
    EXPECT_EQ(report.status, u"Новых журналов нет; rizad.hhp не открыт. Не проверено: 1");
    ASSERT_EQ(report.notices.size(), 1u);  // the project file was told before
    EXPECT_NE(report.notices[0].find(u"\nСтраницу rizad5\\rizad5\\index.htm (запись «5») не удалось проверить: "
                                     u"проверьте, что её папку можно читать"),
              std::u16string::npos)
        << U8(report.notices[0]);
    EXPECT_EQ(report.notices[0].find(u"Верните"), std::u16string::npos) << U8(report.notices[0]);
    EXPECT_EQ(report.notices[0].find(u"страниц которых нет"), std::u16string::npos) << U8(report.notices[0]);

    RunOutcome none;
    none.added = 1;
    EXPECT_EQ(window::ReportRun(std::nullopt, none, memory, window::Desktop::Linux).notices,
              std::vector<std::u16string>{});
}

// The box at close says in Russian what it means, then the remedy where
// it holds at close too (the others tell the user to press Start), then
// the question, and last the failure's message as it stands.
TEST(RunReport, TheCloseBoxSaysTheRussianFirstAndAddsOnlyWhatHoldsAtClose) {
    const std::u16string meaning = u"Папка с проектом не запомнена: файл deriveriz.ini в рабочей папке программы "
                                   u"записать не удалось. Если закрыть программу сейчас, в следующий раз папку "
                                   u"придётся вписать снова.";
    const std::u16string question = u"\n\nЗакрыть программу, не запоминая папку? (Нет — окно останется открытым.)";
    const std::u16string message = u"Cannot create file \"C:\\work\\deriveriz.ini\". Refused";
    for (const Cause cause : EveryCause()) {
        SCOPED_TRACE(static_cast<int>(cause));
        const bool holdsAtClose =
            cause == Cause::Blocked || cause == Cause::FolderBusy || cause == Cause::BrokenLink;
        const std::u16string remedy = holdsAtClose ? u"\n\n" + window::RemedyText(cause, window::Desktop::Windows) : u"";
        EXPECT_EQ(U8(window::CloseWithoutSavingQuestion({message, cause})),
                  U8(meaning + remedy + question + u"\n\n" + message + u"."));
        if (holdsAtClose) {
            EXPECT_EQ(window::RemedyText(cause, window::Desktop::Windows).find(u"«Старт»"), std::u16string::npos);
        }
    }
    EXPECT_EQ(U8(window::CloseWithoutSavingQuestion({u"", Cause::Other})), U8(meaning + question));
}

// A project file that could not be opened (nothing opens .hhp files here)
// is told once a window, in a box that says what to install on that
// system; every run says it in the status, the later ones only there. A
// run that opened it says nothing of it.
TEST(RunReport, AProjectFileThatCannotBeOpenedIsToldOnceAWindowAndThenInTheStatus) {
    struct Case {
        window::Desktop desktop;
        const char16_t* install;  // what the box names to install
    };
    for (const Case& c : {Case{window::Desktop::Linux, u"fp-utils"}, Case{window::Desktop::Windows, u"HTML Help Workshop"}}) {
        SCOPED_TRACE(U8(c.install));
        window::ReportMemory memory;
        RunOutcome notOpened;
        notOpened.added = 2;
        notOpened.openFailed = OpenFailure{OpenFailure::Kind::System, u"", 0, u"no program is associated"};
        window::RunReport report = window::ReportRun(std::nullopt, notOpened, memory, c.desktop);
        EXPECT_EQ(report.status, u"Добавлено журналов: 2; rizad.hhp не открыт");
        ASSERT_EQ(report.notices.size(), 1u);
        const std::u16string& box = report.notices.front();
        EXPECT_TRUE(box.starts_with(window::OpenFailedText(u"rizad.hhp", u"no program is associated") + u"\n\n"))
            << U8(box);
        EXPECT_NE(box.find(window::ProjectOpenerHint(c.desktop)), std::u16string::npos) << U8(box);
        EXPECT_NE(box.find(c.install), std::u16string::npos) << U8(box);
        EXPECT_NE(box.find(u"«Запускать компилятор»"), std::u16string::npos) << U8(box);

        // Later runs, whatever they find: the status alone.
        notOpened.added = 0;
        for (int run = 0; run < 2; ++run) {
            report = window::ReportRun(std::nullopt, notOpened, memory, c.desktop);
            EXPECT_EQ(report.status, u"Новых журналов нет; rizad.hhp не открыт");
            EXPECT_TRUE(report.notices.empty()) << U8(report.notices.front());
        }
        // Opened at last: nothing said of it.
        report = window::ReportRun(std::nullopt, RunOutcome{}, memory, c.desktop);
        EXPECT_EQ(report.status, u"Новых журналов нет");
        // Another window tells it again.
        window::ReportMemory other;
        EXPECT_EQ(window::ReportRun(std::nullopt, notOpened, other, c.desktop).notices.size(), 1u);
    }
    EXPECT_NE(window::ProjectOpenerHint(window::Desktop::Linux).find(u"deriveriz-compile-hhp"), std::u16string::npos);
}

// A typed "~/..." is the home folder's unless it names a folder as typed;
// any other text is the folder as typed.
TEST(TypedFolder, TakesATildeBelowTheHomeFolderWhereItNamesNoFolderAsTyped) {
    struct Case {
        const char* name;
        std::u16string typed;
        std::u16string home;
        bool asTyped;  // the text as typed names a folder
        std::u16string folder;
    };
    const std::vector<Case> cases = {
        {"below home", u"~/Журналы/проект", u"/home/редактор", false, u"/home/редактор/Журналы/проект"},
        {"home itself", u"~", u"/home/ed", false, u"/home/ed"},
        {"home with a slash", u"~/p", u"/home/ed/", false, u"/home/ed/p"},
        {"home at the root", u"~/p", u"/", false, u"/p"},
        {"root as home, tilde alone", u"~", u"/", false, u"/"},
        {"a folder named ~ here", u"~/p", u"/home/ed", true, u"~/p"},
        {"no home", u"~/p", u"", false, u"~/p"},
        {"another user's", u"~ed/p", u"/home/me", false, u"~ed/p"},
        {"tilde inside", u"/srv/~/p", u"/home/ed", false, u"/srv/~/p"},
        {"a plain path", u"/srv/p", u"/home/ed", false, u"/srv/p"},
        {"empty", u"", u"/home/ed", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U8(window::TypedFolder(c.typed, c.home, c.asTyped)), U8(c.folder));
    }
}

// The status of a failed run says, in Russian, that the contents file
// stayed as it was (or, its save gone wrong, was not written) and why, in
// words of its own for every cause: never the message, whose path would
// fill the status's few lines, nor any English.
TEST(RunReport, TheStatusOfAFailureNamesItsCauseInRussianWithoutThePath) {
    const std::u16string message =
        u"Cannot open file \"/home/редактор/Документы/Журналы/Проект/Table of Contents.hhc\". Permission denied";
    std::set<std::u16string> statuses;
    for (const Cause cause : test::EveryCause()) {
        window::ReportMemory memory;
        const std::u16string status =
            window::ReportRun(Failure{message, cause}, RunOutcome{}, memory, window::Desktop::Linux).status;
        SCOPED_TRACE(U8(status));
        const bool notWritten = cause == Cause::NotInPlace || cause == Cause::Unchecked;
        EXPECT_TRUE(status.starts_with(notWritten ? u"Оглавление не записано: " : u"Оглавление не изменено: "));
        for (const std::u16string_view part : {u"редактор", u"Документы", u"Table of Contents", u"Permission"})
            EXPECT_EQ(status.find(part), std::u16string::npos) << U8(part);
        EXPECT_EQ(status.find_first_of(u"\\\"\n"), std::u16string::npos);
        // Latin letters only in the tag the contents lack.
        std::u16string latin;
        for (const char16_t c : status)
            if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) latin += c;
        EXPECT_EQ(latin, cause == Cause::NoClosingList ? u"UL" : u"");
        statuses.insert(status);
    }
    EXPECT_EQ(statuses.size(), test::EveryCause().size()) << "two causes tell the same";
}

// A refused run's box says in Russian, first, what to do with each folder,
// naming it as it is called, then the message as it stands.
TEST(RunReport, TheRefusalSaysWhatToDoWithEachFolderInRussianFirst) {
    using Kind = RefusedFolder::Kind;
    const Refusal refusal{18,
                          {
                              {Kind::Filed, u"rizad5", u"", 5},
                              {Kind::Misnamed, u"rizad019", u"rizad19", 19},
                              {Kind::Missing, u"rizad20", u"Rizad22", 20},
                              {Kind::Twice, u"rizad21", u"Rizad21", 21},
                              {Kind::Misspelled, u"rizad24/RIZAD24", u"rizad24", 24},
                              {Kind::BothMisnamed, u"rizad025", u"rizad025/rizad025", 25},
                              {Kind::Incomplete, u"Rizad22", u"Rizad22/rizad22/index.htm", 22},
                              {Kind::Unreadable, u"rizad23", u"rizad23/rizad23/index.htm", 23,
                               {LookRefusal::Remedy::Rights, 5, u"Access denied"}},
                              {Kind::Stray, u"Новая папка", u"", 0},
                              {Kind::Stray, u"line\nbreak", u"", 0},
                              {Kind::Twice, u"RIZAD26", u"Rizad26", 26},
                          },
                          1};
    const Failure failure{u"The new folders are not the next issues after issue 18: (the message)", Cause::NotNextIssues,
                          std::make_shared<const Refusal>(refusal)};
    EXPECT_EQ(window::FailureBoxText(failure, window::Desktop::Linux),
              u"Оглавление не изменено: добавить можно только следующие по номеру журналы после журнала 18, и каждый "
              u"целиком. Что сделать:\n"
              u"1. «rizad5»: журнала 5 нет в оглавлении, а добавляются только журналы после 18. Впишите его в оглавление "
              u"сами или уберите папку из папки проекта.\n"
              u"2. Переименуйте «rizad019» в «rizad19».\n"
              u"3. Скопируйте в папку проекта журнал 20 (папку rizad20): его нет, а «Rizad22» уже есть.\n"
              u"4. Оставьте «rizad21», а «Rizad21» уберите из папки проекта: это один журнал 21.\n"
              u"5. Переименуйте «rizad24/RIZAD24» в «rizad24».\n"
              u"6. Переименуйте и «rizad025», и «rizad025/rizad025» в «rizad25».\n"
              u"7. Скопируйте журнал 22 заново целиком: в папке проекта нет файла Rizad22/rizad22/index.htm.\n"
              u"8. Проверьте, что у вас есть право читать папку «rizad23»: программе не удалось заглянуть в "
              u"rizad23/rizad23/index.htm (Access denied).\n"
              u"9. Уберите «Новая папка» из папки проекта: это не папка журнала.\n"
              u"10. Уберите «line\u240Abreak» из папки проекта: это не папка журнала.\n"
              u"11. Оставьте одну из папок «RIZAD26» и «Rizad26», переименовав её в «rizad26», а другую уберите из "
              u"папки проекта: это один журнал 26.\n"
              u"И ещё 1 — их назовёт следующий запуск, когда эти будут исправлены.\n"
              u"Затем нажмите «Старт» ещё раз.\n\n"
              u"The new folders are not the next issues after issue 18: (the message)");
    // Every folder named: nothing more to count.
    const Failure one{u"(the message)", Cause::NotNextIssues,
                      std::make_shared<const Refusal>(Refusal{20, {{Kind::Stray, u"x", u"", 0}}, 0})};
    EXPECT_EQ(window::FailureBoxText(one, window::Desktop::Linux),
              u"Оглавление не изменено: добавить можно только следующие по номеру журналы после журнала 20, и каждый "
              u"целиком. Что сделать:\n1. Уберите «x» из папки проекта: это не папка журнала.\nЗатем нажмите «Старт» "
              u"ещё раз.\n\n(the message)");
}

// A start page that the system would not let the run look for: what to do
// for the common reasons, the system's refusal and its code otherwise, and
// the system's own text after the line's words in every case.
TEST(RunReport, ALookTheSystemRefusedSaysWhatToDoAndKeepsTheSystemsText) {
    using Remedy = LookRefusal::Remedy;
    const struct {
        LookRefusal why;
        std::u16string line;
    } cases[] = {
        {{Remedy::Rights, 5, u"Отказано в доступе"},
         u"Проверьте, что у вас есть право читать папку «rizad23»: программе не удалось заглянуть в "
         u"rizad23\\rizad23\\index.htm (Отказано в доступе)."},
        {{Remedy::Gone, 53, u"Не найден сетевой путь"},
         u"Проверьте, что диск или сетевая папка, где лежит «rizad23», на месте: программе не удалось заглянуть в "
         u"rizad23\\rizad23\\index.htm (Не найден сетевой путь)."},
        {{Remedy::CloudClient, 362, u"The cloud file provider is not running"},
         u"Запустите программу синхронизации облачной папки, где лежит «rizad23»: программе не удалось заглянуть в "
         u"rizad23\\rizad23\\index.htm (The cloud file provider is not running)."},
        {{Remedy::Other, 1, u"Incorrect function"},
         u"Система отказала с ошибкой 1; проверьте, что папку «rizad23» можно открыть: программе не удалось "
         u"заглянуть в rizad23\\rizad23\\index.htm (Incorrect function)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.code);
        const Refusal refusal{
            22, {{RefusedFolder::Kind::Unreadable, u"rizad23", u"rizad23\\rizad23\\index.htm", 23, c.why}}, 0};
        const Failure failure{u"(the message)", Cause::NotNextIssues, std::make_shared<const Refusal>(refusal)};
        EXPECT_EQ(window::FailureBoxText(failure, window::Desktop::Linux),
                  u"Оглавление не изменено: добавить можно только следующие по номеру журналы после журнала 22, и "
                  u"каждый целиком. Что сделать:\n1. " +
                      c.line + u"\nЗатем нажмите «Старт» ещё раз.\n\n(the message)");
    }
}

// A contents file whose end is not the last group's list: the box says in
// Russian, first, which line and what to add, split or write there, then
// the message as it stands.
TEST(RunReport, ABrokenEndSaysInRussianWhichLineAndWhatToAdd) {
    using Kind = BrokenEnd::Kind;
    const std::u16string message = u"The contents file does not end as expected: (the message), then run again";
    const auto box = [&](BrokenEnd end) {
        return window::FailureBoxText({message, Cause::BrokenEnd, nullptr, std::make_shared<const BrokenEnd>(end)}, window::Desktop::Linux);
    };
    EXPECT_EQ(box({Kind::GroupNotClosed, 121, u"\\t\\t\\t</OBJECT>"}),
              u"Оглавление не изменено: конец файла «Table of Contents.hhc» не такой, как нужно, — новые журналы "
              u"попали бы не в список последней группы. Что сделать: добавьте после строки 121 («\\t\\t\\t</OBJECT>») "
              u"строку «</UL>» (с одной табуляцией в начале), закрывающую список последней группы. Затем нажмите "
              u"«Старт» ещё раз.\n\n" + message + u".");
    // Each kind names its line and says what to do there in words of its own.
    const std::vector<std::pair<BrokenEnd, std::u16string_view>> kinds = {
        {{Kind::OnOneLine, 122, u"\\t</UL></UL>"}, u"разделите на две строки"},
        {{Kind::NothingClosed, 117, u"\\t\\t\\t</OBJECT>"}, u"добавьте после неё две строки"},
        {{Kind::LowerCase, 123, u"</ul>"}, u"заглавными буквами"},
        {{Kind::Other, 122, u"</UL></UL>"}, u"это не конец списка последней группы"},
    };
    for (const auto& [end, todo] : kinds) {
        const std::u16string text = box(end);
        SCOPED_TRACE(U8(text));
        EXPECT_TRUE(text.starts_with(u"Оглавление не изменено: "));
        EXPECT_NE(text.find(u"строки " + U16(std::to_string(end.line)) + u" («" + end.text + u"»)"), std::u16string::npos);
        EXPECT_NE(text.find(todo), std::u16string::npos);
        EXPECT_TRUE(text.ends_with(u"Затем нажмите «Старт» ещё раз.\n\n" + message + u"."));
    }
}

// Whether the text opens in Russian: its first word is Cyrillic.
bool OpensInRussian(std::u16string_view text) {
    return !text.empty() && text.front() >= u'\u0400' && text.front() <= u'\u04FF';
}

// Every failure box opens with its Russian lead, what happened and what to
// do, and ends with the message byte for byte (the full stop rule
// applied): every cause has a line of its own, on one line, and a failure
// of no particular cause is told too.
TEST(RunReport, EveryFailureBoxSaysTheRussianFirstAndThenTheMessage) {
    const std::u16string message =
        u"Cannot open file \"/home/редактор/Проект/Table of Contents.hhc\". Permission denied";
    for (const window::Desktop desktop : {window::Desktop::Linux, window::Desktop::Windows}) {
        SCOPED_TRACE(desktop == window::Desktop::Linux ? "Linux" : "Windows");
        std::set<std::u16string> leads;
        for (const Cause cause : EveryCause()) {
            SCOPED_TRACE(static_cast<int>(cause));
            const std::u16string lead = window::FailureLead({message, cause}, desktop);
            EXPECT_TRUE(OpensInRussian(lead)) << U8(lead);
            EXPECT_EQ(lead.find(u'\n'), std::u16string::npos);
            EXPECT_EQ(lead.find(u"Table of Contents.hhc\""), std::u16string::npos) << "the lead names no path";
            EXPECT_EQ(U8(window::FailureBoxText({message, cause}, desktop)), U8(lead + u"\n\n" + message + u"."));
            // What became of the contents: the status's words.
            const bool notWritten = cause == Cause::NotInPlace || cause == Cause::Unchecked;
            EXPECT_TRUE(lead.starts_with(notWritten ? u"Оглавление не записано" : u"Оглавление не изменено")) << U8(lead);
            // Its own cause's line, where it has one.
            if (cause != Cause::Other) {
                const std::u16string remedy = window::RemedyText(cause, desktop);
                EXPECT_FALSE(remedy.empty());
                EXPECT_EQ(remedy.find(u'\n'), std::u16string::npos);
                EXPECT_TRUE(lead.ends_with(remedy)) << U8(lead);
            }
            leads.insert(lead);
        }
        EXPECT_EQ(leads.size(), EveryCause().size()) << "two causes lead alike";
        // The refusal of folders that are not the next issues: its remedy is
        // its lead as it stands.
        EXPECT_EQ(window::FailureLead({message, Cause::NotNextIssues}, desktop), window::RemedyText(Cause::NotNextIssues, desktop));
        EXPECT_EQ(window::RemedyText(Cause::Other, desktop), u"");
        // The full stop rule, and an empty message: the lead alone.
        EXPECT_EQ(window::FailureBoxText({u"List index out of bounds (-1)", Cause::NoClosingList}, desktop),
                  window::FailureLead({u"", Cause::NoClosingList}, desktop) + u"\n\nList index out of bounds (-1)");
        EXPECT_EQ(window::FailureBoxText({u"", Cause::Other}, desktop), window::FailureLead({u"", Cause::Other}, desktop));
        EXPECT_EQ(window::BoxText(u"", u"Stream write error"), u"Stream write error.");
        EXPECT_NE(window::RemedyText(Cause::FolderMissing, desktop).find(u"«Папка с проектом»"), std::u16string::npos);
        EXPECT_NE(window::RemedyText(Cause::Held, desktop).find(u"«Старт»"), std::u16string::npos);
        // The copy the message names comes after the Russian: below it.
        for (const Cause cause : {Cause::NotInPlace, Cause::Unchecked}) {
            EXPECT_NE(window::RemedyText(cause, desktop).find(u"названный ниже"), std::u16string::npos);
            EXPECT_EQ(window::RemedyText(cause, desktop).find(u"выше"), std::u16string::npos);
        }
        // Controlled Folder Access by the names Windows Security gives it.
        EXPECT_NE(window::RemedyText(Cause::Blocked, desktop).find(u"«Контролируемом доступе к папкам»"), std::u16string::npos);
        EXPECT_NE(window::RemedyText(Cause::Blocked, desktop).find(u"deriveriz.exe"), std::u16string::npos);
    }
}

// What makes a file unchangeable is told as each system has it: on Windows
// its «Только чтение» attribute; on Linux, which has no such attribute, its
// rights (chmod u+w) and its immutable flag (chattr -i), with the file
// manager's way for who does not use a terminal.
TEST(RunReport, TheReadOnlyAdviceIsTheSystemsOwn) {
    const std::u16string onWindows = window::RemedyText(Cause::ReadOnly, window::Desktop::Windows);
    const std::u16string onLinux = window::RemedyText(Cause::ReadOnly, window::Desktop::Linux);
    EXPECT_NE(onWindows.find(u"атрибут «Только чтение»"), std::u16string::npos) << U8(onWindows);
    EXPECT_EQ(onLinux.find(u"Только чтение"), std::u16string::npos) << U8(onLinux);
    EXPECT_EQ(onLinux.find(u"атрибут"), std::u16string::npos) << U8(onLinux);
    for (const std::u16string_view told : {u"«chmod u+w»", u"«sudo chattr -i»", u"файловом менеджере", u"«Старт»"})
        EXPECT_NE(onLinux.find(told), std::u16string::npos) << U8(std::u16string(told));
    // The other causes are told alike on both.
    for (const Cause cause : EveryCause()) {
        if (cause == Cause::ReadOnly) continue;
        EXPECT_EQ(window::RemedyText(cause, window::Desktop::Linux), window::RemedyText(cause, window::Desktop::Windows));
    }
}

// The box of a settings file that could not be read as the window was
// created: the first start (no such file) is told as nothing wrong, with
// the information icon, every other failure with the error icon; each
// opens in Russian and ends with the message as it stands.
TEST(RunReport, TheStartBoxSaysTheRussianFirstAndTellsTheFirstStartAsNothingWrong) {
    const std::u16string missing = u"Cannot open file \"/work/deriveriz.ini\". No such file or directory";
    const window::Box first = window::StartFailureBox({missing, Cause::FileMissing});
    EXPECT_EQ(first.icon, window::BoxIcon::Information);
    EXPECT_TRUE(first.text.starts_with(u"Всё в порядке: папка с проектом ещё не запомнена")) << U8(first.text);
    EXPECT_TRUE(first.text.ends_with(u"\n\n" + missing + u".")) << U8(first.text);
    const std::u16string lead = first.text.substr(0, first.text.size() - missing.size() - 3);
    EXPECT_EQ(lead.find(u'\n'), std::u16string::npos);
    for (const std::u16string_view part : {u"«Папка с проектом»", u"перетащите", u"когда окно закроется"})
        EXPECT_NE(lead.find(part), std::u16string::npos) << U8(part);

    std::set<std::u16string> others;
    for (const Cause cause : EveryCause()) {
        if (cause == Cause::FileMissing) continue;
        SCOPED_TRACE(static_cast<int>(cause));
        const std::u16string message = u"Cannot open file \"/work/deriveriz.ini\". Refused";
        const window::Box box = window::StartFailureBox({message, cause});
        EXPECT_EQ(box.icon, window::BoxIcon::Error);
        EXPECT_TRUE(box.text.starts_with(u"Папка с проектом не прочитана")) << U8(box.text);
        EXPECT_TRUE(box.text.ends_with(u"\n\n" + message + u".")) << U8(box.text);
        EXPECT_EQ(box.text.find(u"Всё в порядке"), std::u16string::npos);
        others.insert(box.text);
    }
    // Held and no rights each their own; the rest alike.
    EXPECT_EQ(others.size(), 3u);
    // An empty settings file: "List index out of bounds (0)", nothing added.
    const window::Box empty = window::StartFailureBox({u"List index out of bounds (0)", Cause::Other});
    EXPECT_TRUE(empty.text.ends_with(u".\n\nList index out of bounds (0)")) << U8(empty.text);
}

// Why something could not be opened, in Russian: xdg-open's outcomes each
// in words of their own, the system's text (Windows') as it is.
TEST(RunReport, AnOpenThatFailedIsToldInRussian) {
    using K = OpenFailure::Kind;
    struct Case {
        const char* name;
        OpenFailure failure;
        std::u16string reason;
    };
    const std::vector<Case> cases = {
        {"no xdg-open", {K::NoOpener, u"xdg-open", 0, u"xdg-open was not found"},
         u"не найдена программа xdg-open, с помощью которой система открывает файлы (её даёт пакет xdg-utils)"},
        {"another opener missing", {K::NoOpener, u"opener", 0, u"opener was not found"},
         u"не найдена программа opener, с помощью которой система открывает файлы"},
        {"not started", {K::NotStarted, u"xdg-open", EACCES, u"xdg-open: Permission denied"},
         u"программа xdg-open не запустилась: " + platform::ErrorText(EACCES)},
        {"file missing", {K::Ended, u"xdg-open", 2, u"xdg-open ended with status 2"}, u"файла нет на месте"},
        {"no handler", {K::Ended, u"xdg-open", 3, u"xdg-open ended with status 3"},
         u"в системе нет программы, которая открывает файлы этого типа"},
        {"handler failed", {K::Ended, u"xdg-open", 4, u"xdg-open ended with status 4"},
         u"программа, которая открывает файлы этого типа, не смогла его открыть"},
        {"syntax", {K::Ended, u"xdg-open", 1, u"xdg-open ended with status 1"},
         u"программа xdg-open завершилась с кодом 1"},
        {"status 5", {K::Ended, u"xdg-open", 5, u"xdg-open ended with status 5"},
         u"программа xdg-open завершилась с кодом 5"},
        {"killed", {K::Killed, u"xdg-open", 9, u"xdg-open ended by signal 9"}, u"программа xdg-open прервана сигналом 9"},
        {"the system's text", {K::System, u"", 1155, u"Нет приложения, сопоставленного с этим файлом"},
         u"Нет приложения, сопоставленного с этим файлом"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U8(window::OpenReason(c.failure)), U8(c.reason));
    }
}

TEST(HandOverClock, HandsOverAtTheFirstStepThenEveryIntervalAndReadsTheClockRarely) {
    using us = std::chrono::microseconds;
    constexpr us interval = window::HandOverClock::kInterval;
    struct Case {
        long steps;
        us step;
    } cases[] = {
        {1, us(1)},           // a tiny folder still hands over once
        {1'000'000, us(1)},   // a long listing of cheap entries: one second
        {2'000, us(400)},     // slow entries (a folder over the network): 0.8 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const SimulatedScan scan(c.steps, c.step);
        ASSERT_FALSE(scan.handOvers.empty());
        EXPECT_EQ(scan.handOvers.front().first, SimulatedScan::Clock::time_point(std::chrono::hours(1)));
        // Never waits much beyond the interval: at most a stride of steps.
        EXPECT_LE(scan.LongestGap(), interval + c.step * window::HandOverClock::kStride);
        // ... and does not hand over more often than the interval says.
        const auto total = c.steps * c.step;
        const long fewest = static_cast<long>(total / (interval + c.step * window::HandOverClock::kStride));
        EXPECT_GE(static_cast<long>(scan.handOvers.size()), fewest);
        EXPECT_LE(static_cast<long>(scan.handOvers.size()), static_cast<long>(total / interval) + 1);
        // The clock is read once a stride, and once per hand-over.
        EXPECT_LE(scan.readings, c.steps / window::HandOverClock::kStride + static_cast<long>(scan.handOvers.size()) + 1);
    }
}

TEST(HandOverClock, IntervalCountsFromTheEndOfAHandOver) {
    using us = std::chrono::microseconds;
    // Handling the events takes longer than the interval: the work still
    // gets an interval of its own between two hand-overs.
    const SimulatedScan scan(100'000, us(1), us(30'000));
    ASSERT_GE(scan.handOvers.size(), 2u);
    for (std::size_t i = 1; i < scan.handOvers.size(); ++i)
        EXPECT_GE(scan.handOvers[i].first - scan.handOvers[i - 1].second, window::HandOverClock::kInterval);
}

TEST(HandOverClock, ResetMakesTheNextStepHandOver) {
    auto now = window::HandOverClock::Clock::time_point(std::chrono::hours(1));
    window::HandOverClock clock([&] { return now; });
    EXPECT_TRUE(clock.Due());
    clock.HandedOver();
    for (int i = 0; i < 3 * window::HandOverClock::kStride; ++i) EXPECT_FALSE(clock.Due());
    clock.Reset();
    EXPECT_TRUE(clock.Due());
}

}  // namespace
}  // namespace deriveriz::test
