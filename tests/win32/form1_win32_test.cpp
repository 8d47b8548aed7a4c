// TForm1 on the Win32 API, under wine with a virtual X screen: the controls
// against the form description laid out for the display's DPI, the outer
// size, the focus, Enter and the access keys, the status text, the failure
// boxes, the remembered folder at close (and the way out when it cannot be
// written) and the guard against re-entering a run. Message boxes are
// recorded and answered instead of being shown.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "form.h"
#include "form1.h"
#include "messages.h"
#include "platform.h"
#include "support.h"
#include "window/longest_boxes.h"
#include "window/statuses.h"
#include "utf.h"
#include "win32_calls.h"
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

// What a recorded box with Yes and No is answered.
int& QuestionAnswer() {
    static int answer = IDNO;
    return answer;
}

// Controlled Folder Access as the table of file calls gives it: an open for
// writing, or a new file, whose path holds Guarded() answers "not found".
std::wstring& Guarded() {
    static std::wstring where;
    return where;
}

HANDLE WINAPI GuardedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model) {
    if ((access & GENERIC_WRITE) && std::wstring_view(path).find(Guarded()) != std::wstring_view::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}

// The settings file as a changed folder is written: in the ANSI code page
// when the folder is ASCII, else as UTF-8 with its mark, whatever the code
// page (a file read without a mark).
std::string SettingsBytes(const std::u16string& folder) {
    const bool ascii = std::all_of(folder.begin(), folder.end(), [](char16_t c) { return c < 0x80; });
    return (ascii ? platform::Utf16ToAnsi(folder) : "\xEF\xBB\xBF" + U8(folder)) + "\r\n";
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

// The lines of a multi-line field, in any order.
std::set<std::u16string> Lines(HWND field) {
    std::set<std::u16string> lines;
    const std::u16string text = Text(field);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(u"\r\n", at), text.size());
        if (end > at) lines.insert(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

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
        QuestionAnswer() = IDNO;
        TForm1::SetBoxRunner([](HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
            Boxes().push_back({owner, U8(text), U8(caption), type});
            return (type & MB_TYPEMASK) == MB_YESNO ? QuestionAnswer() : IDOK;
        });
    }
    void TearDown() override {
        platform::win32::SystemCalls() = {};
        TForm1::Shutdown() = {};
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

// The control's rectangle inside the window's client area.
RECT ClientRect(HWND control) {
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void ExpectPlaced(HWND control, const window::Bounds& bounds) {
    const RECT rect = ClientRect(control);
    EXPECT_EQ(rect.left, bounds.left);
    EXPECT_EQ(rect.top, bounds.top);
    EXPECT_EQ(rect.right - rect.left, bounds.width);
    EXPECT_EQ(rect.bottom - rect.top, bounds.height);
}

// A function of user32 that older Windows lack.
template <typename Function>
Function User32(const char* name) {
    const FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The pixels per inch the display has, as the system tells a program made
// for every DPI; the one the test was started for, when it was.
int DisplayDpi(HWND hwnd) {
    const auto getDpiForWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    int dpi = getDpiForWindow ? static_cast<int>(getDpiForWindow(hwnd)) : 0;
    if (dpi == 0) {
        const HDC dc = ::GetDC(nullptr);
        dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
        ::ReleaseDC(nullptr, dc);
    }
    if (const char* expected = std::getenv("DERIVERIZ_EXPECTED_DPI")) {
        EXPECT_EQ(dpi, std::atoi(expected));
    }
    return dpi;
}

// What the frame adds to the client area at that DPI.
SIZE FrameAt(int dpi) {
    const auto adjust = User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, 0, 0};
    EXPECT_TRUE(adjust && adjust(&rect, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, static_cast<UINT>(dpi)));
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The outer size the window is held at: the described one at 96, the
// scaled client area in that DPI's frame elsewhere (with what the
// description adds beyond the frame at 96).
SIZE HeldSizeAt(int dpi) {
    const window::FormDescription& form = window::MainForm();
    const SIZE frame = FrameAt(dpi);
    const SIZE frame96 = FrameAt(96);
    return {window::Scaled(form.clientWidth, dpi) + frame.cx + form.outerWidth - form.clientWidth - frame96.cx,
            window::Scaled(form.clientHeight, dpi) + frame.cy + form.outerHeight - form.clientHeight - frame96.cy};
}

// How wide the caption is drawn in the control's font (without its "&"):
// its extent, less the blank that the last letter leaves after itself.
int CaptionWidth(HWND control, std::u16string_view caption) {
    const HDC dc = ::GetDC(control);
    const auto old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    const std::wstring text(caption.begin(), caption.end());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ABC last{};
    if (!text.empty() && ::GetCharABCWidthsW(dc, text.back(), text.back(), &last) && last.abcC > 0) size.cx -= last.abcC;
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size.cx;
}

// Every control as described, scaled for the display's DPI (the same at
// 96), in the font made for that DPI; every caption fits its control; the
// window held at its size for that DPI. The DPI tests run this at 96, 120,
// 144 and 192 pixels per inch.
void ExpectLaidOutFor(const TForm1& form, int dpi) {
    const window::FormDescription& description = window::MainForm();
    auto controls = Controls(form);
    controls[window::kStatusText.name] = form.StatusText;
    std::vector<window::ControlDescription> all(description.controls.begin(), description.controls.end());
    all.push_back(window::kStatusText);
    for (const window::ControlDescription& control : all) {
        SCOPED_TRACE(std::string(control.name) + " at " + std::to_string(dpi) + " DPI");
        const HWND hwnd = controls.at(control.name);
        window::Bounds bounds = window::Scaled(control.bounds, dpi);
        // A label is as wide as its caption, where the font at this size
        // draws it wider than the scaled width (never at 96).
        if (control.kind == window::ControlKind::Label && !control.caption.empty()) {
            bounds.width = std::max(bounds.width, CaptionWidth(hwnd, control.caption));
            if (dpi == 96) {
                EXPECT_EQ(bounds.width, control.bounds.width);
            }
        }
        ExpectPlaced(hwnd, bounds);
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
        EXPECT_EQ(font.lfHeight, -window::Scaled(description.fontPixels, dpi));
        if (control.caption.empty()) continue;
        // What the control leaves for its caption: a button its edges
        // (three pixels at 96) on either side, a check box its box and the
        // gap after it.
        const int width = bounds.width;
        int room = width;
        if (control.kind == window::ControlKind::Button) room = width - 2 * window::Scaled(3, dpi);
        if (control.kind == window::ControlKind::CheckBox)
            room = width - User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi")(SM_CXMENUCHECK, static_cast<UINT>(dpi)) -
                   window::Scaled(4, dpi);
        EXPECT_LE(CaptionWidth(hwnd, control.caption), room) << U8(control.caption);
    }
    // Every status a run can leave, wrapped at word ends as the status text
    // wraps it, ends inside it.
    {
        RECT client;
        ::GetClientRect(form.StatusText, &client);
        const HDC dc = ::GetDC(form.StatusText);
        const auto old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(form.StatusText, WM_GETFONT, 0, 0)));
        for (const std::u16string& status : EveryStatus()) {
            const std::wstring text(status.begin(), status.end());
            RECT needed = client;
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                        DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
            EXPECT_LE(needed.right, client.right) << U8(status) << " at " << dpi << " DPI";
            EXPECT_LE(needed.bottom, client.bottom) << U8(status) << " at " << dpi << " DPI";
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(form.StatusText, dc);
    }
    RECT outer;
    ::GetWindowRect(form.Handle(), &outer);
    const SIZE held = HeldSizeAt(dpi);
    EXPECT_EQ(outer.right - outer.left, held.cx);
    EXPECT_EQ(outer.bottom - outer.top, held.cy);
    if (dpi == 96) {
        EXPECT_EQ(held.cx, description.outerWidth);
        EXPECT_EQ(held.cy, description.outerHeight);
    }
}

TEST_F(Form1Win32Test, ControlsAreTheFormDescription) {
    TForm1 form(false);
    const window::FormDescription& description = window::MainForm();
    wchar_t className[64];
    ::GetClassNameW(form.Handle(), className, 64);
    EXPECT_EQ(std::wstring(className), L"TForm1");
    EXPECT_EQ(U8(Text(form.Handle())), U8(description.caption));
    const LONG formStyle = ::GetWindowLongW(form.Handle(), GWL_STYLE);
    EXPECT_EQ(formStyle & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);  // resizable frame, menu, boxes

    const std::map<std::string_view, HWND> controls = Controls(form);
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
                EXPECT_EQ(style & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
                EXPECT_EQ(style & SS_NOPREFIX, 0);  // "&" marks the access key
                break;
            case K::Edit:
                EXPECT_EQ(_wcsicmp(className, L"Edit"), 0);
                EXPECT_EQ(style & ES_MULTILINE, 0);
                break;
            case K::Memo:
                EXPECT_EQ(_wcsicmp(className, L"Edit"), 0);
                EXPECT_EQ(style & (ES_MULTILINE | WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL),
                          ES_MULTILINE | WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL);  // no wrap
                EXPECT_EQ(style & ES_NOHIDESEL, ES_NOHIDESEL);  // the selection shows without the focus
                break;
            case K::Button:
                EXPECT_EQ(_wcsicmp(className, L"Button"), 0);
                // Start is the default button (Enter in the field clicks it).
                EXPECT_EQ(style & BS_TYPEMASK, control.name == "Start" ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
                break;
            case K::CheckBox:
                EXPECT_EQ(_wcsicmp(className, L"Button"), 0);
                EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
                EXPECT_EQ(::SendMessageW(hwnd, BM_GETCHECK, 0, 0), control.checked ? BST_CHECKED : BST_UNCHECKED);
                break;
        }
        EXPECT_EQ((style & WS_TABSTOP) != 0, control.tabOrder >= 0);
        if (control.kind != K::Edit && control.kind != K::Memo) {
            EXPECT_EQ(U8(Text(hwnd)), U8(window::MarkedCaption(control)));
        }
    }
    EXPECT_EQ(U8(Text(form.Edit1)), U8(ToU16(project())));  // the remembered folder

    // The status text: a wrapping label, empty until a run, taking no focus.
    ::GetClassNameW(form.StatusText, className, 64);
    EXPECT_EQ(_wcsicmp(className, L"Static"), 0);
    EXPECT_EQ(::GetWindowLongW(form.StatusText, GWL_STYLE) & (SS_TYPEMASK | SS_NOPREFIX | WS_TABSTOP),
              SS_LEFT | SS_NOPREFIX);
    EXPECT_EQ(Text(form.StatusText), u"");

    EXPECT_EQ(form.Dpi(), DisplayDpi(form.Handle()));
    ExpectLaidOutFor(form, form.Dpi());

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

// Moved to a display of another DPI, the window is laid out again for it,
// at the place the system suggests; back on the first, as it was.
TEST_F(Form1Win32Test, ADpiChangeLaysTheWindowOutAgain) {
    TForm1 form(false);
    const int start = form.Dpi();
    for (const int dpi : {start == 144 ? 192 : 144, start}) {
        SCOPED_TRACE(dpi);
        RECT suggested;
        ::GetWindowRect(form.Handle(), &suggested);
        ::OffsetRect(&suggested, 10, 20);
        suggested.right = suggested.left + ::MulDiv(suggested.right - suggested.left, dpi, form.Dpi());
        suggested.bottom = suggested.top + ::MulDiv(suggested.bottom - suggested.top, dpi, form.Dpi());
        ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(form.Dpi(), dpi);
        ExpectLaidOutFor(form, dpi);
        RECT outer;
        ::GetWindowRect(form.Handle(), &outer);
        EXPECT_EQ(outer.left, suggested.left);
        EXPECT_EQ(outer.top, suggested.top);
        // The limits hold the new size.
        MINMAXINFO info{};
        ::SendMessageW(form.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, HeldSizeAt(dpi).cx);
        EXPECT_EQ(info.ptMaxTrackSize.y, HeldSizeAt(dpi).cy);
    }
}

// Every box, at the longest text it can have, lies within the display's
// work area, its buttons inside it, and shows its whole text: in its own
// text where it fits, else in a text that scrolls, that Tab reaches, that
// draws, that the keys move through and that a screen reader reads
// (run at each display scale by form1_dpi.sh). The system's own box is
// shown; a timer looks at it from inside its loop and closes it.
struct LookedAtBox {
    std::string problem;
    bool looked = false;
};

LookedAtBox& Looked() {
    static LookedAtBox looked;
    return looked;
}

std::u16string& Given() {
    static std::u16string given;
    return given;
}

std::u16string WithoutReturns(std::u16string text) {
    std::erase(text, u'\r');
    return text;
}

// The text's picture as the control draws it (its own painting, into a
// bitmap of its size): one value per pixel.
std::vector<COLORREF> Drawn(HWND control) {
    RECT client{};
    ::GetClientRect(control, &client);
    const HDC screen = ::GetDC(control);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < client.bottom; y += 2)
        for (int x = 0; x < client.right; x += 2) pixels.push_back(::GetPixel(dc, x, y));
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(control, screen);
    return pixels;
}

// How many pixels of a picture differ from its first one (the ground).
std::size_t Ink(const std::vector<COLORREF>& pixels) {
    return pixels.empty() ? 0 : static_cast<std::size_t>(std::count_if(pixels.begin(), pixels.end(),
                                                                        [&](COLORREF c) { return c != pixels[0]; }));
}

std::string ReadByScreenReader(HWND control, const std::u16string& given);

// The text that scrolls in a box's place, gone through as a user does:
// focused, drawn, taken to its end with the keys and back, and read by a
// screen reader. What is wrong with it, or nothing.
std::string ScrollThrough(HWND control, const std::u16string& given) {
    std::string problem;
    ::SetFocus(control);
    if (::GetFocus() != control) problem += "the text that scrolls takes no focus; ";
    ::RedrawWindow(::GetParent(control), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const auto position = [&] {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        ::GetScrollInfo(control, SB_VERT, &info);
        return info;
    };
    const std::vector<COLORREF> first = Drawn(control);
    if (Ink(first) == 0) problem += "the text that scrolls draws nothing at its top; ";
    if (position().nPos != 0) problem += "the text does not start at its top; ";
    // Page Down to the end, as far as the text goes and no further.
    const SCROLLINFO range = position();
    // A box too wide only: the text broken at the narrower width may fit.
    if (range.nMax + 1 <= static_cast<int>(range.nPage)) {
        const std::vector<COLORREF> drawn = Drawn(control);
        if (Ink(drawn) == 0) problem += "the text that fits draws nothing; ";
        return problem + ReadByScreenReader(control, given);
    }
    for (int before = -1; position().nPos != before && before < range.nMax;) {
        before = position().nPos;
        ::SendMessageW(control, WM_KEYDOWN, VK_NEXT, 0);
    }
    const SCROLLINFO end = position();
    if (end.nPos + static_cast<int>(end.nPage) != end.nMax + 1)
        problem += "Page Down ends at " + std::to_string(end.nPos) + " + " + std::to_string(end.nPage) +
                   ", not at the text's end " + std::to_string(end.nMax + 1) + "; ";
    ::SendMessageW(control, WM_KEYDOWN, VK_HOME, 0);
    if (position().nPos != 0) problem += "Home does not lead to the top; ";
    // The mouse wheel: a notch towards the user scrolls down, one away
    // back up.
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    if (position().nPos <= 0) problem += "the wheel does not scroll down; ";
    ::SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    if (position().nPos != 0) problem += "the wheel does not scroll back up; ";
    ::SendMessageW(control, WM_KEYDOWN, VK_END, 0);
    if (position().nPos != end.nPos) problem += "End does not lead to the end; ";
    ::SendMessageW(control, WM_KEYDOWN, VK_UP, 0);
    if (position().nPos >= end.nPos) problem += "the up arrow does not scroll; ";
    if (!(::SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS))
        problem += "the arrow keys are the box's, not the text's; ";
    ::SendMessageW(control, WM_KEYDOWN, VK_END, 0);
    ::RedrawWindow(::GetParent(control), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const std::vector<COLORREF> last = Drawn(control);
    if (Ink(last) == 0) problem += "the text that scrolls draws nothing at its end; ";
    if (last == first) problem += "the text's end is drawn as its top; ";
    // The box's font at twice the size (a display of twice the DPI): the
    // text is measured again.
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW larger{};
    ::GetObjectW(font, sizeof larger, &larger);
    larger.lfHeight *= 2;
    const HFONT twice = ::CreateFontIndirectW(&larger);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(twice), TRUE);
    if (reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)) != twice)
        problem += "the text keeps its font when given another; ";
    if (position().nMax <= end.nMax) problem += "the text at twice the font is no taller; ";
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ::DeleteObject(twice);
    if (position().nMax != end.nMax) problem += "the text at its own font again is not as tall as before; ";
    return problem + ReadByScreenReader(control, given);
}

// A screen reader meets read-only static text named by all of it.
std::string ReadByScreenReader(HWND control, const std::u16string& given) {
    std::string problem;
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object))))
        return problem + "the text that scrolls has no accessible object; ";
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{}, state{};
    BSTR name = nullptr;
    object->get_accRole(self, &role);
    object->get_accState(self, &state);
    if (FAILED(object->get_accName(self, &name)) || !name || WithoutReturns(FromWide(name)) != WithoutReturns(given))
        problem += "the text that scrolls is not named by the whole text; ";
    if (role.vt != VT_I4 || role.lVal != ROLE_SYSTEM_STATICTEXT) problem += "the text that scrolls is no static text; ";
    if (state.vt != VT_I4 || !(state.lVal & STATE_SYSTEM_READONLY) || !(state.lVal & STATE_SYSTEM_FOCUSABLE))
        problem += "the text that scrolls is not told read-only and focusable; ";
    // It has no children: one asked for is none, as with every control.
    VARIANT child{}, childRole{};
    child.vt = VT_I4;
    child.lVal = 1;
    if (SUCCEEDED(object->get_accRole(child, &childRole)))
        problem += "the text that scrolls answers for a child it does not have; ";
    ::SysFreeString(name);
    object->Release();
    return problem;
}

