// TForm1 on the Win32 API, under wine with a virtual X screen: the controls
// against the form description, the outer size, the focus, Enter on Start,
// the failure boxes, the remembered folder at close and the guard against
// re-entering a run. Failure boxes are recorded instead of being shown.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "form.h"
#include "form1.h"
#include "messages.h"
#include "platform.h"
#include "support.h"
#include "utf.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

namespace window = deriveriz::window;

// The program file of these tests is "Form1Test.win32.exe".
constexpr const char* kTitle = "Form1test";
constexpr const char* kTemplate = "<html><body>template</body></html>\r\n";

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}

std::u16string Text(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return FromWide(text);
}

// Hands the thread's messages to their windows until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The dialog keys, as the program's own loop hands them over.
            const HWND top = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
            if (top && ::IsDialogMessageW(top, &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

void Pump(int milliseconds) { PumpUntil([] { return false; }, milliseconds); }

// A click as the button sends it to its window.
void Click(const TForm1& form, HWND button) {
    ::SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
}

void Key(WORD key, bool shift = false, bool control = false) {
    std::vector<INPUT> inputs;
    const auto add = [&](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (shift) add(VK_SHIFT, false);
    if (control) add(VK_CONTROL, false);
    add(key, false);
    add(key, true);
    if (control) add(VK_CONTROL, true);
    if (shift) add(VK_SHIFT, true);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Text typed as characters, whatever the keyboard layout.
void Type(std::wstring_view text) {
    std::vector<INPUT> inputs;
    for (const wchar_t c : text) {
        for (const DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = c;
            input.ki.dwFlags = KEYEVENTF_UNICODE | up;
            inputs.push_back(input);
        }
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The window's controls by their names in the form description.
std::map<std::string_view, HWND> Controls(const TForm1& form) {
    return {
        {"Label1", form.Label1}, {"Label2", form.Label2},       {"Label3", form.Label3},
        {"Edit1", form.Edit1},   {"Memo1", form.Memo1},         {"CheckBox1", form.CheckBox1},
        {"Button1", form.Button1}, {"Button2", form.Button2}, {"Start", form.Start},
    };
}

// A drop as the shell hands it to a window: DROPFILES, then the names, each
// ended by a NUL, and one more NUL. The window frees it.
HDROP MakeDrop(const std::vector<std::wstring>& paths, POINT point = {10, 30}) {
    std::wstring names;
    for (const std::wstring& path : paths) names += path + L'\0';
    names += L'\0';
    const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = point;
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

bool DropPending() {
    MSG message;
    return ::PeekMessageW(&message, nullptr, WM_DROPFILES, WM_DROPFILES, PM_NOREMOVE);
}

bool Activate(TForm1& form) {
    form.Show(SW_SHOWNORMAL);
    ::SetForegroundWindow(form.Handle());
    return PumpUntil([&] { return ::GetForegroundWindow() == form.Handle() && ::GetFocus() != nullptr; });
}

// A project whose contents list issues 1 to 18 and whose folders hold
// issues 1 to 20, and a working folder (the current one) with the template
// page and, unless told otherwise, a settings file naming the project.
class Form1Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        fs::create_directories(work());
        WriteBytes(work() / L"main.htm", kTemplate);
        WriteBytes(contents(), StandardContents(18));
        for (int n = 1; n <= 20; ++n) MakeIssueFolder(project(), n);
        WriteBytes(ini(), U8(ToU16(project())) + "\r\n");
        cwd_.emplace(work());
        // COM on the window's thread, as the program starts it.
        com_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        Boxes().clear();
        TForm1::SetBoxRunner([](HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
            Boxes().push_back({owner, U8(text), U8(caption), type});
        });
    }
    void TearDown() override {
        TForm1::SetBoxRunner(nullptr);
        if (SUCCEEDED(com_)) ::CoUninitialize();
        cwd_.reset();
    }

    fs::path project() const { return root_.path() / L"project"; }
    fs::path work() const { return root_.path() / L"work"; }
    fs::path contents() const { return project() / L"Table of Contents.hhc"; }
    fs::path ini() const { return work() / L"deriveriz.ini"; }
    std::string Full(const fs::path& path) const { return U8(platform::FullPath(ToU16(path))); }


    TempDir root_;
    std::optional<ScopedCurrentFolder> cwd_;
    HRESULT com_ = E_FAIL;
};

TEST_F(Form1Win32Test, ControlsAreTheFormDescription) {
    TForm1 form(false);
    const window::FormDescription& description = window::MainForm();
    wchar_t className[64];
    ::GetClassNameW(form.Handle(), className, 64);
    EXPECT_EQ(std::wstring(className), L"TForm1");
    EXPECT_EQ(U8(Text(form.Handle())), U8(description.caption));
    const LONG formStyle = ::GetWindowLongW(form.Handle(), GWL_STYLE);
    EXPECT_EQ(formStyle & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);  // resizable frame, menu, boxes

    const std::map<std::string_view, HWND> controls = {
        {"Label1", form.Label1}, {"Label2", form.Label2},       {"Label3", form.Label3},
        {"Edit1", form.Edit1},   {"Memo1", form.Memo1},         {"CheckBox1", form.CheckBox1},
        {"Button1", form.Button1}, {"Button2", form.Button2}, {"Start", form.Start},
    };
    ASSERT_EQ(controls.size(), description.controls.size());
    for (const window::ControlDescription& control : description.controls) {
        SCOPED_TRACE(std::string(control.name));
        const HWND hwnd = controls.at(control.name);
        ASSERT_TRUE(hwnd);
        EXPECT_EQ(::GetParent(hwnd), form.Handle());
        ::GetClassNameW(hwnd, className, 64);
        const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
        using K = window::ControlKind;
        switch (control.kind) {
            case K::Label:
                EXPECT_EQ(_wcsicmp(className, L"Static"), 0);
                break;
            case K::Edit:
                EXPECT_EQ(_wcsicmp(className, L"Edit"), 0);
                EXPECT_EQ(style & ES_MULTILINE, 0);
                break;
            case K::Memo:
                EXPECT_EQ(_wcsicmp(className, L"Edit"), 0);
                EXPECT_EQ(style & (ES_MULTILINE | WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL),
                          ES_MULTILINE | WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL);  // no wrap
                break;
            case K::Button:
                EXPECT_EQ(_wcsicmp(className, L"Button"), 0);
                EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
                break;
            case K::CheckBox:
                EXPECT_EQ(_wcsicmp(className, L"Button"), 0);
                EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
                EXPECT_EQ(::SendMessageW(hwnd, BM_GETCHECK, 0, 0), control.checked ? BST_CHECKED : BST_UNCHECKED);
                break;
        }
        EXPECT_EQ((style & WS_TABSTOP) != 0, control.tabOrder >= 0);
        RECT rect;
        ::GetWindowRect(hwnd, &rect);
        ::MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, control.bounds.left);
        EXPECT_EQ(rect.top, control.bounds.top);
        EXPECT_EQ(rect.right - rect.left, control.bounds.width);
        EXPECT_EQ(rect.bottom - rect.top, control.bounds.height);
        if (control.kind != K::Edit && control.kind != K::Memo) {
            EXPECT_EQ(U8(Text(hwnd)), U8(control.caption));
        }
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
        EXPECT_EQ(font.lfHeight, -description.fontPixels);
    }
    EXPECT_EQ(U8(Text(form.Edit1)), U8(ToU16(project())));  // the remembered folder

    // Tab goes through the controls in their tab order, and round again.
    std::vector<std::pair<int, HWND>> tabbed;
    for (const auto& control : description.controls)
        if (control.tabOrder >= 0) tabbed.emplace_back(control.tabOrder, controls.at(control.name));
    std::sort(tabbed.begin(), tabbed.end());
    for (std::size_t i = 0; i < tabbed.size(); ++i) {
        const HWND next = tabbed[(i + 1) % tabbed.size()].second;
        EXPECT_EQ(::GetNextDlgTabItem(form.Handle(), tabbed[i].second, FALSE), next) << i;
        EXPECT_EQ(::GetNextDlgTabItem(form.Handle(), next, TRUE), tabbed[i].second) << i;
    }
}

TEST_F(Form1Win32Test, OuterSizeIsHeldByItsLimitsAndTheWindowIsCentred) {
    TForm1 form(false);
    const window::FormDescription& description = window::MainForm();
    MINMAXINFO info{};
    info.ptMaxTrackSize = {2000, 2000};
    ::SendMessageW(form.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const POINT size{description.outerWidth, description.outerHeight};
    EXPECT_EQ(info.ptMinTrackSize.x, size.x);
    EXPECT_EQ(info.ptMinTrackSize.y, size.y);
    EXPECT_EQ(info.ptMaxTrackSize.x, size.x);
    EXPECT_EQ(info.ptMaxTrackSize.y, size.y);

    RECT rect;
    ::GetWindowRect(form.Handle(), &rect);
    EXPECT_EQ(rect.right - rect.left, size.x);
    EXPECT_EQ(rect.bottom - rect.top, size.y);
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((rect.left + rect.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (work.top + work.bottom)), 1);

    Activate(form);
    for (const SIZE asked : {SIZE{600, 500}, SIZE{100, 80}}) {
        ::SetWindowPos(form.Handle(), nullptr, 0, 0, asked.cx, asked.cy, SWP_NOMOVE | SWP_NOZORDER);
        Pump(50);
        ::GetWindowRect(form.Handle(), &rect);
        EXPECT_EQ(rect.right - rect.left, size.x);
        EXPECT_EQ(rect.bottom - rect.top, size.y);
    }
}

TEST_F(Form1Win32Test, StartHasTheFocusOnlyAfterTheFirstActivation) {
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    EXPECT_EQ(::GetFocus(), form.Start);

    // Focus in Edit1, another window in front, then back: still Edit1.
    ::SetFocus(form.Edit1);
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                         nullptr, nullptr, nullptr, nullptr);
    ::SetForegroundWindow(other);
    ::SetActiveWindow(other);
    EXPECT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == other; }));
    // Back again: the other window goes away, as when its program is closed;
    // the window manager may need to be asked once more.
    ::DestroyWindow(other);
    if (!PumpUntil([&] { return ::GetForegroundWindow() == form.Handle(); })) {
        ::SetForegroundWindow(form.Handle());
        ::SetActiveWindow(form.Handle());
        PumpUntil([&] { return ::GetForegroundWindow() == form.Handle(); });
    }
    EXPECT_EQ(::GetForegroundWindow(), form.Handle());
    EXPECT_EQ(::GetFocus(), form.Edit1) << form.Handle() << " other " << other;

    // Tab and Shift+Tab move through the tab order.
    ::SetFocus(form.Start);
    Key(VK_TAB);
    EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == form.Memo1; }));
    Key(VK_TAB, true);
    EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == form.Start; }));
    EXPECT_EQ(Text(form.Memo1), u"");  // the memo took no tab
}

