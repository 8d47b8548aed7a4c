#include "form1.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "dropped_folder.h"
#include "error.h"
#include "messages.h"
#include "platform.h"
#include "utf.h"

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

// A message box captioned with the application title, with an OK button
// and the icon of `type`; shown by the test hook when one is set.
void ShowBox(HWND owner, const std::u16string& text, UINT type) {
    std::wstring program(32768, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    const std::u16string caption = window::ApplicationTitle(std::u16string(program.begin(), program.end()));
    type |= MB_OK;
    if (Runner()) {
        Runner()(owner, text, caption, type);
    } else {
        ::MessageBoxW(owner, W(text), W(caption), type);
    }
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
            return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};  // one line, cut at its width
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
LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if ((message == WM_KEYDOWN && wParam == VK_ESCAPE) || (message == WM_CHAR && wParam == 0x1B)) return 0;
    LRESULT code = ::DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0)
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return code;
}

// A push button with the focus is the default one (Enter clicks it) and is
// drawn so, as in any Windows dialog.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS)
        ::SendMessageW(hwnd, BM_SETSTYLE, message == WM_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// A control hands what is dropped on it to the window, which decides.
LRESULT CALLBACK DropProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_DROPFILES) return ::SendMessageW(::GetParent(hwnd), message, wParam, lParam);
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

// What a drop from the file manager holds, item by item.
std::vector<window::DroppedItem> DroppedItems(HDROP drop) {
    std::vector<window::DroppedItem> items;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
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

    // Centred in the work area (the screen less the taskbar).
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + (work.right - work.left - form.outerWidth) / 2;
    const int top = work.top + (work.bottom - work.top - form.outerHeight) / 2;
    hwnd_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Wide(form.caption).c_str(), WS_OVERLAPPEDWINDOW,
                              left, top, form.outerWidth, form.outerHeight, nullptr, nullptr, instance, this);
    if (!hwnd_) throw std::runtime_error("the window could not be created");
    BuildControls();
    if (auto failure = Dispatch([this] { FormCreate(); })) ShowFailure(*failure);
}

