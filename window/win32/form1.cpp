#include "form1.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "box_text.h"
#include "dropped_folder.h"
#include "error.h"
#include "messages.h"
#include "platform.h"
#include "status_text.h"
#include "utf.h"
#include "win32_calls.h"

namespace deriveriz {
namespace {

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string WindowText(HWND hwnd) {
    std::u16string text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, u'\0');
    const int n = ::GetWindowTextW(hwnd, reinterpret_cast<wchar_t*>(text.data()), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

TForm1::BoxRunner& Runner() {
    static TForm1::BoxRunner runner;
    return runner;
}

// The box that MessageBoxW is making on this thread, while it makes it:
// its buttons are captioned as in the Qt window, each with its access key
// (the system's own captions differ between systems and languages, and
// some lack one).
HHOOK& BoxHook() {
    thread_local HHOOK hook = nullptr;
    return hook;
}

constexpr std::pair<int, std::u16string_view> kBoxButtons[] = {
    {IDOK, window::kOkCaption}, {IDYES, window::kYesCaption}, {IDNO, window::kNoCaption}};

wchar_t Upper(wchar_t c) {
    ::CharUpperBuffW(&c, 1);
    return c;
}

// A button of the box: a letter that the dialog keys did not take as an
// access key (some compare a letter outside ASCII by its case alone, and a
// key gives the small letter) presses the button whose caption marks that
// letter, in either case: with Alt, and also alone, as the dialog keys of
// Windows take a bare access key where the control with the focus wants no
// characters (a button).
LRESULT CALLBACK BoxButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    const bool key = (message == WM_SYSCHAR && (HIWORD(lParam) & KF_ALTDOWN)) || message == WM_CHAR;
    if (key && wParam > u' ' && wParam <= 0xFFFF) {
        const HWND box = ::GetParent(hwnd);
        for (const auto& [id, caption] : kBoxButtons) {
            const HWND button = ::GetDlgItem(box, id);
            const std::size_t key = caption.find(u'&') + 1;
            if (!button || Upper(static_cast<wchar_t>(caption[key])) != Upper(static_cast<wchar_t>(wParam))) continue;
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return 0;
        }
    }
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &BoxButtonProc, 0);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

bool IsButton(HWND hwnd) {
    wchar_t kind[16] = {};
    return ::GetClassNameW(hwnd, kind, 16) && ::lstrcmpiW(kind, L"Button") == 0;
}

// The box within its display's work area (the display less the taskbar):
// the system sizes a box to its text, however tall; where that is taller or
// wider than the work area, the text goes into a read-only text of the
// same place and font that scrolls, which Tab reaches and the arrow and
// page keys move through (the box's own text is hidden), and the box
// shrinks to the work area, its buttons moved up with its lower edge.
void FitBoxIntoWorkArea(HWND box) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT work = monitor.rcWork;
    RECT outer{};
    ::GetWindowRect(box, &outer);
    const LONG workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    const LONG width = outer.right - outer.left, height = outer.bottom - outer.top;
    // The text: the one static control that is no picture.
    HWND text = nullptr;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16] = {};
        if (::GetClassNameW(child, kind, 16) && ::lstrcmpiW(kind, L"Static") == 0 &&
            (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON && ::GetWindowTextLengthW(child) > 0)
            text = child;
    }
    if (!text) return;
    RECT place{};
    ::GetWindowRect(text, &place);
    ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
    RECT client{};
    ::GetClientRect(box, &client);
    // Below the text: the buttons (the system may have held the box to the
    // screen and put them over the text's lower part).
    LONG buttonsTop = LONG_MAX, buttonsBottom = 0, right = place.right;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
        right = std::max(right, rect.right);
        if (!IsButton(child)) continue;  // the icon, beside the text
        buttonsTop = std::min(buttonsTop, rect.top);
        buttonsBottom = std::max(buttonsBottom, rect.bottom);
    }
    if (buttonsTop == LONG_MAX) return;
    // The room the box needs: its margin as above the text.
    const LONG margin = place.top;
    const LONG neededHeight = buttonsBottom + margin, neededWidth = right + margin;
    const LONG frameWidth = width - client.right, frameHeight = height - client.bottom;
    // A box that the system held to the screen may cut its text short, or
    // its buttons off.
    if (width <= workWidth && height <= workHeight && neededHeight <= client.bottom && neededWidth <= client.right &&
        place.bottom <= client.bottom && place.right <= client.right)
        return;
    const LONG newHeight = std::min(std::max(neededHeight, client.bottom), workHeight - frameHeight);
    const LONG newWidth = std::min(std::max(neededWidth, client.right), workWidth - frameWidth);
    const LONG shorter = std::max(0L, neededHeight - newHeight), narrower = std::max(0L, neededWidth - newWidth);
    const int length = ::GetWindowTextLengthW(text);
    std::wstring content(static_cast<std::size_t>(length) + 1, L'\0');
    content.resize(static_cast<std::size_t>(::GetWindowTextW(text, content.data(), length + 1)));
    const RECT fieldPlace{place.left, place.top, place.left + std::max(1L, place.right - place.left - narrower),
                          place.top + std::max(1L, buttonsTop - shorter - margin / 2 - place.top)};
    const HWND field = box_text::Create(
        box, fieldPlace, content, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
    if (!field) return;
    // Right after the text in the tab order, where a screen reader looks
    // for what a dialog says.
    ::SetWindowPos(field, text, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Hidden at the field's size (wine's drawing fails on the region of a
    // control beyond 32767 pixels).
    ::SetWindowPos(text, nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_HIDEWINDOW);
    // The buttons up by as much as the box lacks in height, and left by
    // as much as it lacks in width.
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child == text || child == field) continue;
        RECT rect{};
        ::GetWindowRect(child, &rect);
        ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
        // The icon beside the text's first lines, as the system puts it
        // beside a text that fits (wine centres it on the whole text).
        if (!IsButton(child)) {
            ::SetWindowPos(child, nullptr, rect.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        // As far from the right edge as before, inside the box.
        const LONG left = std::max(margin, std::min(rect.left - std::max(0L, client.right - newWidth),
                                                    newWidth - margin - (rect.right - rect.left)));
        ::SetWindowPos(child, nullptr, left, rect.top - shorter, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const LONG outerWidth = newWidth + frameWidth, outerHeight = newHeight + frameHeight;
    ::SetWindowPos(box, nullptr, work.left + (workWidth - outerWidth) / 2, work.top + (workHeight - outerHeight) / 2,
                   outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT FitBoxMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"deriveriz.fit-box");
    return message;
}

// The box, as the window shows it: fitted into its work area once laid out.
LRESULT CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == FitBoxMessage() && FitBoxMessage() != 0) {
        FitBoxIntoWorkArea(hwnd);
        return 0;
    }
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &BoxProc, 0);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CaptionBoxButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        wchar_t kind[16] = {};
        // The box is a dialog of the system's dialog class, activated once.
        if (::GetClassNameW(box, kind, 16) && std::wstring_view(kind) == L"#32770") {
            for (const auto& [id, caption] : kBoxButtons) {
                const HWND button = ::GetDlgItem(box, id);
                if (!button) continue;
                ::SetWindowTextW(button, Wide(caption).c_str());
                ::SetWindowSubclass(button, &BoxButtonProc, 0, 0);
            }
            // Once the system has laid it out, before it takes input.
            ::SetWindowSubclass(box, &BoxProc, 0, 0);
            ::PostMessageW(box, FitBoxMessage(), 0, 0);
        }
    }
    return ::CallNextHookEx(BoxHook(), code, wParam, lParam);
}