TEST_F(Form1Win32Test, AStartUpFailureIsShownBeforeTheWindowAndStartStillGetsTheFocus) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "List index out of bounds (0)"},  // nothing added after ")"
        {"(missing)", "Cannot open file \"" + Full(ini()) + "\". " + U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)) + "."},
    };
    for (const auto& [settings, message] : cases) {
        SCOPED_TRACE(message);
        Boxes().clear();
        if (settings == "(missing)") {
            fs::remove(ini());
        } else {
            WriteBytes(ini(), settings);
        }
        TForm1 form(false);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, message);
        EXPECT_EQ(Boxes()[0].caption, kTitle);
        EXPECT_EQ(Boxes()[0].type, UINT{MB_OK | MB_ICONERROR});
        EXPECT_EQ(Boxes()[0].owner, nullptr);  // the window is not shown yet
        EXPECT_EQ(Text(form.Edit1), u"");
        ASSERT_TRUE(Activate(form));
        EXPECT_EQ(::GetFocus(), form.Start);
    }
}

TEST_F(Form1Win32Test, EnterOnStartUpdatesTheProject) {
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ASSERT_EQ(::GetFocus(), form.Start);
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);  // nothing to open here
    Key(VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return !Text(form.Memo1).empty() && !form.Running(); }));
    std::u16string memo = Text(form.Memo1);
    EXPECT_TRUE(memo == u"rizad19\r\nrizad20" || memo == u"rizad20\r\nrizad19") << U8(memo);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
    EXPECT_EQ(ReadBytes(project() / L"rizad20" / L"rizad20" / L"frame" / L"main.htm"), kTemplate);
    EXPECT_TRUE(Boxes().empty());
    // Space on Start runs again: nothing new, and Memo1 is cleared.
    Key(VK_SPACE);
    ASSERT_TRUE(PumpUntil([&] { return Text(form.Memo1).empty(); }));
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
}