void CALLBACK LookAtTheBox(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    LookedAtBox& looked = Looked();
    looked.looked = true;
    const HWND box = ::GetActiveWindow();
    wchar_t kind[16] = {};
    if (!box || !::GetClassNameW(box, kind, 16) || std::wstring_view(kind) != L"#32770") {
        looked.problem = "no box is active";
        return;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    RECT outer{};
    ::GetWindowRect(box, &outer);
    const auto inside = [](const RECT& in, const RECT& around) {
        return in.left >= around.left && in.top >= around.top && in.right <= around.right && in.bottom <= around.bottom;
    };
    const auto rect = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    if (!inside(outer, work)) looked.problem += "the box " + rect(outer) + " is not inside the work area " + rect(work) + "; ";
    RECT client{};
    ::GetClientRect(box, &client);
    ::MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 2);
    bool whole = false;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child)) continue;
        RECT place{};
        ::GetWindowRect(child, &place);
        wchar_t name[16] = {};
        ::GetClassNameW(child, name, 16);
        const std::u16string text = WithoutReturns(Text(child));
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        // Every button, the icon and the text.
        if (!inside(place, client))
            looked.problem += "a control " + rect(place) + " is outside the box " + rect(client) + ": " +
                              U8(text.substr(0, 20)) + "; ";
        if (text != WithoutReturns(Given())) continue;
        if (::lstrcmpiW(name, L"Static") == 0) {
            // The system sized it to its text: whole where it lies inside.
            whole = inside(place, client);
        } else if ((style & WS_TABSTOP) && (style & WS_VSCROLL)) {
            const std::string problem = ScrollThrough(child, Given());
            whole = problem.empty();
            looked.problem += problem;
        }
    }
    if (!whole) looked.problem += "the text is neither whole in the box nor in a text that scrolls and Tab reaches; ";
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(::GetDlgItem(box, IDOK) ? IDOK : IDNO, BN_CLICKED), 0);
}