// A message box captioned with the application title, with the buttons
// and the icon of `type` (an OK button unless told otherwise); shown by the
// test hook when one is set. Returns the button pressed.
int ShowBox(HWND owner, const std::u16string& text, UINT type) {
    std::wstring program(32768, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    const std::u16string caption = window::ApplicationTitle(std::u16string(program.begin(), program.end()));
    // Its buttons are captioned while the box is made (a box shown from a
    // box, which a handler of the first may do, is captioned by the hook
    // already in place).
    const bool hooked = !BoxHook();
    if (hooked) BoxHook() = ::SetWindowsHookExW(WH_CBT, &CaptionBoxButtons, nullptr, ::GetCurrentThreadId());
    const int pressed =
        Runner() ? Runner()(owner, text, caption, type) : ::MessageBoxW(owner, W(text), W(caption), type);
    if (hooked && BoxHook()) {
        ::UnhookWindowsHookEx(BoxHook());
        BoxHook() = nullptr;
    }
    return pressed;
}

}  // namespace

int ShowMessageBox(HWND owner, const std::u16string& text, UINT type) { return ShowBox(owner, text, type); }

namespace {

UINT IconOf(window::BoxIcon icon) {
    switch (icon) {
        case window::BoxIcon::Error:
            return MB_ICONERROR;
        case window::BoxIcon::Warning:
            return MB_ICONWARNING;
        case window::BoxIcon::Information:
            return MB_ICONINFORMATION;
    }
    return MB_ICONERROR;
}

// ----------------------------------------------------------------- DPI

// A function of user32 that older Windows lack, looked up once; nullptr
// where it is missing.
template <typename Function>
Function User32(const char* name) {
    const FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The pixels per inch of the display the window is on (Windows 10 1607
// and later); before that, the system's, which every window has.
int WindowDpi(HWND hwnd) {
    static const auto getDpiForWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    }
    const HDC dc = ::GetDC(hwnd);
    const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ::ReleaseDC(hwnd, dc);
    return dpi > 0 ? dpi : 96;
}

// What the frame adds to a client area at that DPI (the system's frame
// where Windows cannot tell it for another DPI).
SIZE FrameAt(int dpi) {
    static const auto adjustForDpi = User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, 0, 0};
    if (!adjustForDpi || !adjustForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, static_cast<UINT>(dpi)))
        ::AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// A system metric at that DPI (Windows 10 1607 and later), else the
// system's.
int MetricAt(int index, int dpi) {
    static const auto forDpi = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    return forDpi ? forDpi(index, static_cast<UINT>(dpi)) : ::GetSystemMetrics(index);
}

// How wide a caption is drawn in that font: its extent, less the blank that
// its last letter leaves after itself.
int DrawnWidth(HWND hwnd, HFONT font, std::u16string_view caption) {
    const HDC dc = ::GetDC(hwnd);
    if (!dc) return 0;
    const HGDIOBJ old = ::SelectObject(dc, font);
    const std::wstring text = Wide(caption);
    SIZE size{};
    if (!::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) size.cx = 0;
    ABC last{};
    if (!text.empty() && ::GetCharABCWidthsW(dc, text.back(), text.back(), &last) && last.abcC > 0)
        size.cx -= last.abcC;
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
    return size.cx;
}

// The Win32 class and styles of each kind of control.
struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

ControlClass ClassOf(const window::ControlDescription& control) {
    using K = window::ControlKind;
    switch (control.kind) {
        case K::Label:
            // One line, cut at its width; "&" marks the access key. The
            // status text (no caption, no key) wraps at word ends and
            // shows "&" as it is.
            if (control.name == window::kStatusText.name) return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
            return {L"STATIC", SS_LEFTNOWORDWRAP, 0};
        case K::Edit:
            return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case K::Memo: {
            DWORD style = ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL;
            // Scroll bars both ways; lines never wrap.
            if (control.scrollBars) style |= WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL;
            return {L"EDIT", style, WS_EX_CLIENTEDGE};
        }
        case K::Button:
            return {L"BUTTON", BS_PUSHBUTTON, 0};
        case K::CheckBox:
            return {L"BUTTON", BS_AUTOCHECKBOX, 0};
    }
    return {L"STATIC", 0, 0};
}

// The memo leaves Tab (without Ctrl) to the dialog keys, as a memo does in
// any Windows dialog: Tab moves on, Ctrl+Tab types a tab. Esc does nothing
// in it: a multi-line edit would turn it into a close request to the window.
// Ctrl+Tab is kept from the edit's own key handling, which in a window
// with dialog keys may pass it on as a move to the next control.
LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if ((message == WM_KEYDOWN && wParam == VK_ESCAPE) || (message == WM_CHAR && wParam == 0x1B)) return 0;
    if (message == WM_KEYDOWN && wParam == VK_TAB && ::GetKeyState(VK_CONTROL) < 0) return 0;
    LRESULT code = ::DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0)
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return code;
}