TEST_F(Form1Win32Test, FailuresOfARunAreShownInABox) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::u16string folder;
        std::string message;
    };
    const std::string missing = Full(root_.path() / L"nowhere" / L"Table of Contents.hhc");
    const std::vector<Case> cases = {
        {"missing project folder", [] {}, ToU16(root_.path() / L"nowhere"),
         "Cannot open file \"" + missing + "\". " + U8(platform::ErrorText(ERROR_PATH_NOT_FOUND)) + "."},
        {"no insertion point", [&] { WriteBytes(contents(), "<UL>\r\n<param name=\"Name\" value=\"1\">\r\n"); },
         ToU16(project()), "List index out of bounds (-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        TForm1 form(false);
        Activate(form);
        Boxes().clear();
        ::SetWindowTextW(form.Edit1, Wide(c.folder).c_str());
        Click(form, form.Start);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, c.message);
        EXPECT_EQ(Boxes()[0].caption, kTitle);
        EXPECT_EQ(Boxes()[0].type, UINT{MB_OK | MB_ICONERROR});
        EXPECT_EQ(Boxes()[0].owner, form.Handle());
    }
}

TEST_F(Form1Win32Test, CloseWritesTheFolderOnlyWhenItChanged) {
    const std::string original = U8(ToU16(project())) + "\r\nsecond line\r\nthird\r\n";
    const std::string changedFolder = U8(ToU16(root_.path() / L"Другой проект"));
    struct Case {
        const char* name;
        std::function<std::u16string(const std::u16string&)> edit;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const std::u16string& text) { return text; }, original},
        // Cyrillic fits the ANSI code page (1251): written in it, as read.
        {"changed", [&](const std::u16string&) { return U16(changedFolder); },
         platform::Utf16ToAnsi(U16(changedFolder)) + "\r\n"},
        {"changed back", [](const std::u16string& text) { return text; }, original},
        {"case only", [](const std::u16string& text) { return platform::LowerCase(text); },
         platform::Utf16ToAnsi(platform::LowerCase(ToU16(project()))) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ini(), original);
        TForm1 form(false);
        const std::u16string initial = Text(form.Edit1);
        if (std::string(c.name) == "changed back") ::SetWindowTextW(form.Edit1, L"something else");
        ::SetWindowTextW(form.Edit1, Wide(c.edit(initial)).c_str());
        Click(form, form.Button2);
        EXPECT_FALSE(::IsWindow(form.Handle()));
        EXPECT_EQ(ReadBytes(ini()), c.after);
        for (const Box& box : Boxes()) ADD_FAILURE() << box.text;
        Boxes().clear();
    }
}