TEST_F(Form1Win32Test, EveryBoxAtItsLongestFitsTheWorkArea) {
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    TForm1::SetBoxRunner([](HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
        ::SetTimer(nullptr, 0, 300, &LookAtTheBox);
        return ::MessageBoxW(owner, reinterpret_cast<const wchar_t*>(text.c_str()),
                             reinterpret_cast<const wchar_t*>(caption.c_str()), type);
    });
    struct Restore {
        ~Restore() { TForm1::SetBoxRunner({}); }
    } restore;
    for (const test::LongestBox& longest : test::LongestBoxes(window::Desktop::Windows)) {
        SCOPED_TRACE(longest.name);
        Looked() = {};
        Given() = longest.text;
        deriveriz::ShowMessageBox(form.Handle(), longest.text,
                                  (longest.question ? MB_YESNO | MB_DEFBUTTON2 : MB_OK) |
                                      (longest.icon == window::BoxIcon::Error ? MB_ICONERROR : MB_ICONWARNING));
        EXPECT_TRUE(Looked().looked);
        EXPECT_EQ(Looked().problem, "");
    }
}

TEST_F(Form1Win32Test, OuterSizeIsHeldByItsLimitsAndTheWindowIsCentred) {
    TForm1 form(false);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {2000, 2000};
    ::SendMessageW(form.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const SIZE size = HeldSizeAt(DisplayDpi(form.Handle()));
    EXPECT_EQ(info.ptMinTrackSize.x, size.cx);
    EXPECT_EQ(info.ptMinTrackSize.y, size.cy);
    EXPECT_EQ(info.ptMaxTrackSize.x, size.cx);
    EXPECT_EQ(info.ptMaxTrackSize.y, size.cy);

    RECT rect;
    ::GetWindowRect(form.Handle(), &rect);
    EXPECT_EQ(rect.right - rect.left, size.cx);
    EXPECT_EQ(rect.bottom - rect.top, size.cy);
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((rect.left + rect.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (work.top + work.bottom)), 1);

    Activate(form);
    for (const SIZE asked : {SIZE{600, 500}, SIZE{100, 80}}) {
        ::SetWindowPos(form.Handle(), nullptr, 0, 0, asked.cx, asked.cy, SWP_NOMOVE | SWP_NOZORDER);
        Pump(50);
        ::GetWindowRect(form.Handle(), &rect);
        EXPECT_EQ(rect.right - rect.left, size.cx);
        EXPECT_EQ(rect.bottom - rect.top, size.cy);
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

// The box of a settings file that could not be read opens in Russian and
// ends with the message as it stands; the first start (no settings file)
// is told as nothing wrong, with the information icon. The box asks for
// the folder: the focus is then in its field, where Enter would only bring
// a second box, that no folder is given.
TEST_F(Form1Win32Test, AStartUpFailureIsShownBeforeTheWindowAndTheFocusIsInTheEmptyField) {
    struct Case {
        std::string settings;
        std::string message;  // what the box ends with
        Cause cause;
        UINT icon;
        const char* opens;  // in Russian
    };
    const std::vector<Case> cases = {
        {"", "List index out of bounds (0)", Cause::Other, MB_ICONERROR, "Папка с проектом не прочитана"},
        {"(missing)", "Cannot open file \"" + Full(ini()) + "\". " + U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)),
         Cause::FileMissing, MB_ICONINFORMATION, "Всё в порядке: "},
    };
    for (const auto& [settings, message, cause, icon, opens] : cases) {
        SCOPED_TRACE(message);
        Boxes().clear();
        if (settings == "(missing)") {
            fs::remove(ini());
        } else {
            WriteBytes(ini(), settings);
        }
        TForm1 form(false);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, U8(window::StartFailureBox({U16(message), cause}).text));
        EXPECT_TRUE(Boxes()[0].text.starts_with(opens)) << Boxes()[0].text;
        // Nothing added after ")"; a "." after a letter.
        EXPECT_TRUE(Boxes()[0].text.ends_with("\n\n" + message + (message.ends_with(")") ? "" : ".")))
            << Boxes()[0].text;
        EXPECT_EQ(Boxes()[0].caption, kTitle);
        EXPECT_EQ(Boxes()[0].type, UINT{MB_OK} | icon);
        EXPECT_EQ(Boxes()[0].owner, nullptr);  // the window is not shown yet
        EXPECT_EQ(Text(form.Edit1), u"");
        ASSERT_TRUE(Activate(form));
        EXPECT_EQ(::GetFocus(), form.Edit1);
    }
    // A settings file of one empty line (as the menu's first start makes
    // it) shows no box and leaves the field empty: the focus is there too.
    Boxes().clear();
    WriteBytes(ini(), "\r\n");
    TForm1 form(false);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(Activate(form));
    EXPECT_EQ(::GetFocus(), form.Edit1);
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

// A failed run: the box says first, in Russian, what happened and what to
// do about it, by its cause, and then the failure's message as it stands;
// the status says the contents file stayed as it was; the list keeps what
// the run listed.
TEST_F(Form1Win32Test, FailuresOfARunAreShownWithWhatToDo) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::u16string folder;
        std::string message;  // the box's text ends with what follows it
        Cause cause;
        std::set<std::u16string> listed;  // the list's lines, in any order
    };
    const fs::path nowhere = root_.path() / L"nowhere";
    const fs::path empty = root_.path() / L"empty";
    HANDLE held = INVALID_HANDLE_VALUE;
    const std::vector<Case> cases = {
        {"an empty field", [] {}, u"", "No project folder given.", Cause::NoFolderGiven, {}},
        {"a folder that does not exist", [] {}, ToU16(nowhere),
         "Cannot open file \"" + Full(nowhere / L"Table of Contents.hhc") + "\". " +
             U8(platform::ErrorText(ERROR_PATH_NOT_FOUND)) + ".",
         Cause::FolderMissing, {}},
        {"a folder without the contents file", [&] { fs::create_directories(empty); }, ToU16(empty),
         "Cannot open file \"" + Full(empty / L"Table of Contents.hhc") + "\". " +
             U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)) + ".",
         Cause::FileMissing, {}},
        {"a read-only contents file", [&] { ::SetFileAttributesW(contents().c_str(), FILE_ATTRIBUTE_READONLY); },
         ToU16(project()), "Cannot create file \"" + Full(contents()) + "\". ", Cause::ReadOnly,
         {u"rizad19", u"rizad20"}},
        {"a contents file another program holds",
         [&] {
             held = ::CreateFileW(contents().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         },
         ToU16(project()), "Cannot open file \"" + Full(contents()) + "\". ", Cause::Held, {}},
        {"a contents file without the closing list",
         [&] {
             std::string text = StandardContents(18);
             for (auto at = text.find("</UL>"); at != std::string::npos; at = text.find("</UL>")) text.erase(at, 5);
             WriteBytes(contents(), text);
         },
         ToU16(project()), "List index out of bounds (-1)", Cause::NoClosingList, {u"rizad19", u"rizad20"}},
        // Read a moment ago, refused for writing as "not found": Controlled
        // Folder Access guards the folder.
        {"a contents file in a folder that Controlled Folder Access guards",
         [] {
             Guarded() = L"\\Table of Contents.hhc";
             platform::win32::SystemCalls().createFile = &GuardedCreateFile;
         },
         ToU16(project()),
         "Cannot create file \"" + Full(contents()) + "\". " + U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)) +
             ". Windows refused to write in this folder",
         Cause::Blocked, {u"rizad19", u"rizad20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetFileAttributesW(contents().c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(contents(), StandardContents(18));
        c.prepare();
        const std::string before = held == INVALID_HANDLE_VALUE ? ReadBytes(contents()) : StandardContents(18);
        TForm1 form(false);
        Activate(form);
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
        Boxes().clear();
        ::SetWindowTextW(form.Edit1, Wide(c.folder).c_str());
        Click(form, form.Start);
        platform::win32::SystemCalls() = {};
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held), held = INVALID_HANDLE_VALUE;
        ASSERT_EQ(Boxes().size(), 1u);
        const Box& box = Boxes()[0];
        const std::string lead = U8(window::FailureLead({u"", c.cause}, window::Desktop::Windows));
        const std::string remedy = U8(window::RemedyText(c.cause, window::Desktop::Windows));
        ASSERT_FALSE(remedy.empty());
        EXPECT_TRUE(box.text.starts_with(lead + "\n\n" + c.message)) << box.text;
        EXPECT_TRUE(lead.ends_with(remedy)) << lead;
        // The failure's message (the box adds a "." after a letter).
        std::string message = box.text.substr(lead.size() + 2);
        if (message.ends_with(".")) message.pop_back();
        EXPECT_EQ(box.text, U8(window::FailureBoxText({U16(message), c.cause}, window::Desktop::Windows)));
        EXPECT_EQ(box.caption, kTitle);
        EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONERROR});
        EXPECT_EQ(box.owner, form.Handle());
        EXPECT_EQ(U8(Text(form.StatusText)), U8(window::StatusAfterFailure(c.cause)));
        EXPECT_TRUE(Text(form.StatusText).starts_with(u"Оглавление не изменено: ")) << U8(Text(form.StatusText));
        EXPECT_EQ(Lines(form.Memo1), c.listed);
        ::SetFileAttributesW(contents().c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadBytes(contents()), before);
    }
}