// When the focus comes to or leaves a push button, the window marks the
// default one again (TForm1::ShowDefaultButton).
constexpr UINT kFocusMoved = WM_APP + 1;
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    const LRESULT result = ::DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS) {
        const HWND focus = message == WM_SETFOCUS ? hwnd : reinterpret_cast<HWND>(wParam);
        ::SendMessageW(::GetParent(hwnd), kFocusMoved, reinterpret_cast<WPARAM>(focus), 0);
    }
    return result;
}

// Every control hands to the window what it decides: what is dropped on
// the control, and Alt with a letter that the dialog keys did not take as an
// access key (kAccessKey answers whether the window took it).
constexpr UINT kAccessKey = WM_APP + 2;
LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_DROPFILES) return ::SendMessageW(::GetParent(hwnd), message, wParam, lParam);
    if (message == WM_SYSCHAR && (HIWORD(lParam) & KF_ALTDOWN) && ::SendMessageW(::GetParent(hwnd), kAccessKey, wParam, 0))
        return 0;
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// Whether a dropped name is a path of the file system: a drive's path, its
// long form, or a network share's (\\server\share\...), as Explorer drops
// them. Items of the shell that have no such path are refused.
bool IsFileSystemPath(std::u16string_view path) {
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    const auto drive = [&](std::u16string_view p) { return p.size() >= 3 && letter(p[0]) && p[1] == u':' && p[2] == u'\\'; };
    if (path.starts_with(u"\\\\?\\")) {
        path.remove_prefix(4);
        return drive(path) || (path.starts_with(u"UNC\\") && path.size() > 4);
    }
    if (drive(path)) return true;
    return path.size() > 2 && path.starts_with(u"\\\\") && path[2] != u'\\' && path[2] != u'.' && path[2] != u'?';
}