TEST_F(Form1Win32Test, AFailedSaveAtCloseKeepsTheWindowOpen) {
    TForm1 form(false);
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
    ASSERT_TRUE(::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_READONLY));
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(form.Handle()));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Cannot create file \"" + Full(ini()) + "\". " +
                                   U8(platform::ErrorText(ERROR_ACCESS_DENIED)) + ".");
    EXPECT_EQ(Boxes()[0].caption, kTitle);
    // Every further close tries again; once the file can be written it closes.
    ::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    Click(form, form.Button2);
    EXPECT_FALSE(::IsWindow(form.Handle()));
    EXPECT_EQ(ReadBytes(ini()), "C:\\elsewhere\r\n");
}

TEST_F(Form1Win32Test, ARunIsNotReEnteredAndACloseWaitsForItsEnd) {
    TForm1 form(false);
    Activate(form);
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    const std::u16string folder = Text(form.Edit1);
    // What the scan will hand to the window: Start again, typing, a close.
    ::PostMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(form.Start), BN_CLICKED),
                   reinterpret_cast<LPARAM>(form.Start));
    ::PostMessageW(form.Edit1, WM_CHAR, L'x', 0);
    ::PostMessageW(form.Memo1, WM_CHAR, L'y', 0);
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    Click(form, form.Start);
    EXPECT_FALSE(form.Running());
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));  // two entries, not four
    EXPECT_FALSE(::IsWindow(form.Handle()));            // closed once the run was over
    EXPECT_EQ(ReadBytes(ini()), U8(folder) + "\r\n");   // the folder field took no typing
    EXPECT_TRUE(Boxes().empty());
}