// A refused run: the box says first in Russian what to do with each folder,
// named as it is called, then the message; the list shows what was found,
// nothing is written and no page copied.
TEST_F(Form1Win32Test, TheRefusalSaysInRussianFirstWhatToDoWithEachFolder) {
    WriteBytes(contents(), StandardContents(18));
    fs::remove_all(project() / L"rizad20" / L"rizad20" / L"index.htm");
    fs::create_directories(project() / L"Новая папка");
    TForm1 form(false);
    Activate(form);
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    Boxes().clear();
    Click(form, form.Start);
    ASSERT_EQ(Boxes().size(), 1u);
    const Box& box = Boxes()[0];
    EXPECT_EQ(box.text,
              "Оглавление не изменено: добавить можно только следующие по номеру журналы после журнала 18, и каждый "
              "целиком. Что сделать:\n"
              "1. Скопируйте журнал 20 заново целиком: в папке проекта нет файла rizad20\\rizad20\\index.htm.\n"
              "2. Уберите «Новая папка» из папки проекта: это не папка журнала.\n"
              "Затем нажмите «Старт» ещё раз.\n\n"
              "The new folders are not the next issues after issue 18: \"rizad20\" has no "
              "rizad20\\rizad20\\index.htm: copy issue 20 again whole; \"Новая папка\" is not an issue folder: move "
              "it out of the project folder.");
    EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONERROR});
    EXPECT_EQ(U8(Text(form.StatusText)), "Оглавление не изменено: новые папки — не следующие журналы");
    EXPECT_EQ(Lines(form.Memo1), (std::set<std::u16string>{u"rizad19", u"rizad20", u"новая папка"}));
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
    EXPECT_FALSE(fs::exists(project() / L"rizad19" / L"rizad19" / L"frame" / L"main.htm"));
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
        // Not ASCII: UTF-8 with its mark, which any code page reads back.
        {"changed", [&](const std::u16string&) { return U16(changedFolder); },
         "\xEF\xBB\xBF" + changedFolder + "\r\n"},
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

// A settings file that cannot be written at close: one box, in Russian
// after the failure's message, asks whether to close without remembering the
// folder, No (which loses nothing) being the default. No keeps it open (and
// the next close tries again); Yes closes it, the file as it was. Started
// from a folder the user cannot write, the window is never trapped.
TEST_F(Form1Win32Test, AFailedSaveAtCloseOffersAWayOut) {
    const std::string settings = ReadBytes(ini());
    TForm1 form(false);
    Activate(form);
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
    ASSERT_TRUE(::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_READONLY));
    QuestionAnswer() = IDNO;
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(form.Handle()));
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string failure = "Cannot create file \"" + Full(ini()) + "\". " +
                                U8(platform::ErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Boxes()[0].text, U8(window::CloseWithoutSavingQuestion({U16(failure), Cause::ReadOnly})));
    EXPECT_TRUE(Boxes()[0].text.starts_with("Папка с проектом не запомнена")) << Boxes()[0].text;
    EXPECT_TRUE(Boxes()[0].text.ends_with("(Нет — окно останется открытым.)\n\n" + failure + ".")) << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].caption, kTitle);
    EXPECT_EQ(Boxes()[0].type, UINT{MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2});
    EXPECT_EQ(Boxes()[0].owner, form.Handle());

    // No again, by the exit button: still open, asked again.
    Click(form, form.Button2);
    EXPECT_TRUE(::IsWindow(form.Handle()));
    EXPECT_EQ(Boxes().size(), 2u);

    // Yes: closed without remembering the folder.
    QuestionAnswer() = IDYES;
    Click(form, form.Button2);
    EXPECT_FALSE(::IsWindow(form.Handle()));
    EXPECT_EQ(Boxes().size(), 3u);
    ::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(ini()), settings);
}

// The system's own box (MessageBoxW), as the window shows it, looked at
// while it is shown: the captions of its buttons, and a letter, with Alt
// or alone, given to it as the dialog keys take it from the keyboard.
struct ShownBox {
    static std::vector<std::u16string>& Captions() {
        static std::vector<std::u16string> captions;
        return captions;
    }
    static wchar_t& Letter() {
        static wchar_t letter = 0;
        return letter;
    }
    static bool& Alt() {
        static bool alt = true;
        return alt;
    }
    static bool& GaveUp() {
        static bool gaveUp = false;
        return gaveUp;
    }
    static HWND Find() {
        HWND found = nullptr;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM out) -> BOOL {
                wchar_t kind[16] = {};
                if (!::IsWindowVisible(hwnd) || !::GetClassNameW(hwnd, kind, 16) || std::wstring_view(kind) != L"#32770")
                    return TRUE;
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    static void CALLBACK Look(HWND, UINT, UINT_PTR timer, DWORD) {
        const HWND box = Find();
        if (!box) return;
        ::KillTimer(nullptr, timer);
        for (const int id : {IDOK, IDYES, IDNO})
            if (const HWND button = ::GetDlgItem(box, id)) Captions().push_back(Text(button));
        const HWND focus = ::GetFocus();
        if (Letter() == 0) {
            // No key: closed as its No (or OK) button closes it.
            ::PostMessageW(box, WM_COMMAND, ::GetDlgItem(box, IDNO) ? IDNO : IDOK, 0);
            return;
        }
        const HWND to = focus && ::IsChild(box, focus) ? focus : box;
        if (Alt()) {
            ::PostMessageW(to, WM_SYSCHAR, Letter(), (LPARAM{1} << 29) | 1);
        } else {
            ::PostMessageW(to, WM_CHAR, Letter(), 1);
        }
    }
    // The key did nothing: the box is closed all the same, and the test
    // fails.
    static void CALLBACK GiveUp(HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        if (const HWND box = Find()) {
            GaveUp() = true;
            ::PostMessageW(box, WM_COMMAND, ::GetDlgItem(box, IDNO) ? IDNO : IDOK, 0);
        }
    }
    static int Run(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
        const UINT_PTR look = ::SetTimer(nullptr, 0, 50, &Look);
        const UINT_PTR giveUp = ::SetTimer(nullptr, 0, 5000, &GiveUp);
        const int pressed = ::MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), type);
        ::KillTimer(nullptr, look);
        ::KillTimer(nullptr, giveUp);
        return pressed;
    }
};

// Every button of every box has its access key, captioned as in the Qt
// window: a failure's OK, the question's Yes and No at close. Alt and the
// letter press it: Alt+О closes a failure's box, Alt+Д closes the window
// without remembering the folder, Alt+Н keeps it open; and so does the
// letter alone while a button has the focus, as in every Windows dialog.
TEST_F(Form1Win32Test, TheBoxesButtonsHaveTheirAccessKeys) {
    // The captions of a box that the system shows for another part of the
    // program (closed by Enter, or given up on).
    const auto SystemCaptions = [] {
        ShownBox::Captions().clear();
        ShownBox::Letter() = 0;
        ShownBox::Run(nullptr, u"Другое окно", u"Другое окно", MB_OK);
        return ShownBox::Captions();
    };
    const std::vector<std::u16string> system = SystemCaptions();
    ASSERT_EQ(system.size(), 1u);
    static std::vector<int> pressed;
    struct Case {
        wchar_t ok;      // the letter for the failure's box
        wchar_t answer;  // for the question at close
        bool alt;
    };
    // Either case, with Alt and alone (some dialog keys take a letter
    // outside ASCII in one case only).
    for (const auto& [ok, answer, alt] : {Case{L'О', L'Д', true}, Case{L'о', L'н', true}, Case{L'о', L'н', false},
                                          Case{L'О', L'д', false}}) {
        SCOPED_TRACE(U8(std::u16string{static_cast<char16_t>(ok), static_cast<char16_t>(answer)}) +
                     (alt ? " with Alt" : " alone"));
        ShownBox::Alt() = alt;
        pressed.clear();
        ShownBox::Captions().clear();
        ShownBox::GaveUp() = false;
        TForm1::SetBoxRunner([](HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
            const int button = ShownBox::Run(owner, text, caption, type);
            pressed.push_back(button);
            return button;
        });
        WriteBytes(ini(), U8(ToU16(project())) + "\r\n");
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ShownBox::Letter() = ok;
        ::SetWindowTextW(form.Edit1, L"");
        Click(form, form.Start);
        EXPECT_EQ(pressed, std::vector<int>{IDOK});
        EXPECT_EQ(ShownBox::Captions(), std::vector<std::u16string>{u"&ОК"});
        // Only the window's own boxes: one that another part of the program
        // shows after them keeps the system's captions.
        EXPECT_EQ(SystemCaptions(), system);

        ShownBox::Captions().clear();
        ShownBox::Letter() = answer;
        ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
        ASSERT_TRUE(::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_READONLY));
        ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
        ::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ShownBox::Captions(), (std::vector<std::u16string>{u"&Да", u"&Нет"}));
        const bool yes = answer == L'Д' || answer == L'д';
        EXPECT_EQ(pressed, (std::vector<int>{IDOK, yes ? IDYES : IDNO}));
        EXPECT_EQ(::IsWindow(form.Handle()) != FALSE, !yes);
        EXPECT_FALSE(ShownBox::GaveUp()) << "a key pressed no button";
        TForm1::SetBoxRunner(nullptr);
    }
    ShownBox::Alt() = true;
    EXPECT_EQ(SystemCaptions(), system);
}

// A settings file that another program holds a moment when the window
// closes: the save waits for it, and meanwhile the window answers (here a
// timer of its thread lets the file go), ignores Start and a second close,
// then closes with the folder saved.
TEST_F(Form1Win32Test, TheWindowAnswersWhileTheSettingsSaveWaits) {
    static HANDLE held = INVALID_HANDLE_VALUE;
    static bool released = false;
    released = false;
    TForm1 form(false);
    Activate(form);
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
    held = ::CreateFileW(ini().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) {
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
        released = true;
    });
    ::PostMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(form.Start), BN_CLICKED),
                   reinterpret_cast<LPARAM>(form.Start));
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    ::KillTimer(nullptr, timer);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held), held = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(released);  // the timer fired during the wait
    EXPECT_FALSE(::IsWindow(form.Handle()));
    EXPECT_EQ(ReadBytes(ini()), "C:\\elsewhere\r\n");
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));  // Start did nothing
    for (const Box& box : Boxes()) ADD_FAILURE() << box.text;
}