// The name to ask the file system about a dropped path: its long form
// (\\?\C:\..., \\?\UNC\server\share\...) when it is as long as MAX_PATH or
// longer, which the system refuses otherwise (unless long paths are
// enabled for the whole machine). Dropped names are full paths already.
std::wstring AttributesName(const std::wstring& path) {
    if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
    if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// What a drop from the file manager holds, item by item.
std::vector<window::DroppedItem> DroppedItems(HDROP drop) {
    std::vector<window::DroppedItem> items;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        // Through the platform's table of file calls, where a test can
        // refuse a long name as Windows does without long paths enabled.
        const DWORD attributes = platform::win32::SystemCalls().getFileAttributes(AttributesName(path).c_str());
        window::DroppedItem& item = items.emplace_back();
        item.path.assign(path.begin(), path.end());
        // A name that is not there (a shell item without a file) is refused
        // rather than taken for a file whose folder would then be used.
        item.local = IsFileSystemPath(item.path) && attributes != INVALID_FILE_ATTRIBUTES;
        item.folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return items;
}

constexpr wchar_t kClassName[] = L"TForm1";
constexpr int kFirstControlId = 100;

}  // namespace

TForm1::TForm1(bool quitWhenDestroyed) : quitWhenDestroyed_(quitWhenDestroyed) {
    const window::FormDescription& form = window::MainForm();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    static const ATOM registered = [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TForm1::WindowProc;
        wc.hInstance = instance;
        wc.hIcon = ::LoadIconW(instance, L"MAINICON");
        wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, 16, 16, 0));
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kClassName;
        return ::RegisterClassExW(&wc);
    }();
    if (!registered) throw std::runtime_error("the window class could not be registered");

    // Made at the described size; LayOut then sizes it for the DPI of the
    // display it is on and centres it there.
    hwnd_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Wide(form.caption).c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, form.outerWidth, form.outerHeight, nullptr, nullptr,
                              instance, this);
    if (!hwnd_) throw std::runtime_error("the window could not be created");
    BuildControls();
    LayOut(WindowDpi(hwnd_), nullptr);
    // While a save waits for a file another program holds, the window
    // paints and answers; what would start a file operation is held off
    // (StartClick, WM_CLOSE and drops look at running_ and saving_).
    platform::win32::SetWaitHook([this] { HandPending(); });
    if (auto failure = DispatchFailure([this] { FormCreate(); })) {
        const window::Box box = window::StartFailureBox(*failure);
        ShowBox(BoxOwner(), box.text, MB_OK | IconOf(box.icon));
    }
}