TForm1::~TForm1() {
    if (hwnd_) {
        quitWhenDestroyed_ = false;
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
}

void TForm1::SetBoxRunner(BoxRunner runner) { Runner() = std::move(runner); }

HWND TForm1::CreateControl(const window::ControlDescription& control, int id) {
    const ControlClass kind = ClassOf(control);
    DWORD style = WS_CHILD | WS_VISIBLE | kind.style;
    if (control.tabOrder >= 0) style |= WS_TABSTOP;
    const HWND hwnd = ::CreateWindowExW(kind.exStyle, kind.name, Wide(control.caption).c_str(), style,
                                        control.bounds.left, control.bounds.top, control.bounds.width,
                                        control.bounds.height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) throw std::runtime_error("a control could not be created");
    ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return hwnd;
}

void TForm1::BuildControls() {
    const window::FormDescription& form = window::MainForm();
    // The character height, as a negative cell height: 11 pixels.
    font_ = ::CreateFontW(-form.fontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          Wide(form.fontName).c_str());
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    // Tab and Shift+Tab follow the order in which the controls were made:
    // those that take the focus come in their tab order, after the others.
    // A screen reader names a field by the label made just before it, so a
    // label that names a field comes right before that field.
    const auto namesAField = [&form](const window::ControlDescription& label) {
        return std::ranges::any_of(form.controls, [&](const auto& field) { return field.labelledBy == label.name; });
    };
    std::vector<const window::ControlDescription*> order;
    for (const auto& control : form.controls)
        if (!namesAField(control)) order.push_back(&control);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
    for (auto field = order.begin(); field != order.end(); ++field)
        if (const auto* label = form.Find((*field)->labelledBy)) field = order.insert(field, label) + 1;

    const std::pair<std::string_view, HWND*> members[] = {
        {"Label1", &Label1}, {"Label2", &Label2}, {"Label3", &Label3}, {"Edit1", &Edit1},     {"Memo1", &Memo1},
        {"CheckBox1", &CheckBox1}, {"Button1", &Button1}, {"Button2", &Button2}, {"Start", &Start},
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
        // A folder dropped from the file manager, wherever it lands.
        ::DragAcceptFiles(hwnd, TRUE);
        ::SetWindowSubclass(hwnd, &DropProc, 0, 0);
        ++id;
    }
    for (const auto& [name, member] : members)
        if (!*member) throw std::logic_error("the form description lacks " + std::string(name));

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

void TForm1::Show(int showCommand) {
    const int command = showCommand == SW_SHOWMAXIMIZED || showCommand == SW_SHOWMINNOACTIVE ? showCommand
                                                                                              : SW_SHOWNORMAL;
    ::ShowWindow(hwnd_, command);
    ::UpdateWindow(hwnd_);
}

bool TForm1::DialogMessage(MSG& message) { return ::IsDialogMessageW(hwnd_, &message) != 0; }

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() { remembered_.Load(*this); }

void TForm1::FormActivate() { ::SetFocus(Start); }

void TForm1::StartClick() {
    // A run is never re-entered: the messages handed over during the scan
    // may press Start again, type into the fields or ask to close.
    if (running_) return;
    running_ = true;
    ::SendMessageW(Edit1, EM_SETREADONLY, TRUE, 0);
    ::SendMessageW(Memo1, EM_SETREADONLY, TRUE, 0);
    handOver_.Reset();
    RunOutcome outcome;
    const auto failure = Dispatch([&] { outcome = RunUpdate(*this); });
    ::SendMessageW(Edit1, EM_SETREADONLY, FALSE, 0);
    ::SendMessageW(Memo1, EM_SETREADONLY, FALSE, 0);
    running_ = false;
    if (failure) ShowFailure(*failure);
    // Entries were added, but no new issue got its page.
    if (!failure && outcome.templateMissing)
        ShowBox(::IsWindowVisible(hwnd_) ? hwnd_ : nullptr, window::TemplateMissingText(*outcome.templateMissing),
                MB_ICONWARNING);
    if (closeRequested_) {
        closeRequested_ = false;
        ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
}

void TForm1::Button1Click() { platform::OpenAddress(std::u16string(window::kHomePage)); }

void TForm1::Button2Click() { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool TForm1::FormClose() {
    const auto failure = Dispatch([this] { remembered_.SaveIfChanged(*this); });
    if (failure) ShowFailure(*failure);
    return !failure;
}

void TForm1::ShowFailure(const std::u16string& message) {
    ShowBox(::IsWindowVisible(hwnd_) ? hwnd_ : nullptr, window::FailureText(message), MB_ICONERROR);
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETMINMAXINFO) {
        // The outer size is held by the limits alone, on the ordinary
        // resizable frame; this comes before the window is even created.
        const window::FormDescription& form = window::MainForm();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = info->ptMaxTrackSize = info->ptMaxSize = {form.outerWidth, form.outerHeight};
        return 0;
    }
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
                    if (auto failure = Dispatch(click)) ShowFailure(*failure);
                    return 0;
                }
            }
            break;
        case DM_GETDEFID: {
            // Enter clicks the push button that has the focus, and nothing
            // elsewhere.
            const HWND focus = ::GetFocus();
            for (const HWND button : {Start, Button1, Button2})
                if (focus == button) return MAKELRESULT(::GetDlgCtrlID(button), DC_HASDEFID);
            return 0;
        }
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
            } else if (FormClose()) {
                ::DestroyWindow(hwnd_);
            }
            return 0;
        case WM_DROPFILES: {
            // A dropped folder, or the folder of a dropped file, fills the
            // folder field; nothing runs.
            const auto drop = reinterpret_cast<HDROP>(wParam);
            if (const auto folder = window::DroppedFolder(DroppedItems(drop), running_)) SetText(*folder);
            ::DragFinish(drop);
            return 0;
        }
        case WM_ENDSESSION:
            // Windows shuts down or logs off: the program ends without
            // its close handler.
            if (wParam && quitWhenDestroyed_) ::PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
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

void TForm1::ClearNewFolders() { ::SetWindowTextW(Memo1, L""); }

void TForm1::AddNewFolder(const std::u16string& name) {
    // A new line after the last one, unless the last one is empty.
    const auto lastLine = ::SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastStart = ::SendMessageW(Memo1, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    const bool lastEmpty = ::SendMessageW(Memo1, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0;
    const std::u16string line = (lastEmpty ? u"" : u"\r\n") + name;
    const int end = ::GetWindowTextLengthW(Memo1);
    ::SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(line)));
    ::SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

long long TForm1::CountNewFolders() {
    // Every line, except a last one that is empty.
    long long count = ::SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0);
    const auto lastStart = ::SendMessageW(Memo1, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
    if (::SendMessageW(Memo1, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0) --count;
    return count;
}

bool TForm1::LaunchCompiler() { return ::SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TForm1::ProcessMessages() {
    if (!handOver_.Due()) return;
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
    handOver_.HandedOver();
}

// ------------------------------------------------------------ folder field

std::u16string TForm1::Text() const { return WindowText(Edit1); }

void TForm1::SetText(const std::u16string& text) { ::SetWindowTextW(Edit1, W(text)); }

}  // namespace deriveriz