// Once the file can be written, the next close writes it and closes, with
// no question.
TEST_F(Form1Win32Test, AFailedSaveAtCloseIsTriedAgainAtTheNextClose) {
    TForm1 form(false);
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
    ASSERT_TRUE(::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_READONLY));
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(form.Handle()));
    ASSERT_EQ(Boxes().size(), 1u);
    ::SetFileAttributesW(ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    Click(form, form.Button2);
    EXPECT_FALSE(::IsWindow(form.Handle()));
    EXPECT_EQ(ReadBytes(ini()), "C:\\elsewhere\r\n");
    EXPECT_EQ(Boxes().size(), 1u);
}

// A settings file that Windows refuses at close as Controlled Folder
// Access does: the one box at close says what to do, as it holds at close
// too, before the way out it offers for any failure at close.
TEST_F(Form1Win32Test, ASettingsFileThatWindowsGuardsIsToldWithWhatToDoAtClose) {
    const std::string settings = ReadBytes(ini());
    TForm1 form(false);
    Activate(form);
    ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
    Guarded() = L"deriveriz.ini";  // named without its folder, as the window names it
    platform::win32::SystemCalls().createFile = &GuardedCreateFile;
    QuestionAnswer() = IDYES;
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(form.Handle()));
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string remedy = U8(window::RemedyText(Cause::Blocked, window::Desktop::Windows));
    const std::string& text = Boxes()[0].text;
    EXPECT_TRUE(text.starts_with("Папка с проектом не запомнена")) << text;
    EXPECT_NE(text.find("\n\n" + remedy + "\n\nЗакрыть программу"), std::string::npos) << text;
    EXPECT_NE(text.find(")\n\nCannot create file \"" + Full(ini()) + "\". "), std::string::npos) << text;
    EXPECT_NE(remedy.find("deriveriz.exe"), std::string::npos);
    EXPECT_EQ(Boxes()[0].type, UINT{MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2});
    EXPECT_EQ(ReadBytes(ini()), settings);
}

// Pages that Windows refused to write into frame folders that are there
// (Controlled Folder Access): the entries are added, and the notice that
// names the issues says what to do.
TEST_F(Form1Win32Test, PagesThatWindowsRefusedAreToldWithWhatToDo) {
    Guarded() = L"\\frame\\";
    platform::win32::SystemCalls().createFile = &GuardedCreateFile;
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    Click(form, form.Start);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
    EXPECT_FALSE(fs::exists(project() / L"rizad19" / L"rizad19" / L"frame" / L"main.htm"));
    EXPECT_EQ(U8(Text(form.StatusText)), "Добавлено журналов: 2");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, U8(window::PagesNotCopiedText({u"rizad19", u"rizad20"}, true)));
    EXPECT_TRUE(Boxes()[0].text.ends_with("\n\n" + U8(window::RemedyText(Cause::Blocked, window::Desktop::Windows)))) << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].type, UINT{MB_OK | MB_ICONWARNING});
}

// Entries of the contents whose page is gone: the run files the new issues
// as before, the status says the outcome and then the count, and every run
// shows one box (warning icon) that names what to do with each.
TEST_F(Form1Win32Test, EntriesThatLeadToNoPageAreToldAfterEveryRun) {
    fs::remove_all(project() / L"rizad5");
    fs::remove(project() / L"rizad7" / L"rizad7" / L"index.htm");
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    DeadEntries dead;
    dead.Add({u"5", u"rizad5\\rizad5\\index.htm"});
    dead.Add({u"7", u"rizad7\\rizad7\\index.htm"});
    Click(form, form.Start);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
    EXPECT_EQ(U8(Text(form.StatusText)), "Добавлено журналов: 2. Записей без страницы: 2");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, U8(window::DeadEntriesText(dead)));
    EXPECT_NE(Boxes()[0].text.find("Верните страницу rizad5\\rizad5\\index.htm или уберите запись «5» из оглавления"),
              std::string::npos)
        << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].type, UINT{MB_OK | MB_ICONWARNING});
    Click(form, form.Start);
    EXPECT_EQ(U8(Text(form.StatusText)), "Новых журналов нет. Записей без страницы: 2");
    EXPECT_EQ(Boxes().size(), 2u);
}

// The project on a share whose link drops while the contents file is
// replaced: the box says that the state could not be checked and what to
// do, the status that the contents were not written; nothing is lost.
TEST_F(Form1Win32Test, ALinkThatDropsDuringTheSaveIsToldAsUnchecked) {
    struct Share {
        static std::wstring& Dropped() {
            static std::wstring where;
            return where;
        }
        static bool Away(LPCWSTR path) {
            return !Dropped().empty() && std::wstring_view(path).find(Dropped()) != std::wstring_view::npos;
        }
        static BOOL WINAPI Replace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
            ::SetLastError(ERROR_NETNAME_DELETED);
            return FALSE;
        }
        static DWORD WINAPI Attributes(LPCWSTR path) {
            if (Away(path)) return ::SetLastError(ERROR_NETNAME_DELETED), INVALID_FILE_ATTRIBUTES;
            return ::GetFileAttributesW(path);
        }
        static BOOL WINAPI Move(LPCWSTR from, LPCWSTR to, DWORD flags) {
            if (Away(from) || Away(to)) return ::SetLastError(ERROR_NETNAME_DELETED), FALSE;
            return ::MoveFileExW(from, to, flags);
        }
        static BOOL WINAPI Mark(LPCWSTR path, DWORD attributes) {
            if (Away(path)) return ::SetLastError(ERROR_NETNAME_DELETED), FALSE;
            return ::SetFileAttributesW(path, attributes);
        }
    };
    auto& calls = platform::win32::SystemCalls();
    calls.replaceFile = [](LPCWSTR a, LPCWSTR b, LPCWSTR c, DWORD d, LPVOID e, LPVOID f) -> BOOL {
        Share::Dropped() = std::wstring(a).substr(0, std::wstring(a).rfind(L'\\'));
        return Share::Replace(a, b, c, d, e, f);
    };
    calls.getFileAttributes = &Share::Attributes;
    calls.moveFileEx = &Share::Move;
    calls.setFileAttributes = &Share::Mark;
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    Click(form, form.Start);
    Share::Dropped().clear();
    ASSERT_EQ(Boxes().size(), 1u);
    const Box& box = Boxes()[0];
    const std::string start = "Cannot create file \"" + Full(contents()) + "\". " +
                              U8(platform::ErrorText(ERROR_NETNAME_DELETED)) +
                              ". Whether the file is still there could not be checked (";
    EXPECT_TRUE(box.text.starts_with(U8(window::FailureLead({u"", Cause::Unchecked}, window::Desktop::Windows)) + "\n\n" + start)) << box.text;
    EXPECT_TRUE(box.text.starts_with("Оглавление не записано. " + U8(window::RemedyText(Cause::Unchecked, window::Desktop::Windows)))) << box.text;
    EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONERROR});
    EXPECT_TRUE(Text(form.StatusText).starts_with(u"Оглавление не записано: ")) << U8(Text(form.StatusText));
    // With the link back: the old contents in place, the new ones where
    // the box said.
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
    const auto kept = box.text.find("its new contents are kept in \"");
    ASSERT_NE(kept, std::string::npos) << box.text;
    const std::string rest = box.text.substr(kept + 30);
    EXPECT_EQ(ReadBytes(fs::path(U16(rest.substr(0, rest.find('"'))))), JoinCrLf(ContentsAfterRun(18, 2)));
}