TForm1::~TForm1() {
    platform::win32::SetWaitHook({});
    if (hwnd_) {
        quitWhenDestroyed_ = false;
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
    if (smallIcon_) ::DestroyIcon(smallIcon_);
    if (bigIcon_) ::DestroyIcon(bigIcon_);
}

void TForm1::SetBoxRunner(BoxRunner runner) { Runner() = std::move(runner); }

TForm1::ShutdownCalls& TForm1::Shutdown() {
    static ShutdownCalls calls;
    return calls;
}

// Windows may end the program without a word once the user has chosen to
// shut down or log off anyway: a save ended between the replace and its
// recovery could leave the contents file under no name. While a run or the
// settings save is under way Windows is asked to hold, and shows why.
class TForm1::ShutdownHold {
public:
    ShutdownHold(HWND hwnd, std::u16string_view reason) : hwnd_(hwnd) {
        const std::u16string text(reason);
        Shutdown().create(hwnd_, W(text));
    }
    ShutdownHold(const ShutdownHold&) = delete;
    ShutdownHold& operator=(const ShutdownHold&) = delete;
    ~ShutdownHold() { Shutdown().destroy(hwnd_); }

private:
    HWND hwnd_;
};

void TForm1::SetRaiseNotification(RaiseNotification call) { status_text::SetRaiseNotification(call); }

HWND TForm1::CreateControl(const window::ControlDescription& control, int id) {
    const ControlClass kind = ClassOf(control);
    DWORD style = WS_CHILD | WS_VISIBLE | kind.style;
    if (control.tabOrder >= 0) style |= WS_TABSTOP;
    // Placed by LayOut.
    const HWND hwnd = ::CreateWindowExW(kind.exStyle, kind.name, Wide(window::MarkedCaption(control)).c_str(), style, 0,
                                        0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) throw std::runtime_error("a control could not be created");
    return hwnd;
}

void TForm1::BuildControls() {
    const window::FormDescription& form = window::MainForm();
    // Tab and Shift+Tab follow the order in which the controls were made:
    // those that take the focus come in their tab order, after the others.
    // A screen reader names a field by the label made just before it, and
    // a label's access key moves the focus to the control after it, so a
    // label that names a field comes right before that field. The status
    // text comes last.
    const auto namesAField = [&form](const window::ControlDescription& label) {
        return std::ranges::any_of(form.controls, [&](const auto& field) { return field.labelledBy == label.name; });
    };
    std::vector<const window::ControlDescription*> order;
    for (const auto& control : form.controls)
        if (!namesAField(control)) order.push_back(&control);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
    for (auto field = order.begin(); field != order.end(); ++field)
        if (const auto* label = form.Find((*field)->labelledBy)) field = order.insert(field, label) + 1;
    order.push_back(&window::kStatusText);

    const std::pair<std::string_view, HWND*> members[] = {
        {"Label1", &Label1}, {"Label2", &Label2}, {"Label3", &Label3}, {"Edit1", &Edit1},     {"Memo1", &Memo1},
        {"CheckBox1", &CheckBox1}, {"Button1", &Button1}, {"Button2", &Button2}, {"Start", &Start},
        {window::kStatusText.name, &StatusText},
    };
    int id = kFirstControlId;
    for (const window::ControlDescription* control : order) {
        const HWND hwnd = CreateControl(*control, id);
        for (const auto& [name, member] : members)
            if (name == control->name) *member = hwnd;
        if (control->kind == window::ControlKind::CheckBox)
            ::SendMessageW(hwnd, BM_SETCHECK, control->checked ? BST_CHECKED : BST_UNCHECKED, 0);
        if (control->kind == window::ControlKind::Memo || control->kind == window::ControlKind::Edit)
            ::SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);  // no 32K limit
        if (control->kind == window::ControlKind::Memo) ::SetWindowSubclass(hwnd, &MemoProc, 0, 0);
        if (control->kind == window::ControlKind::Button) ::SetWindowSubclass(hwnd, &ButtonProc, 0, 0);
        // A folder dropped from the file manager, wherever it lands; an
        // access key, wherever the focus is.
        ::DragAcceptFiles(hwnd, TRUE);
        ::SetWindowSubclass(hwnd, &ControlProc, 0, 0);
        ++id;
    }
    for (const auto& [name, member] : members)
        if (!*member) throw std::logic_error("the form description lacks " + std::string(name));
    status_text::Attach(StatusText);
    ShowDefaultButton(nullptr);

    // The folder field completes the names of the file system's folders as
    // they are typed (it needs COM on this thread; without it the field is
    // a plain one). Completion only fills the field.
    ::SHAutoComplete(Edit1, SHACF_FILESYS_DIRS);
    ::DragAcceptFiles(hwnd_, TRUE);  // drops between the controls

    const auto idOf = [](HWND hwnd) { return ::GetDlgCtrlID(hwnd); };
    onClick_ = {
        {idOf(Start), [this] { StartClick(); }},
        {idOf(Button1), [this] { Button1Click(); }},
        {idOf(Button2), [this] { Button2Click(); }},
    };
}

SIZE TForm1::HeldSize() const {
    // The frame's own size at that DPI, and what the description gives
    // beyond the frame at 96 (so that at 96 it is the described size).
    const window::FormDescription& form = window::MainForm();
    const SIZE frame = FrameAt(dpi_);
    const SIZE frame96 = FrameAt(96);
    return {window::Scaled(form.clientWidth, dpi_) + frame.cx + (form.outerWidth - form.clientWidth - frame96.cx),
            window::Scaled(form.clientHeight, dpi_) + frame.cy + (form.outerHeight - form.clientHeight - frame96.cy)};
}

