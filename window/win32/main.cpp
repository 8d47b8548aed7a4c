// deriveriz.exe: the window of the tool, on the Win32 API.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "form1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    // COM on the window's thread, as the shell asks: the folder field's
    // completion and opening the project with its program both use it.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    MSG message{};
    {
        deriveriz::TForm1 form;
        form.Show(showCommand);
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (form.Handle() && form.DialogMessage(message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }  // the window and its completion go before COM does
    if (SUCCEEDED(com)) ::CoUninitialize();
    return static_cast<int>(message.wParam);
}