// A close asked for during a run whose settings cannot be written leaves
// the window open; the request is then spent, so the next run ends with the
// window still open and no second message.
TEST_F(Form1Win32Test, ACloseThatFailedDuringARunIsNotRepeatedByTheNextRun) {
    TForm1 form(false);
    Activate(form);
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    ::SetWindowTextW(form.Edit1, (project().wstring() + L"\\").c_str());  // changed: saved at close
    ASSERT_TRUE(::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_READONLY));
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    Click(form, form.Start);
    ASSERT_TRUE(::IsWindow(form.Handle()));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.starts_with("Cannot create file \"" + Full(ini()) + "\". ")) << Boxes()[0].text;

    Click(form, form.Start);
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(::IsWindow(form.Handle()));
    EXPECT_EQ(Boxes().size(), 1u);
    ::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    Click(form, form.Button2);
    EXPECT_FALSE(::IsWindow(form.Handle()));
}

// The manifests of both programs, as the system reads them from the built
// files: the resource itself, and the activation context that Windows makes
// from it when the program starts.
TEST(ProgramManifest, BothProgramsAreLongPathAwareAsInvokerInTheSystemsCodePage) {
    struct Program {
        const char* file;
        bool commonControls;  // the window draws its controls in the visual style
    };
    for (const Program& program : {Program{DERIVERIZ_WINDOW_EXE, true}, Program{DERIVERIZ_CLI_EXE, false}}) {
        SCOPED_TRACE(program.file);
        std::wstring path = L"Z:" + Wide(U16(program.file));  // wine's drive for the Unix root
        std::replace(path.begin(), path.end(), L'/', L'\\');

        const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(module) << ::GetLastError();
        const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
        ASSERT_TRUE(resource);
        const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(module, resource))),
                                   ::SizeofResource(module, resource));
        ::FreeLibrary(module);
        EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos);
        EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos);  // Windows 10 and 11
        // A contents file without a byte-order mark is in the system's code page.
        EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
        EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos, program.commonControls);

        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        const HANDLE context = ::CreateActCtxW(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << ::GetLastError();
        const auto setting = [&](const wchar_t* space, const wchar_t* name) -> std::optional<std::wstring> {
            wchar_t value[64] = {};
            SIZE_T written = 0;
            if (!::QueryActCtxSettingsW(0, context, space, name, value, 64, &written)) return std::nullopt;
            return std::wstring(value);
        };
        EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"), L"true");
        EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage"), std::nullopt);
        ::ReleaseActCtx(context);
    }
}

