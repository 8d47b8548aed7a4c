// The text of a box too tall for its screen, drawn by DrawTextW as the
// box's own static text is (a read-only edit control, which shapes its
// text otherwise, fails inside wine's box).
#include "box_text.h"

#include <oleacc.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "text_accessible.h"

namespace deriveriz::box_text {
namespace {

constexpr wchar_t kClassName[] = L"deriveriz.BoxText";
// Lines broken at the words, and inside a word wider than the text; "&"
// shown as it is; tabs expanded.
constexpr UINT kDrawing = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;

struct State {
    std::wstring text;
    HFONT font = nullptr;
    int height = 0;  // of the whole text at the control's width
    int line = 1;    // the font's line height
    int top = 0;     // the text's row at the control's top
    int inset = 1;   // between the text and the sides (and the focus rectangle)
    bool owned = false;  // by the window, once it is made
    bool measuring = false, again = false;
};

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

int ClientHeight(HWND hwnd) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    return client.bottom;
}

// The text's height and the font's line at the control's present width,
// and the scroll bar to match; again where the scroll bar changed the
// width (each change brings WM_SIZE while the bar is set).
void Measure(HWND hwnd, State& state) {
    if (state.measuring) {
        state.again = true;
        return;
    }
    state.measuring = true;
    for (int round = 0; round < 4; ++round) {
        state.again = false;
        RECT client{};
        ::GetClientRect(hwnd, &client);
        if (const HDC dc = ::GetDC(hwnd)) {
            const HGDIOBJ old = ::SelectObject(dc, state.font);
            TEXTMETRICW metrics{};
            if (::GetTextMetricsW(dc, &metrics) && metrics.tmHeight > 0) {
                state.line = metrics.tmHeight;
                state.inset = std::max(1, static_cast<int>(metrics.tmAveCharWidth) / 2);
            }
            RECT rect{0, 0, std::max(1L, client.right - 2 * state.inset), 0};
            ::DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &rect, kDrawing | DT_CALCRECT);
            state.height = static_cast<int>(rect.bottom);
            ::SelectObject(dc, old);
            ::ReleaseDC(hwnd, dc);
        }
        state.top = std::clamp(state.top, 0, std::max(0, state.height - static_cast<int>(client.bottom)));
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        info.nMin = 0;
        info.nMax = std::max(0, state.height - 1);
        info.nPage = static_cast<UINT>(std::max(0L, client.bottom));
        info.nPos = state.top;
        ::SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
        if (!state.again) break;
    }
    state.measuring = false;
}

// The text moved so that row `top` is at the control's top, held to the
// text.
void ScrollTo(HWND hwnd, State& state, long long top) {
    const int last = std::max(0, state.height - ClientHeight(hwnd));
    const int clamped = static_cast<int>(std::clamp<long long>(top, 0, last));
    if (clamped == state.top) return;
    state.top = clamped;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    info.nPos = clamped;
    ::SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
    ::InvalidateRect(hwnd, nullptr, TRUE);
}

// Where a scroll bar request leads.
long long Target(HWND hwnd, const State& state, WORD request) {
    const int page = std::max(state.line, ClientHeight(hwnd) - state.line);
    switch (request) {
        case SB_LINEUP:
            return static_cast<long long>(state.top) - state.line;
        case SB_LINEDOWN:
            return static_cast<long long>(state.top) + state.line;
        case SB_PAGEUP:
            return static_cast<long long>(state.top) - page;
        case SB_PAGEDOWN:
            return static_cast<long long>(state.top) + page;
        case SB_TOP:
            return 0;
        case SB_BOTTOM:
            return LLONG_MAX;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            // The thumb's 32-bit place (the message's own is 16 bits).
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_TRACKPOS;
            if (::GetScrollInfo(hwnd, SB_VERT, &info)) return info.nTrackPos;
            return state.top;
        }
        default:
            return state.top;
    }
}