// While a run or the save of the settings file at close is under way,
// Windows is asked to hold a shutdown or log-off, with a reason it shows,
// and the window answers that it may not end now; once done, it may.
TEST_F(Form1Win32Test, WindowsIsAskedToWaitWhileARunOrTheSettingsSaveIsUnderWay) {
    struct Log {
        static std::vector<std::u16string>& Held() {
            static std::vector<std::u16string> reasons;  // one per hold not yet let go
            return reasons;
        }
        static int& Asked() {
            static int holds = 0;
            return holds;
        }
        static HWND& Window() {
            static HWND hwnd = nullptr;
            return hwnd;
        }
        // What was true while the file was being replaced.
        static std::vector<std::pair<std::u16string, LRESULT>>& DuringReplace() {
            static std::vector<std::pair<std::u16string, LRESULT>> seen;
            return seen;
        }
    };
    TForm1::Shutdown().create = [](HWND hwnd, LPCWSTR reason) -> BOOL {
        EXPECT_EQ(hwnd, Log::Window());
        Log::Held().push_back(FromWide(reason));
        ++Log::Asked();
        return TRUE;
    };
    TForm1::Shutdown().destroy = [](HWND hwnd) -> BOOL {
        EXPECT_EQ(hwnd, Log::Window());
        if (!Log::Held().empty()) Log::Held().pop_back();
        return TRUE;
    };
    platform::win32::SystemCalls().replaceFile = [](LPCWSTR a, LPCWSTR b, LPCWSTR c, DWORD d, LPVOID e,
                                                   LPVOID f) -> BOOL {
        const LRESULT mayEnd = ::SendMessageW(Log::Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        Log::DuringReplace().emplace_back(Log::Held().empty() ? u"" : Log::Held().back(), mayEnd);
        return ::ReplaceFileW(a, b, c, d, e, f);
    };
    const struct {
        const char* name;
        std::function<void(TForm1&)> act;
        std::u16string_view reason;
    } cases[] = {
        {"a run", [](TForm1& form) { Click(form, form.Start); }, window::kRunShutdownReason},
        {"the settings save at close",
         [](TForm1& form) {
             ::SetWindowTextW(form.Edit1, L"C:\\elsewhere");
             Click(form, form.Button2);
         },
         window::kCloseShutdownReason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log::Held().clear();
        Log::Asked() = 0;
        Log::DuringReplace().clear();
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
        Log::Window() = form.Handle();
        EXPECT_EQ(::SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        c.act(form);
        ASSERT_EQ(Log::DuringReplace().size(), 1u);
        EXPECT_EQ(U8(Log::DuringReplace()[0].first), U8(std::u16string(c.reason)));
        EXPECT_EQ(Log::DuringReplace()[0].second, FALSE);
        EXPECT_EQ(Log::Asked(), 1);
        EXPECT_TRUE(Log::Held().empty()) << "still held after it was done";
        if (::IsWindow(form.Handle())) {
            EXPECT_EQ(::SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        }
        for (const Box& box : Boxes()) ADD_FAILURE() << box.text;
    }
    EXPECT_LT(window::kRunShutdownReason.size(), std::size_t{MAX_STR_BLOCKREASON});
    EXPECT_LT(window::kCloseShutdownReason.size(), std::size_t{MAX_STR_BLOCKREASON});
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
    ASSERT_EQ(Boxes().size(), 1u);  // the failure and the question, answered No
    EXPECT_TRUE(Boxes()[0].text.starts_with("Папка с проектом не запомнена")) << Boxes()[0].text;
    EXPECT_NE(Boxes()[0].text.find("\n\nCannot create file \"" + Full(ini()) + "\". "), std::string::npos)
        << Boxes()[0].text;
    EXPECT_EQ(Boxes()[0].type & MB_TYPEMASK, UINT{MB_YESNO});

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
        // The window lays itself out for each display's DPI.
        if (program.commonControls) {
            EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
                      L"PerMonitorV2,PerMonitor");
            EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"true/pm");
        }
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
        bool templateMissing;
        std::optional<std::u16string> notice;
    };
    const std::u16string missing = window::TemplateMissingText(U16(Full(page)));
    const std::vector<Case> cases = {
        {"template present", [] {}, 18, false, std::nullopt},
        {"template missing", [&] { fs::remove(page); }, 18, true, missing},
        {"a folder named main.htm", [&] { fs::remove(page); fs::create_directory(page); }, 18, true, missing},
        // The template page was at hand: the issue that did not get it is named.
        {"one frame folder missing", [&] { fs::remove_all(project() / L"rizad20" / L"rizad20" / L"frame"); }, 18,
         false, window::PagesNotCopiedText({u"rizad20"})},
        {"template missing, nothing new", [&] { fs::remove(page); }, 20, true, std::nullopt},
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
                  !c.templateMissing && c.listed == 18);
        ASSERT_EQ(Boxes().size(), c.notice ? 1u : 0u);
        if (c.notice) {
            const Box& box = Boxes()[0];
            EXPECT_EQ(box.caption, kTitle);
            EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONWARNING});
            EXPECT_EQ(box.owner, form.Handle());
            EXPECT_EQ(box.text, U8(*c.notice));
            // The windows' shared text, naming where the page was looked for.
            if (c.templateMissing) {
                EXPECT_NE(box.text.find(Full(page)), std::string::npos) << box.text;
            }
        }
        // The next run finds nothing new: it tells nothing more.
        Click(form, form.Start);
        EXPECT_EQ(Boxes().size(), c.notice ? 1u : 0u);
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
    std::size_t children = 0;  // each control made once, and the status text
    for (HWND child = ::GetWindow(form.Handle(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) ++children;
    EXPECT_EQ(children, description.controls.size() + 1);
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
        EXPECT_EQ(ReadBytes(ini()), c.folder ? SettingsBytes(FromWide(*c.folder)) : settings);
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

// The status tells of the folder that the field held when Start was
// pressed: once the field is edited (typed into, a folder dropped), it is
// emptied, and the next run tells again.
TEST_F(Form1Win32Test, TheStatusGoesWhenTheFolderFieldIsEdited) {
    const fs::path other = root_.path() / L"other";
    fs::create_directories(other);
    struct Case {
        const char* name;
        std::function<void(TForm1&)> edit;
    };
    const std::vector<Case> cases = {
        {"typed", [](TForm1& form) {
             ::SetFocus(form.Edit1);
             ::SendMessageW(form.Edit1, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
             Type(L"2");
         }},
        {"erased", [](TForm1& form) {
             ::SetFocus(form.Edit1);
             ::SendMessageW(form.Edit1, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
             Key(VK_BACK);
         }},
        {"dropped", [&](TForm1& form) {
             ::PostMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({other.wstring()})), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(contents(), StandardContents(18));
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
        const std::u16string folder = Text(form.Edit1);
        Click(form, form.Start);
        EXPECT_EQ(U8(Text(form.StatusText)), "Добавлено журналов: 2");
        c.edit(form);
        EXPECT_TRUE(PumpUntil([&] { return Text(form.Edit1) != folder; }));
        EXPECT_EQ(Text(form.StatusText), u"");
        // Back to the project: the next run tells again.
        ::SetWindowTextW(form.Edit1, Wide(folder).c_str());
        Click(form, form.Start);
        EXPECT_EQ(U8(Text(form.StatusText)), "Новых журналов нет");
        ::SetWindowTextW(form.Edit1, Wide(folder).c_str());
    }
}

// Everything else the window is told after a run (the check box ticked,
// the focus in and out of the folder field, typing in the list, a new
// selection in the field) leaves the status standing: it still tells of the
// folder the field holds.
TEST_F(Form1Win32Test, TheStatusStaysWhileTheFolderFieldIsNotEdited) {
    WriteBytes(contents(), StandardContents(18));
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    Click(form, form.Start);
    const std::string told = "Добавлено журналов: 2";
    ASSERT_EQ(U8(Text(form.StatusText)), told);
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"check box ticked", [&] { ::SendMessageW(form.CheckBox1, BM_CLICK, 0, 0); }},
        {"check box cleared", [&] { ::SendMessageW(form.CheckBox1, BM_CLICK, 0, 0); }},
        {"folder field focused", [&] { ::SetFocus(form.Edit1); }},
        {"folder field left", [&] { ::SetFocus(form.Memo1); }},
        {"typed in the list", [&] {
             ::SetFocus(form.Memo1);
             Type(L"x");
         }},
        {"folder field's selection moved", [&] {
             ::SendMessageW(form.Edit1, EM_SETSEL, 0, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        Pump(100);
        EXPECT_EQ(U8(Text(form.StatusText)), told);
    }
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
    Key(VK_ESCAPE);
    EXPECT_FALSE(PumpUntil([&] { return !Text(form.Memo1).empty() || !Boxes().empty(); }, 500));
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
    EXPECT_EQ(ReadBytes(ini()), U8(ToU16(project())) + "\r\n");
    Click(form, form.Button2);
    EXPECT_EQ(ReadBytes(ini()), SettingsBytes(ToU16(typed)));
}

// Enter starts the run from the folder field and from the check box, as the
// default button of any Windows dialog; in the list it is a new line, and
// on another push button it clicks that one.
TEST_F(Form1Win32Test, EnterInTheFolderFieldStartsTheRun) {
    struct Case {
        const char* name;
        const char* focus;
        bool runs;
    };
    for (const Case& c : {Case{"the folder field", "Edit1", true}, Case{"the check box", "CheckBox1", true},
                          Case{"the list", "Memo1", false}}) {
        SCOPED_TRACE(c.name);
        WriteBytes(contents(), StandardContents(18));
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);  // nothing to open here
        const HWND focus = Controls(form).at(c.focus);
        ::SetFocus(focus);
        ASSERT_EQ(::GetFocus(), focus);
        // Start is drawn as the button that Enter clicks.
        EXPECT_EQ(::GetWindowLongW(form.Start, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        Key(VK_RETURN);
        EXPECT_EQ(PumpUntil([&] { return !Text(form.StatusText).empty(); }, c.runs ? 5000 : 500), c.runs);
        if (c.runs) {
            EXPECT_EQ(Lines(form.Memo1), (std::set<std::u16string>{u"rizad19", u"rizad20"}));
            EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
        } else {
            EXPECT_EQ(Text(form.Memo1), u"\r\n");
            EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
        }
        EXPECT_EQ(::GetFocus(), focus);
        EXPECT_TRUE(Boxes().empty());
    }

    // On the exit button Enter is the exit button's, which is drawn so.
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SetFocus(form.Button2);
    EXPECT_TRUE(PumpUntil([&] { return (::GetWindowLongW(form.Button2, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }));
    EXPECT_EQ(::GetWindowLongW(form.Start, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    Key(VK_RETURN);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(form.Handle()); }));
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
}

// Enter on the address button is that button's: it opens the home page and
// runs nothing.
TEST_F(Form1Win32Test, EnterOnTheAddressButtonOpensTheHomePage) {
    static std::wstring opened;
    opened.clear();
    platform::win32::SystemCalls().shellExecuteEx = [](SHELLEXECUTEINFOW* info) -> BOOL {
        opened = info->lpFile ? info->lpFile : L"";
        info->hInstApp = reinterpret_cast<HINSTANCE>(33);
        return TRUE;
    };
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ::SetFocus(form.Button1);
    EXPECT_TRUE(PumpUntil([&] { return (::GetWindowLongW(form.Button1, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }));
    Key(VK_RETURN);
    const bool wasOpened = PumpUntil([] { return !opened.empty(); });
    platform::win32::SystemCalls() = platform::win32::Calls{};
    ASSERT_TRUE(wasOpened);
    EXPECT_EQ(U8(FromWide(opened)), U8(window::kHomePage));
    EXPECT_EQ(Text(form.StatusText), u"");
    EXPECT_EQ(ReadBytes(contents()), StandardContents(18));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(::IsWindow(form.Handle()));
}

// The access keys: Alt and the underlined letter. A label's moves the focus
// to the field it names; a button's presses it; the check box's toggles it.
TEST_F(Form1Win32Test, AccessKeysMoveTheFocusAndPressTheButtons) {
    const window::FormDescription& description = window::MainForm();
    struct Case {
        const char* control;  // whose caption marks the key
        const char* focus;    // where the focus goes
    };
    for (const Case& c : {Case{"Label2", "Edit1"}, Case{"Label1", "Memo1"}, Case{"CheckBox1", "CheckBox1"},
                          Case{"Start", "Start"}, Case{"Button2", "Button2"}}) {
        SCOPED_TRACE(c.control);
        WriteBytes(contents(), StandardContents(18));
        TForm1 form(false);
        ASSERT_TRUE(Activate(form));
        ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
        // Away from where the key leads.
        ::SetFocus(std::string_view(c.focus) == "Button1" ? form.Edit1 : form.Button1);
        const char16_t key = description.Find(c.control)->AccessKey();
        ASSERT_NE(key, 0);
        // The letter in both cases: small as the keyboard gives it, capital
        // with Shift or Caps Lock.
        wchar_t small = static_cast<wchar_t>(key), capital = static_cast<wchar_t>(key);
        ::CharLowerBuffW(&small, 1);
        ::CharUpperBuffW(&capital, 1);
        ASSERT_NE(small, capital);
        // Alt held and the letter typed: the system character goes to the
        // control with the focus.
        ::PostMessageW(::GetFocus(), WM_SYSCHAR, small, static_cast<LPARAM>(1u << 29));
        if (std::string_view(c.control) == "Button2") {
            EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(form.Handle()); }));
            continue;
        }
        EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == Controls(form).at(c.focus); }));
        if (std::string_view(c.control) == "CheckBox1") {
            EXPECT_EQ(::SendMessageW(form.CheckBox1, BM_GETCHECK, 0, 0), BST_CHECKED);
        }
        if (std::string_view(c.control) == "Start") {
            EXPECT_TRUE(PumpUntil([&] { return !Text(form.StatusText).empty(); }));
            EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
        } else {
            EXPECT_EQ(Text(form.StatusText), u"");  // nothing ran
        }
        if (std::string_view(c.control) == "Label1") {
            ::SetFocus(form.Start);
            ::PostMessageW(form.Start, WM_SYSCHAR, capital, static_cast<LPARAM>(1u << 29));
            EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == form.Memo1; }));
        }
    }
}

// A UI Automation notification as the window raised it: from which window
// (its provider's), of what kind, how to be processed, what it says.
struct Notification {
    HWND from;
    int kind;
    int processing;
    std::string text;
    std::string activity;
    IRawElementProviderSimple* provider;  // held by the recorder until the test lets it go
};

std::vector<Notification>& Notifications() {
    static std::vector<Notification> notifications;
    return notifications;
}

HRESULT WINAPI RecordNotification(IRawElementProviderSimple* provider, int kind, int processing, BSTR text,
                                  BSTR activity) {
    VARIANT window{};
    HWND from = nullptr;
    if (provider && SUCCEEDED(provider->GetPropertyValue(UIA_NativeWindowHandlePropertyId, &window)) &&
        window.vt == VT_I4)
        from = reinterpret_cast<HWND>(static_cast<INT_PTR>(window.lVal));
    ::VariantClear(&window);
    if (provider) provider->AddRef();
    Notifications().push_back({from, kind, processing, U8(FromWide(text ? text : L"")),
                               U8(FromWide(activity ? activity : L"")), provider});
    return S_OK;
}

// The notification raised through `call` for as long as it lives.
struct RaisedThrough {
    explicit RaisedThrough(TForm1::RaiseNotification call) { TForm1::SetRaiseNotification(call); }
    ~RaisedThrough() { TForm1::SetRaiseNotification(nullptr); }
    RaisedThrough(const RaisedThrough&) = delete;
    RaisedThrough& operator=(const RaisedThrough&) = delete;
};

// The window active, its check box cleared: a run opens nothing.
bool ActiveWithoutCompiler(TForm1& form) {
    if (!Activate(form)) return false;
    ::SendMessageW(form.CheckBox1, BM_SETCHECK, BST_UNCHECKED, 0);
    return true;
}

// After every run the status text says what it did, and screen readers are
// told (the status bar's text changed, a live region changed, and a UI
// Automation notification from the status text says it), also when it says
// what it said before. The list keeps what it lists. (wine has no
// UiaRaiseNotificationEvent: the window's call of it is recorded here.)
TEST_F(Form1Win32Test, EveryRunTellsWhatItDidInTheStatusText) {
    struct Event {
        DWORD event;
        HWND hwnd;
        LONG object;
        LONG child;
    };
    static std::vector<Event> events;
    events.clear();
    const HWINEVENTHOOK hook = ::SetWinEventHook(
        EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
        [](HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
            if (event == EVENT_OBJECT_NAMECHANGE || event == EVENT_OBJECT_LIVEREGIONCHANGED)
                events.push_back({event, hwnd, object, child});
        },
        ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_TRUE(hook);
    Notifications().clear();
    const RaisedThrough raised(&RecordNotification);
    TForm1 form(false);
    ASSERT_TRUE(ActiveWithoutCompiler(form));

    // The status text is a status bar to screen readers, named by its text.
    const auto accessible = [&](const char* what) -> std::string {
        IAccessible* object = nullptr;
        if (FAILED(::AccessibleObjectFromWindow(form.StatusText, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&object))))
            return "(no accessible object)";
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        std::string result;
        if (std::string_view(what) == "role") {
            VARIANT role{};
            object->get_accRole(self, &role);
            result = role.vt == VT_I4 ? std::to_string(role.lVal) : "(no role)";
        } else if (std::string_view(what) == "state") {
            VARIANT state{};
            object->get_accState(self, &state);
            result = state.vt == VT_I4 ? std::to_string(state.lVal) : "(no state)";
        } else {
            BSTR name = nullptr;
            result = SUCCEEDED(object->get_accName(self, &name)) && name ? U8(FromWide(name)) : "(no name)";
            ::SysFreeString(name);
        }
        object->Release();
        return result;
    };
    EXPECT_EQ(accessible("role"), std::to_string(ROLE_SYSTEM_STATUSBAR));
    // Its state is the static control's own (read, not unavailable).
    IAccessible* system = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CreateStdAccessibleObject(form.StatusText, OBJID_CLIENT, __uuidof(IAccessible),
                                                      reinterpret_cast<void**>(&system))));
    VARIANT self{}, systemState{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    system->get_accState(self, &systemState);
    system->Release();
    ASSERT_EQ(systemState.vt, VT_I4);
    EXPECT_EQ(accessible("state"), std::to_string(systemState.lVal));

    struct Run {
        const char* name;
        std::function<void()> prepare;
        std::string status;
        std::set<std::u16string> listed;
    };
    const std::vector<Run> runs = {
        {"two added", [] {}, "Добавлено журналов: 2", {u"rizad19", u"rizad20"}},
        {"nothing new", [] {}, "Новых журналов нет", {}},
        {"nothing new again", [] {}, "Новых журналов нет", {}},
        // Spoken like every status, the count after the outcome.
        {"a start page gone", [&] { fs::remove(project() / L"rizad5" / L"rizad5" / L"index.htm"); },
         "Новых журналов нет. Записей без страницы: 1", {}},
        {"a read-only contents file",
         [&] {
             MakeIssueFolder(project(), 21);
             ::SetFileAttributesW(contents().c_str(), FILE_ATTRIBUTE_READONLY);
         },
         "Оглавление не изменено: файл или папку нельзя изменять", {u"rizad21"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        run.prepare();
        Pump(50);
        events.clear();
        Notifications().clear();
        Click(form, form.Start);
        Pump(100);  // the events come through the message queue
        EXPECT_EQ(U8(Text(form.StatusText)), run.status);
        EXPECT_EQ(accessible("name"), run.status);
        EXPECT_EQ(Lines(form.Memo1), run.listed);
        const auto told = [&](DWORD event) {
            return std::ranges::count_if(events, [&](const Event& e) {
                return e.event == event && e.hwnd == form.StatusText && e.object == OBJID_CLIENT && e.child == CHILDID_SELF;
            });
        };
        EXPECT_GE(told(EVENT_OBJECT_NAMECHANGE), 1);
        EXPECT_EQ(told(EVENT_OBJECT_LIVEREGIONCHANGED), 1);
        // One notification a run: completed, or aborted for the failure.
        ASSERT_EQ(Notifications().size(), 1u);
        const Notification& notification = Notifications().front();
        EXPECT_EQ(notification.from, form.StatusText);
        EXPECT_EQ(notification.kind, run.listed.contains(u"rizad21") ? 3 : 2);  // ActionAborted, ActionCompleted
        EXPECT_EQ(notification.processing, 1);                                   // ImportantMostRecent
        EXPECT_EQ(notification.text, run.status);
        EXPECT_EQ(notification.activity, "deriveriz.run");
        // The window gave back the status text's provider once it had
        // raised the notification: the recorder's hold is the last one.
        ASSERT_TRUE(notification.provider);
        EXPECT_EQ(notification.provider->Release(), 0u);
        Notifications().clear();
    }
    ::SetFileAttributesW(contents().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
    ::UnhookWinEvent(hook);
}

// A run of hundreds of new issues fills the list in one change, and then
// raises the notification once: a list filled a line at a time sends screen
// readers an event for every line, a flood in which they lose the outcome.
TEST_F(Form1Win32Test, AListOfHundredsOfIssuesIsOneChangeAndTheOutcomeIsToldOnceAfterIt) {
    static HWND memo = nullptr;
    static int changes = 0;
    static std::vector<long long> linesWhenTold;
    changes = 0;
    linesWhenTold.clear();
    constexpr int kIssues = 500;
    for (int n = 21; n < 19 + kIssues; ++n) MakeIssueFolder(project(), n);
    const RaisedThrough raised([](IRawElementProviderSimple*, int, int, BSTR, BSTR) -> HRESULT {
        linesWhenTold.push_back(::SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
        return S_OK;
    });
    TForm1 form(false);
    ASSERT_TRUE(ActiveWithoutCompiler(form));
    memo = form.Memo1;
    // Every change of the list's text, as the edit control is asked for it.
    const auto counter = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) -> LRESULT {
        if (message == EM_REPLACESEL || message == WM_SETTEXT) ++changes;
        return ::DefSubclassProc(hwnd, message, wParam, lParam);
    };
    ASSERT_TRUE(::SetWindowSubclass(form.Memo1, counter, 1, 0));
    Click(form, form.Start);
    Pump(100);
    ::RemoveWindowSubclass(form.Memo1, counter, 1);
    EXPECT_EQ(U8(Text(form.StatusText)), "Добавлено журналов: " + std::to_string(kIssues));
    EXPECT_EQ(Lines(form.Memo1).size(), static_cast<std::size_t>(kIssues));
    EXPECT_LE(changes, 2) << "cleared, then filled";
    ASSERT_EQ(linesWhenTold.size(), 1u);
    EXPECT_EQ(linesWhenTold.front(), kIssues) << "the notification came before the list was whole";
}

// A home page that the system cannot open is told, with its reason: here
// the program registered for web addresses is not there.
TEST_F(Form1Win32Test, AHomePageThatCannotBeOpenedIsTold) {
    const wchar_t* key = L"https\\shell\\open\\command";
    std::wstring saved(1024, L'\0');
    DWORD size = static_cast<DWORD>(saved.size() * sizeof(wchar_t));
    const bool had = ::RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, saved.data(), &size) ==
                     ERROR_SUCCESS;
    saved.resize(had ? size / sizeof(wchar_t) - 1 : 0);
    const std::wstring missing = L"\"" + (root_.path() / L"no browser" / L"browser.exe").wstring() + L"\" \"%1\"";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, missing.c_str(),
                                static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    Click(form, form.Button1);
    if (had) {
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, saved.c_str(),
                          static_cast<DWORD>((saved.size() + 1) * sizeof(wchar_t)));
    } else {
        ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key, nullptr);
    }
    ASSERT_EQ(Boxes().size(), 1u);
    const Box& box = Boxes()[0];
    EXPECT_EQ(box.text, U8(window::OpenFailedText(window::kHomePage, platform::ErrorText(ERROR_FILE_NOT_FOUND))));
    EXPECT_TRUE(box.text.starts_with("Не удалось открыть «" + U8(window::kHomePage) + "»: ")) << box.text;
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONWARNING});
    EXPECT_EQ(box.owner, form.Handle());
}