// A run that adds entries while the working folder holds no template page
// that can be read tells so once, after the run, with the warning icon and
// where the page was looked for. A page that fails for one issue only, or a
// run that adds nothing, tells nothing.
TEST_F(Form1Win32Test, AMissingTemplatePageIsToldAfterTheRun) {
    const fs::path page = work() / L"main.htm";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int listed;  // folders 1 to 20 exist
        bool told;
    };
    const std::vector<Case> cases = {
        {"template present", [] {}, 18, false},
        {"template missing", [&] { fs::remove(page); }, 18, true},
        {"a folder named main.htm", [&] { fs::remove(page); fs::create_directory(page); }, 18, true},
        {"one frame folder missing", [&] { fs::remove_all(project() / L"rizad20" / L"rizad20" / L"frame"); }, 18, false},
        {"template missing, nothing new", [&] { fs::remove(page); }, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(page);
        WriteBytes(page, kTemplate);
        WriteBytes(contents(), StandardContents(c.listed));
        for (int n : {19, 20}) {
            fs::remove_all(project() / (L"rizad" + std::to_wstring(n)));
            MakeIssueFolder(project(), n);
        }
        c.prepare();
        Boxes().clear();
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
        Click(form, form.Start);
        // The entries are added either way.
        EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
        EXPECT_EQ(fs::exists(project() / L"rizad19" / L"rizad19" / L"frame" / L"main.htm"),
                  !c.told && c.listed == 18);
        ASSERT_EQ(Boxes().size(), c.told ? 1u : 0u);
        if (c.told) {
            const Box& box = Boxes()[0];
            EXPECT_EQ(box.caption, kTitle);
            EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONWARNING});
            EXPECT_EQ(box.owner, form.Handle());
            // The windows' shared text, naming where the page was looked for.
            EXPECT_NE(box.text.find(Full(page)), std::string::npos) << box.text;
            EXPECT_EQ(box.text, U8(window::TemplateMissingText(U16(Full(page)))));
        }
        // The next run finds nothing new: it tells nothing more.
        Click(form, form.Start);
        EXPECT_EQ(Boxes().size(), c.told ? 1u : 0u);
    }
}