// The text from row `top` on, in the colours the box gives its own text,
// with the focus rectangle when the control has the focus and the
// keyboard cues are shown.
void Paint(HWND hwnd, const State& state, HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    auto brush = reinterpret_cast<HBRUSH>(
        ::SendMessageW(::GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!brush) brush = ::GetSysColorBrush(COLOR_3DFACE);
    ::FillRect(dc, &client, brush);
    const int mode = ::SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ old = ::SelectObject(dc, state.font);
    RECT rect{state.inset, -state.top, client.right - state.inset, state.height - state.top};
    ::DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &rect, kDrawing);
    ::SelectObject(dc, old);
    ::SetBkMode(dc, mode);
    const auto cues = static_cast<UINT>(::SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0));
    if (::GetFocus() == hwnd && !(cues & UISF_HIDEFOCUS)) ::DrawFocusRect(dc, &client);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    State* state = StateOf(hwnd);
    if (!state) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (state->owned) delete state;
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SIZE:
            Measure(hwnd, *state);  // drawn again whole: CS_HREDRAW | CS_VREDRAW
            return 0;
        case WM_ERASEBKGND:
            return 1;  // painted whole in WM_PAINT
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            if (const HDC dc = ::BeginPaint(hwnd, &paint)) {
                Paint(hwnd, *state, dc);
                ::EndPaint(hwnd, &paint);
            }
            return 0;
        }
        case WM_PRINTCLIENT:
            Paint(hwnd, *state, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(state->font);
        case WM_SETFONT:
            // The box's font at a new DPI, where the system scales the box
            // on a display of another.
            if (wParam) {
                state->font = reinterpret_cast<HFONT>(wParam);
                Measure(hwnd, *state);
                if (LOWORD(lParam)) ::InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_UPDATEUISTATE:
            ::InvalidateRect(hwnd, nullptr, TRUE);
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_GETDLGCODE:
            // The arrow keys scroll; Tab, Enter and Escape are the box's.
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN:
            ::SetFocus(hwnd);
            return 0;
        case WM_KEYDOWN: {
            WORD request = 0xFFFF;
            switch (wParam) {
                case VK_UP: request = SB_LINEUP; break;
                case VK_DOWN: request = SB_LINEDOWN; break;
                case VK_PRIOR: request = SB_PAGEUP; break;
                case VK_NEXT: request = SB_PAGEDOWN; break;
                case VK_HOME: request = SB_TOP; break;
                case VK_END: request = SB_BOTTOM; break;
                default: break;
            }
            if (request == 0xFFFF) return ::DefWindowProcW(hwnd, message, wParam, lParam);
            ScrollTo(hwnd, *state, Target(hwnd, *state, request));
            return 0;
        }
        case WM_VSCROLL:
            ScrollTo(hwnd, *state, Target(hwnd, *state, LOWORD(wParam)));
            return 0;
        case WM_MOUSEWHEEL: {
            UINT lines = 3;
            ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam);
            const long long rows = lines == WHEEL_PAGESCROLL
                                       ? static_cast<long long>(ClientHeight(hwnd)) * notches / WHEEL_DELTA
                                       : static_cast<long long>(state->line) * lines * notches / WHEEL_DELTA;
            ScrollTo(hwnd, *state, state->top - rows);
            return 0;
        }
        case WM_GETOBJECT:
            if (static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT) {
                if (const LRESULT answer =
                        text_accessible::Answer(hwnd, wParam, ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY))
                    return answer;
            }
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

bool Registered() {
    static const bool registered = [] {
        WNDCLASSEXW kind{};
        kind.cbSize = sizeof kind;
        kind.style = CS_HREDRAW | CS_VREDRAW;  // its lines break at its width
        kind.lpfnWndProc = &Proc;
        kind.hInstance = ::GetModuleHandleW(nullptr);
        kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        kind.lpszClassName = kClassName;
        return ::RegisterClassExW(&kind) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

HWND Create(HWND box, const RECT& place, const std::wstring& text, HFONT font) {
    if (!Registered()) return nullptr;
    auto state = std::make_unique<State>();
    state->text = text;
    state->font = font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // The whole text is its window text too, for what reads a control by
    // it.
    const HWND hwnd = ::CreateWindowExW(0, kClassName, text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL,
                                        place.left, place.top, std::max(1L, place.right - place.left),
                                        std::max(1L, place.bottom - place.top), box, nullptr,
                                        ::GetModuleHandleW(nullptr), state.get());
    if (!hwnd) return nullptr;
    // The window's now, freed when it goes.
    state.release()->owned = true;
    Measure(hwnd, *StateOf(hwnd));
    return hwnd;
}

}  // namespace deriveriz::box_text