// The project file opened after a run (the check box ticked) that the
// system cannot open — no program is associated with .hhp here — is told
// after the run, which went through, with what to install on Windows; once
// a window: the next run says it in the status alone.
TEST_F(Form1Win32Test, AProjectFileThatCannotBeOpenedIsTold) {
    WriteBytes(project() / L"rizad.hhp", "[OPTIONS]\r\n");
    TForm1 form(false);
    ASSERT_TRUE(Activate(form));
    ASSERT_EQ(::SendMessageW(form.CheckBox1, BM_GETCHECK, 0, 0), BST_CHECKED);
    Click(form, form.Start);
    EXPECT_EQ(ReadBytes(contents()), JoinCrLf(ContentsAfterRun(18, 2)));
    EXPECT_EQ(U8(Text(form.StatusText)), "Добавлено журналов: 2; rizad.hhp не открыт");
    ASSERT_EQ(Boxes().size(), 1u);
    const Box& box = Boxes()[0];
    // Told so, in the system's words, also where the shell tried the
    // document as a program (wine: "bad EXE format for %1"), with what to
    // install.
    EXPECT_TRUE(box.text.starts_with(U8(window::OpenFailedText(u"rizad.hhp", platform::ErrorText(ERROR_NO_ASSOCIATION))) +
                                     "\n\n"))
        << box.text;
    EXPECT_EQ(box.text.find('%'), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(U8(window::ProjectOpenerHint(window::Desktop::Windows))), std::string::npos) << box.text;
    EXPECT_EQ(box.type, UINT{MB_OK | MB_ICONWARNING});
    EXPECT_EQ(box.owner, form.Handle());
    Click(form, form.Start);
    EXPECT_EQ(U8(Text(form.StatusText)), "Новых журналов нет; rizad.hhp не открыт");
    EXPECT_EQ(Boxes().size(), 1u);
}