// What a screen reader announces, read through the system's accessibility
// interface: each field by the label above it, every other control by its
// caption, the window by its caption, all as the form description says.
// Windows names a field by the label made just before it.
TEST_F(Form1Win32Test, EveryControlIsNamedForScreenReaders) {
    TForm1 form(false);
    const window::FormDescription& description = window::MainForm();
    const auto controls = Controls(form);
    const auto accessibleName = [](HWND hwnd) -> std::string {
        IAccessible* object = nullptr;
        if (FAILED(::AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&object))))
            return "(no accessible object)";
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        const HRESULT result = object->get_accName(self, &name);
        object->Release();
        const std::string text = SUCCEEDED(result) && name ? U8(FromWide(name)) : "(no name)";
        ::SysFreeString(name);
        return text;
    };
    EXPECT_EQ(accessibleName(form.Handle()), U8(description.caption));
    std::size_t children = 0;  // each control made once
    for (HWND child = ::GetWindow(form.Handle(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) ++children;
    EXPECT_EQ(children, description.controls.size());
    for (const window::ControlDescription& control : description.controls) {
        SCOPED_TRACE(std::string(control.name));
        const HWND hwnd = controls.at(control.name);
        EXPECT_EQ(accessibleName(hwnd), U8(description.AccessibleName(control)));
        if (const window::ControlDescription* label = description.Find(control.labelledBy)) {
            EXPECT_EQ(::GetWindow(hwnd, GW_HWNDPREV), controls.at(label->name));
        }
    }
    EXPECT_EQ(accessibleName(form.Edit1), "Папка с проектом");
    EXPECT_EQ(accessibleName(form.Memo1), "Новые журналы");
}

// Esc does nothing anywhere in the window: it stays open, the list of new
// folders and the folder field keep their texts, nothing is saved. (A
// multi-line edit turns Esc into a close request to its window.)
TEST_F(Form1Win32Test, EscDoesNothingInAnyControl) {
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    const std::u16string list = u"rizad19\r\nrizad20";
    ::SetWindowTextW(form.Memo1, Wide(list).c_str());
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");  // a close would save it
    const std::string settings = ReadBytes(ini());
    for (const HWND control : {form.Memo1, form.Edit1, form.Start, form.CheckBox1, form.Button1, form.Button2}) {
        SCOPED_TRACE(U8(Text(control)));
        ::SetFocus(control);
        ASSERT_EQ(::GetFocus(), control);
        Key(VK_ESCAPE);
        EXPECT_FALSE(PumpUntil([&] { return !::IsWindow(form.Handle()) || !Boxes().empty(); }, 500));
        ASSERT_TRUE(::IsWindow(form.Handle()));
        EXPECT_EQ(::GetFocus(), control);
        EXPECT_EQ(Text(form.Memo1), list);
        EXPECT_EQ(Text(form.Edit1), u"C:\\elsewhere");
        EXPECT_EQ(::SendMessageW(form.CheckBox1, BM_GETCHECK, 0, 0), BST_CHECKED);
    }
    EXPECT_EQ(ReadBytes(ini()), settings);
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
}

// A folder dropped from the file manager, on the window or on the field,
// fills the folder field; a file gives the folder that holds it. Several
// items, a name that is not there and a device are refused. Nothing runs; the folder is
// remembered when the window closes, as a typed one is.
TEST_F(Form1Win32Test, AFolderDroppedFromTheFileManagerFillsTheFolderField) {
    const std::wstring other = (root_.path() / L"Другой проект").wstring();
    fs::create_directories(other);
    WriteBytes(fs::path(other) / L"rizad.hhp", "[OPTIONS]\r\n");
    const std::wstring here = project().wstring();
    struct Case {
        const char* name;
        std::vector<std::wstring> items;
        const char* target;  // the control it is dropped on, or the window
        std::optional<std::wstring> folder;
    };
    const std::vector<Case> cases = {
        {"a folder on the window", {other}, "Form1", other},
        {"a folder on the field", {other}, "Edit1", other},
        {"a folder on the list", {other}, "Memo1", other},
        {"a folder on Start", {other}, "Start", other},
        {"a folder with a trailing backslash", {other + L"\\"}, "Form1", other},
        {"a file: its folder", {other + L"\\rizad.hhp"}, "Edit1", other},
        {"the contents file: its folder", {contents().wstring()}, "Form1", here},
        {"a drive's root", {L"C:\\"}, "Form1", L"C:\\"},
        {"a folder in the long form", {L"\\\\?\\" + other}, "Form1", L"\\\\?\\" + other},
        {"two folders", {other, here}, "Form1", std::nullopt},
        {"a folder and a file", {other, other + L"\\rizad.hhp"}, "Edit1", std::nullopt},
        {"a network share that is not there", {L"\\\\server\\share\\project"}, "Form1", std::nullopt},
        {"a name that is not there", {other + L"\\gone.hhp"}, "Form1", std::nullopt},
        {"a device", {L"\\\\.\\C:"}, "Form1", std::nullopt},
        {"nothing", {}, "Form1", std::nullopt},
    };
    const std::string settings = ReadBytes(ini());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ini(), settings);
        TForm1 form(false);
        const std::u16string before = Text(form.Edit1);
        ::SetWindowTextW(form.Memo1, L"rizad19");  // a run would clear it
        const HWND target = std::string_view(c.target) == "Form1" ? form.Handle() : Controls(form).at(c.target);
        const HDROP drop = MakeDrop(c.items);
        ::PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        ASSERT_TRUE(PumpUntil([] { return !DropPending(); }));
        EXPECT_EQ(::GlobalFlags(drop), UINT{GMEM_INVALID_HANDLE});  // the window freed it
        EXPECT_EQ(Text(form.Edit1), c.folder ? FromWide(*c.folder) : before);
        EXPECT_EQ(Text(form.Memo1), u"rizad19");
        EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
        Click(form, form.Button2);
        EXPECT_FALSE(::IsWindow(form.Handle()));
        EXPECT_EQ(ReadBytes(ini()), c.folder ? platform::Utf16ToAnsi(FromWide(*c.folder)) + "\r\n" : settings);
        for (const Box& box : Boxes()) ADD_FAILURE() << box.text;
        Boxes().clear();
    }
}

