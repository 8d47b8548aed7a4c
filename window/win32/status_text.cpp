// The status text as screen readers meet it: its accessible object, its
// live region and the UI Automation notification of every run's outcome.
#include "status_text.h"

#include <oleacc.h>
#include <uiautomationcore.h>
#include <commctrl.h>

#include <algorithm>
#include <string>

namespace deriveriz::status_text {
namespace {

// What screen readers are told about the status text: a status bar (so
// that they read it as the window's status and on request) named by its
// text as it stands. Everything else is the system's own object for it.
class StatusAccessible final : public IAccessible {
public:
    StatusAccessible(HWND hwnd, IAccessible* system) : hwnd_(hwnd), system_(system) {}

    // IUnknown: this object for IAccessible and what it derives from; the
    // system's object for anything else it offers (its window, identity).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        return system_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return system_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return system_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument) override {
        return system_->Invoke(id, iid, locale, flags, parameters, result, exception, argument);
    }

    // IAccessible: the role and the name are the status's own.
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!Self(child)) return system_->get_accRole(child, role);
        if (!role) return E_POINTER;
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_STATUSBAR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!Self(child)) return system_->get_accName(child, name);
        if (!name) return E_POINTER;
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
        const int length = ::GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(std::max(length, 0)));
        *name = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return system_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return system_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return system_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return system_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return system_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system_->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return system_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return system_->get_accKeyboardShortcut(child, keys);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return system_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return system_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return system_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return system_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return system_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system_->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return system_->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return system_->put_accValue(child, value);
    }

private:
    ~StatusAccessible() { system_->Release(); }
    static bool Self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

    HWND hwnd_;
    IAccessible* system_;
    LONG references_ = 1;
};

// The status text answers screen readers with StatusAccessible.
LRESULT CALLBACK StatusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT) {
        IAccessible* system = nullptr;
        if (SUCCEEDED(::CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&system)))) {
            auto* status = new StatusAccessible(hwnd, system);
            const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wParam, status);
            status->Release();
            return result;
        }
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