// A folder whose path is 260 characters or longer, dropped from the file
// manager or from a network share, fills the field like any other.
TEST_F(Form1Win32Test, ALongDroppedFolderFillsTheFolderField) {
    // Made and removed in the long form, which takes any length. (Latin
    // letters: wine 8's gdi32 crashes drawing some 300 Cyrillic letters in
    // an edit field.)
    const auto makeFolder = [&](std::size_t length, wchar_t letter, std::vector<std::wstring>& made) {
        std::wstring folder = root_.path().wstring();
        while (folder.size() < length) {
            // Names of 40 letters, the last ones cut to end at `length`.
            const std::size_t left = length - folder.size();
            folder += L"\\" + std::wstring(left <= 41 ? left - 1 : std::min<std::size_t>(40, left - 3), letter);
            EXPECT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << ::GetLastError();
            made.push_back(folder);
        }
        return folder;
    };
    // A share's folder, which wine has none of: the table of file calls
    // answers for it in the long form (\\?\UNC\server\share\...) alone.
    static const std::wstring share = L"\\\\server\\share\\" + std::wstring(120, L's') + L"\\" + std::wstring(130, L't');
    // Windows without long paths enabled refuses a name of MAX_PATH or more
    // in its short form (wine takes it): the table of file calls does the
    // same here.
    platform::win32::SystemCalls().getFileAttributes = [](LPCWSTR name) -> DWORD {
        if (std::wcslen(name) >= MAX_PATH && std::wcsncmp(name, L"\\\\?\\", 4) != 0) {
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_FILE_ATTRIBUTES;
        }
        const std::wstring longShare = L"\\\\?\\UNC\\" + share.substr(2);
        if (name == longShare || name == longShare + L"\\") return FILE_ATTRIBUTE_DIRECTORY;
        return ::GetFileAttributesW(name);
    };
    std::vector<std::wstring> made;
    const struct {
        const char* name;
        std::wstring folder;
    } cases[] = {
        {"exactly MAX_PATH characters", makeFolder(MAX_PATH, L'd', made)},
        {"300 characters", makeFolder(300, L'e', made)},
        {"a share's folder of 260 characters or more", share},
    };
    ASSERT_EQ(cases[0].folder.size(), std::size_t{MAX_PATH});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.folder.size(), std::size_t{MAX_PATH});
        for (const std::wstring& dropped : {c.folder, c.folder + L"\\"}) {
            TForm1 form(false);
            const HDROP drop = MakeDrop({dropped});
            ::PostMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
            ASSERT_TRUE(PumpUntil([] { return !DropPending(); }));
            EXPECT_EQ(U8(Text(form.Edit1)), U8(FromWide(c.folder)));
        }
    }
    platform::win32::SystemCalls() = {};
    for (auto path = made.rbegin(); path != made.rend(); ++path) ::RemoveDirectoryW((L"\\\\?\\" + *path).c_str());
}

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
    EXPECT_EQ(bitsBySize,
              (std::map<int, int>{{16, 4}, {24, 32}, {32, 32}, {48, 32}, {64, 32}, {128, 32}, {256, 32}}));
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

// The window and its taskbar button show the icon at the sizes of the
// display's DPI, each drawn for that size, again after a move to another DPI.
TEST_F(Form1Win32Test, TheWindowHasItsIconAtTheSizesOfItsDisplay) {
    TForm1 form(false);
    const auto forDpi = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    ASSERT_TRUE(forDpi);
    const auto iconSize = [&](WPARAM which) {
        const auto icon = reinterpret_cast<HICON>(::SendMessageW(form.Handle(), WM_GETICON, which, 0));
        ICONINFO info{};
        if (!icon || !::GetIconInfo(icon, &info)) return -1;
        BITMAP colour{};
        ::GetObjectW(info.hbmColor, sizeof colour, &colour);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        return colour.bmWidth == colour.bmHeight ? static_cast<int>(colour.bmWidth) : -2;
    };
    for (const int dpi : {form.Dpi(), 144, 192, 96}) {
        SCOPED_TRACE(dpi);
        if (dpi != form.Dpi()) {
            RECT rect;
            ::GetWindowRect(form.Handle(), &rect);
            ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&rect));
        }
        EXPECT_EQ(iconSize(ICON_SMALL), forDpi(SM_CXSMICON, static_cast<UINT>(dpi)));
        EXPECT_EQ(iconSize(ICON_BIG), forDpi(SM_CXICON, static_cast<UINT>(dpi)));
    }
}

// The notice of a missing template page names the folder to put main.htm
// in as Windows writes it: a drive root keeps its backslash ("C:" alone is the
// current folder of drive C).
TEST(TemplateNotice, NamesTheFolderAsWindowsWritesIt) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\main.htm", u"C:\\"},
        {u"C:\\Tools\\deriveriz\\main.htm", u"C:\\Tools\\deriveriz"},
        {u"\\\\server\\share\\main.htm", u"\\\\server\\share"},
    };
    for (const auto& [page, folder] : cases) {
        SCOPED_TRACE(U8(page));
        const std::u16string text = window::TemplateMissingText(page);
        EXPECT_NE(text.find(u"(его искали здесь: " + page + u")"), std::u16string::npos) << U8(text);
        EXPECT_NE(text.find(u":\n" + folder + u"\n\n"), std::u16string::npos) << U8(text);
    }
}

}  // namespace
}  // namespace deriveriz::test