TEST_F(Form1Win32Test, ADropDuringARunIsIgnored) {
    TForm1 form(false);
    Activate(form);
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    const std::u16string folder = Text(form.Edit1);
    const fs::path other = root_.path() / L"other";
    fs::create_directories(other);
    // Handed to the window during the run's scan.
    ::PostMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({other.wstring()})), 0);
    Click(form, form.Start);
    EXPECT_FALSE(DropPending());
    EXPECT_EQ(Text(form.Edit1), folder);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));

    // After the run the fields take typing and drops again.
    for (const HWND field : {form.Edit1, form.Memo1})
        EXPECT_EQ(::GetWindowLongW(field, GWL_STYLE) & ES_READONLY, 0);
    ::PostMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({other.wstring()})), 0);
    ASSERT_TRUE(PumpUntil([] { return !DropPending(); }));
    EXPECT_EQ(Text(form.Edit1), ToU16(other));
}

// Ctrl+Tab belongs to the list, where it types a tab, as in any Windows
// dialog (Tab alone moves on). Wine makes no character of Ctrl+Tab, so only
// the focus staying in the list shows here.
TEST_F(Form1Win32Test, CtrlTabStaysInTheList) {
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SetFocus(form.Memo1);
    Key(VK_TAB, false, true);
    EXPECT_FALSE(PumpUntil([&] { return ::GetFocus() != form.Memo1; }, 500));
    Key(VK_TAB);
    EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == form.CheckBox1; }));
}

// Typing a folder into the field, where the system offers the matching
// folders as they are typed, fills the field only: Enter and Esc in it run
// nothing, and the folder is remembered when the window closes.
TEST_F(Form1Win32Test, TypingAFolderRunsNothingAndIsRememberedAtClose) {
    const fs::path typed = root_.path() / L"Журналы 2024";
    fs::create_directories(typed);
    fs::create_directories(root_.path() / L"Журнал старый");
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SetFocus(form.Edit1);
    ::SetWindowTextW(form.Edit1, L"");
    Type(typed.wstring());
    ASSERT_TRUE(PumpUntil([&] { return Text(form.Edit1) == ToU16(typed); }));
    Key(VK_RETURN);
    Key(VK_ESCAPE);
    EXPECT_FALSE(PumpUntil([&] { return !Text(form.Memo1).empty() || !Boxes().empty(); }, 500));
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
    EXPECT_EQ(ReadBytes(ini()), U8(ToU16(project())) + "\r\n");
    Click(form, form.Button2);
    EXPECT_EQ(ReadBytes(ini()), platform::Utf16ToAnsi(ToU16(typed)) + "\r\n");
}

// deriveriz.exe's icon: the window's 16 x 16 picture in 16 colours and the
// drawing at 32 to 256 pixels (256 kept as PNG), each one Windows can load
// at its own size; the window class takes the 16 x 16 one as its small icon.
TEST(ProgramIcon, HoldsTheSmallPictureAndEveryLargeSize) {
    std::wstring path = L"Z:" + Wide(U16(DERIVERIZ_WINDOW_EXE));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module) << ::GetLastError();
    const HRSRC group = ::FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_TRUE(group);
    const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, group)));
    const std::size_t count = bytes[4] | (bytes[5] << 8);
    std::map<int, int> bitsBySize;  // GRPICONDIRENTRY: 14 bytes each after a 6-byte header
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + 6 + 14 * i;
        bitsBySize[entry[0] == 0 ? 256 : entry[0]] = entry[6] | (entry[7] << 8);
    }
    EXPECT_EQ(bitsBySize, (std::map<int, int>{{16, 4}, {32, 32}, {48, 32}, {64, 32}, {128, 32}, {256, 32}}));
    for (const auto& [size, bits] : bitsBySize) {
        SCOPED_TRACE(size);
        const HICON icon = static_cast<HICON>(::LoadImageW(module, L"MAINICON", IMAGE_ICON, size, size, 0));
        ASSERT_TRUE(icon) << ::GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP colour{};
        ::GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        EXPECT_EQ(colour.bmHeight, size);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
    ::FreeLibrary(module);
}

}  // namespace
}  // namespace deriveriz::test