void TForm1::LayOut(int dpi, const RECT* rect) {
    const window::FormDescription& form = window::MainForm();
    dpi_ = dpi;
    // The character height, as a negative cell height: 11 pixels at 96.
    const HFONT font = ::CreateFontW(-window::Scaled(form.fontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, Wide(form.fontName).c_str());
    if (!font) throw std::runtime_error("the window's font could not be made");
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    std::vector<const window::ControlDescription*> placed;
    for (const window::ControlDescription& control : form.controls) placed.push_back(&control);
    placed.push_back(&window::kStatusText);
    for (const window::ControlDescription* control : placed) {
        const HWND hwnd = ControlOf(control->name);
        window::Bounds bounds = window::Scaled(control->bounds, dpi);
        // A label is as wide as its caption is drawn, where the font at
        // this size draws it wider than the scaled width (the space to
        // the right of each label is free).
        if (control->kind == window::ControlKind::Label && !control->caption.empty())
            bounds.width = std::max(bounds.width, DrawnWidth(hwnd, font, control->caption));
        ::SetWindowPos(hwnd, nullptr, bounds.left, bounds.top, bounds.width, bounds.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    if (font_) ::DeleteObject(font_);
    font_ = font;
    SetIcons(dpi);

    // The limits (WM_GETMINMAXINFO) hold the window at HeldSize, whatever
    // size it is given here.
    const SIZE size = HeldSize();
    if (rect) {
        ::SetWindowPos(hwnd_, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    // Centred in the work area (the display less the taskbar).
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) work = monitor.rcWork;
    ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - size.cx) / 2,
                   work.top + (work.bottom - work.top - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND TForm1::ControlOf(std::string_view name) const {
    const std::pair<std::string_view, HWND> controls[] = {
        {"Label1", Label1},       {"Label2", Label2},   {"Label3", Label3},   {"Edit1", Edit1},
        {"Memo1", Memo1},         {"CheckBox1", CheckBox1}, {"Button1", Button1}, {"Button2", Button2},
        {"Start", Start},         {window::kStatusText.name, StatusText},
    };
    for (const auto& [controlName, hwnd] : controls)
        if (controlName == name) return hwnd;
    return nullptr;
}

bool TForm1::AccessKey(char16_t letter) {
    const auto upper = [](char16_t c) {
        wchar_t w = static_cast<wchar_t>(c);
        ::CharUpperBuffW(&w, 1);
        return w;
    };
    for (const window::ControlDescription& control : window::MainForm().controls) {
        const char16_t key = control.AccessKey();
        if (key == 0 || upper(key) != upper(letter)) continue;
        const HWND hwnd = ControlOf(control.name);
        if (!::IsWindowEnabled(hwnd)) return false;
        if (control.kind == window::ControlKind::Label) {
            // As the dialog keys do it: to the label, then on to the field.
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwnd), TRUE);
            ::SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, 0);
        } else {
            ::SendMessageW(hwnd, BM_CLICK, 0, 0);
        }
        return true;
    }
    return false;
}

void TForm1::SetIcons(int dpi) {
    // Every size the icon resource holds: the system picks the one for the
    // size asked (or scales the nearest one down).
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto load = [&](int metric) {
        const int size = MetricAt(metric, dpi);
        return static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    };
    const HICON small = load(SM_CXSMICON);
    const HICON big = load(SM_CXICON);
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (smallIcon_) ::DestroyIcon(smallIcon_);
    if (bigIcon_) ::DestroyIcon(bigIcon_);
    smallIcon_ = small;
    bigIcon_ = big;
}

void TForm1::ShowDefaultButton(HWND focus) {
    const bool onAButton = focus == Start || focus == Button1 || focus == Button2;
    for (const HWND button : {Start, Button1, Button2}) {
        const bool isDefault = button == focus || (button == Start && !onAButton);
        const LONG style = ::GetWindowLongW(button, GWL_STYLE);
        const LONG wanted = isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if ((style & BS_TYPEMASK) != wanted) ::SendMessageW(button, BM_SETSTYLE, static_cast<WPARAM>(wanted), TRUE);
    }
}

void TForm1::Show(int showCommand) {
    const int command = showCommand == SW_SHOWMAXIMIZED || showCommand == SW_SHOWMINNOACTIVE ? showCommand
                                                                                              : SW_SHOWNORMAL;
    ::ShowWindow(hwnd_, command);
    ::UpdateWindow(hwnd_);
}

bool TForm1::DialogMessage(MSG& message) { return ::IsDialogMessageW(hwnd_, &message) != 0; }

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() { remembered_.Load(*this); }

void TForm1::FormActivate() {
    // Start, so that Enter or Space starts a run; but an empty folder field
    // (nothing remembered yet, as at the first start, or a settings file
    // that could not be read) is where the user must type first: a run
    // would only say that no folder is given.
    ::SetFocus(::GetWindowTextLengthW(Edit1) == 0 ? Edit1 : Start);
}

void TForm1::StartClick() {
    // A run is never re-entered: the messages handed over during the scan
    // may press Start again, type into the fields or ask to close.
    if (running_ || saving_) return;
    running_ = true;
    ::SendMessageW(Edit1, EM_SETREADONLY, TRUE, 0);
    ::SendMessageW(Memo1, EM_SETREADONLY, TRUE, 0);
    handOver_.Reset();
    RunOutcome outcome;
    const auto failure = DispatchFailure([&] {
        const ShutdownHold hold(hwnd_, window::kRunShutdownReason);
        outcome = RunUpdate(*this);
    });
    ShowNewFolders();
    ::SendMessageW(Edit1, EM_SETREADONLY, FALSE, 0);
    ::SendMessageW(Memo1, EM_SETREADONLY, FALSE, 0);
    running_ = false;
    // The status first, so that it is read out while the boxes follow.
    const window::RunReport report = window::ReportRun(failure, outcome, reports_, window::Desktop::Windows);
    SetStatus(report.status, failure.has_value());
    if (report.failureBox) ShowBox(BoxOwner(), *report.failureBox, MB_OK | MB_ICONERROR);
    for (const std::u16string& notice : report.notices) ShowBox(BoxOwner(), notice, MB_OK | MB_ICONWARNING);
    if (closeRequested_) {
        closeRequested_ = false;
        ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
}

void TForm1::Button1Click() {
    if (const auto failure = platform::OpenAddress(std::u16string(window::kHomePage)))
        ShowBox(BoxOwner(), window::OpenFailedText(window::kHomePage, window::OpenReason(*failure)),
                MB_OK | MB_ICONWARNING);
}

void TForm1::Button2Click() { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool TForm1::FormClose() {
    saving_ = true;
    const auto failure = DispatchFailure([this] {
        const ShutdownHold hold(hwnd_, window::kCloseShutdownReason);
        remembered_.SaveIfChanged(*this);
    });
    saving_ = false;
    if (!failure) return true;
    // One box: the failure, what it means, and the way out for a working
    // folder that cannot be written at all. No, which loses nothing, is the
    // default.
    return ShowBox(BoxOwner(), window::CloseWithoutSavingQuestion(*failure),
                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void TForm1::SetStatus(const std::u16string& status, bool failed) {
    ::SetWindowTextW(StatusText, W(status));
    status_text::Announce(StatusText, status, failed);
}

HWND TForm1::BoxOwner() const { return ::IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }

void TForm1::ShowFailure(const Failure& failure) {
    ShowBox(BoxOwner(), window::FailureBoxText(failure, window::Desktop::Windows), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_GETMINMAXINFO) {
        // The outer size is held by the limits alone, on the ordinary
        // resizable frame; the first request comes before the window is
        // even created (the described size then).
        const window::FormDescription& form = window::MainForm();
        const SIZE size = self ? self->HeldSize() : SIZE{form.outerWidth, form.outerHeight};
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = info->ptMaxTrackSize = info->ptMaxSize = {size.cx, size.cy};
        return 0;
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                const int id = LOWORD(wParam);
                for (const auto& [control, click] : onClick_) {
                    if (control != id) continue;
                    if (auto failure = DispatchFailure(click)) ShowFailure(*failure);
                    return 0;
                }
            }
            // The status told of the folder that the field held: edited,
            // the field holds another.
            if (HIWORD(wParam) == EN_CHANGE && reinterpret_cast<HWND>(lParam) == Edit1 && Edit1 && !running_)
                ::SetWindowTextW(StatusText, L"");
            break;
        case DM_GETDEFID: {
            // Enter clicks the push button that has the focus, and Start
            // from anywhere else (the folder field, the check box), as the
            // default button of any Windows dialog. The list takes Enter
            // itself, as a new line.
            const HWND focus = ::GetFocus();
            for (const HWND button : {Button1, Button2})
                if (focus == button) return MAKELRESULT(::GetDlgCtrlID(button), DC_HASDEFID);
            return MAKELRESULT(::GetDlgCtrlID(Start), DC_HASDEFID);
        }
        case WM_NEXTDLGCTL: {
            // How the dialog keys move the focus where they do not do it
            // themselves: a label's access key focuses the label and then
            // the control after it, the field it names. A field's text is
            // selected, as when it is reached by Tab.
            const HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                               : ::GetNextDlgTabItem(hwnd_, ::GetFocus(), wParam != 0);
            if (target && ::IsChild(hwnd_, target)) {
                if (!LOWORD(lParam) && (::SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
                    ::SendMessageW(target, EM_SETSEL, 0, -1);
                ::SetFocus(target);
            }
            return 0;
        }
        case kAccessKey:
            return wParam > u' ' && wParam <= 0xFFFF && AccessKey(static_cast<char16_t>(wParam));
        case WM_SYSCHAR:
            if ((HIWORD(lParam) & KF_ALTDOWN) && wParam > u' ' && wParam <= 0xFFFF &&
                AccessKey(static_cast<char16_t>(wParam)))
                return 0;
            break;
        case kFocusMoved:
            ShowDefaultButton(reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_DPICHANGED:
            // Moved to a display of another DPI (or its scale changed): laid
            // out again for it, where the system suggests.
            LayOut(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Where the focus goes back to on the next activation.
                if (const HWND focus = ::GetFocus(); focus && ::IsChild(hwnd_, focus)) lastFocus_ = focus;
            } else if (!activated_) {
                // Only the first activation moves the focus.
                activated_ = true;
                FormActivate();
            } else {
                ::SetFocus(lastFocus_ ? lastFocus_ : Start);
            }
            return 0;
        case WM_CLOSE:
            if (running_) {
                closeRequested_ = true;  // closes when the run has ended
            } else if (saving_) {
                // Closing already: the settings file is being saved.
            } else if (FormClose()) {
                ::DestroyWindow(hwnd_);
            }
            return 0;
        case WM_DROPFILES: {
            // A dropped folder, or the folder of a dropped file, fills the
            // folder field; nothing runs.
            const auto drop = reinterpret_cast<HDROP>(wParam);
            if (const auto folder = window::DroppedFolder(DroppedItems(drop), running_ || saving_)) SetText(*folder);
            ::DragFinish(drop);
            return 0;
        }
        case WM_QUERYENDSESSION:
            // Asked while the messages are handed on during a run or a
            // save: not now (the reason is with Windows, ShutdownHold).
            if (running_ || saving_) return FALSE;
            break;
        case WM_ENDSESSION:
            // Windows shuts down or logs off: the program ends without
            // its close handler.
            if (wParam && quitWhenDestroyed_) ::PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            status_text::Detach(StatusText);
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            if (quitWhenDestroyed_) ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

// --------------------------------------------------------------- run host

std::u16string TForm1::FolderText() { return WindowText(Edit1); }

void TForm1::ClearNewFolders() {
    pendingFolders_.clear();
    ::SetWindowTextW(Memo1, L"");
}

void TForm1::AddNewFolder(const std::u16string& name) {
    // Kept until the run counts the lines: the list is filled in one change,
    // which screen readers are told of once (a line at a time, a run of
    // hundreds of issues would send them an event for each line).
    pendingFolders_.push_back(name);
}

void TForm1::ShowNewFolders() {
    if (pendingFolders_.empty()) return;
    // A new line after the last one, unless the last one is empty.
    const auto lastLine = ::SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastStart = ::SendMessageW(Memo1, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    bool lineEnds = ::SendMessageW(Memo1, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0;
    std::u16string lines;
    for (const std::u16string& name : pendingFolders_) {
        lines += (lineEnds ? u"" : u"\r\n") + name;
        lineEnds = false;
    }
    pendingFolders_.clear();
    const int end = ::GetWindowTextLengthW(Memo1);
    ::SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(lines)));
    ::SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

long long TForm1::CountNewFolders() {
    ShowNewFolders();
    // Every line, except a last one that is empty.
    long long count = ::SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0);
    const auto lastStart = ::SendMessageW(Memo1, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
    if (::SendMessageW(Memo1, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0) --count;
    return count;
}

bool TForm1::LaunchCompiler() { return ::SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TForm1::ProcessMessages() {
    if (!handOver_.Due()) return;
    HandPending();
    handOver_.HandedOver();
}

void TForm1::HandPending() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that owns it
            break;
        }
        if (hwnd_ && DialogMessage(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// ------------------------------------------------------------ folder field

std::u16string TForm1::Text() const { return WindowText(Edit1); }

void TForm1::SetText(const std::u16string& text) { ::SetWindowTextW(Edit1, W(text)); }

}  // namespace deriveriz
