// The status text as screen readers meet it: its accessible object, its
// live region and the UI Automation notification of every run's outcome.
#include "status_text.h"

#include <oleacc.h>
#include <uiautomationcore.h>
#include <commctrl.h>

#include <string>

#include "text_accessible.h"

namespace deriveriz::status_text {
namespace {

// The status text answers screen readers as a status bar (so that they
// read it as the window's status and on request) named by its text.
LRESULT CALLBACK StatusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT) {
        if (const LRESULT answer = text_accessible::Answer(hwnd, wParam, ROLE_SYSTEM_STATUSBAR, 0)) return answer;
    }
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// UI Automation's LiveSetting property ({C12BCD8E-2A8E-4950-8AE7-3625111D58EB})
// and its value Polite: a change is read out when the reader is idle.
constexpr GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr long kPolite = 1;
// The system's annotation service (CLSID_AccPropServices, IAccPropServices).
constexpr GUID kAccPropServicesClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

// Marks the status text as a live region for UI Automation clients
// (Narrator, NVDA through UIA) by an annotation of its standard object, so
// that EVENT_OBJECT_LIVEREGIONCHANGED has them read it; the annotation
// goes when the window does. Nothing where the system offers no
// annotations (COM not started on this thread, or not implemented).
void MarkLiveRegion(HWND hwnd, bool on) {
    IAccPropServices* services = nullptr;
    if (FAILED(::CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER, kAccPropServicesInterface,
                                  reinterpret_cast<void**>(&services))))
        return;
    if (on) {
        VARIANT value{};
        value.vt = VT_I4;
        value.lVal = kPolite;
        services->SetHwndProp(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty, value);
    } else {
        MSAAPROPID property = kLiveSettingProperty;
        services->ClearHwndProps(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &property, 1);
    }
    services->Release();
}

// UI Automation's notification, from the system's own uiautomationcore.dll
// (never one beside the program): the function that raises it and the one
// that gives a window's provider; nullptr where the system lacks them.
struct Automation {
    RaiseNotification raise = nullptr;
    HRESULT(WINAPI* hostProvider)(HWND, IRawElementProviderSimple**) = nullptr;
};

Automation& SystemAutomation() {
    static Automation automation = [] {
        Automation found;
        if (const HMODULE dll = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            const auto get = [dll](const char* name) { return reinterpret_cast<void (*)()>(::GetProcAddress(dll, name)); };
            found.raise = reinterpret_cast<RaiseNotification>(get("UiaRaiseNotificationEvent"));
            found.hostProvider =
                reinterpret_cast<HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**)>(get("UiaHostProviderFromHwnd"));
        }
        return found;
    }();
    return automation;
}

RaiseNotification& RaiseCall() {
    static RaiseNotification call = SystemAutomation().raise;
    return call;
}

// NotificationKind and NotificationProcessing of uiautomationcore.h.
constexpr int kActionCompleted = 2;
constexpr int kActionAborted = 3;
constexpr int kImportantMostRecent = 1;

// Raises the notification of a run's outcome from the status text, for
// UI Automation clients to speak whatever has the focus. Nothing where
// the system cannot.
void RaiseRunNotification(HWND status, const std::u16string& text, bool failed) {
    const RaiseNotification raise = RaiseCall();
    const auto hostProvider = SystemAutomation().hostProvider;
    if (!raise || !hostProvider) return;
    IRawElementProviderSimple* provider = nullptr;
    if (FAILED(hostProvider(status, &provider)) || !provider) return;
    BSTR display = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    BSTR activity = ::SysAllocString(L"deriveriz.run");
    if (display && activity)
        raise(provider, failed ? kActionAborted : kActionCompleted, kImportantMostRecent, display, activity);
    ::SysFreeString(display);
    ::SysFreeString(activity);
    provider->Release();
}

}  // namespace

void Attach(HWND status) {
    ::SetWindowSubclass(status, &StatusProc, 0, 0);
    MarkLiveRegion(status, true);
}

void Detach(HWND status) { MarkLiveRegion(status, false); }

void Announce(HWND status, const std::u16string& text, bool failed) {
    // Read out by screen readers, also when the text is what it was (a
    // second run that finds nothing new): a changed live region for those
    // that follow it, and UI Automation's notification, which Narrator and
    // the other readers of UI Automation speak wherever the focus is.
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, status, OBJID_CLIENT, CHILDID_SELF);
    ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, status, OBJID_CLIENT, CHILDID_SELF);
    RaiseRunNotification(status, text, failed);
}

void SetRaiseNotification(RaiseNotification call) { RaiseCall() = call ? call : SystemAutomation().raise; }

}  // namespace deriveriz::status_text
