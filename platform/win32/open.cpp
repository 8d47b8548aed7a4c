// The Windows platform layer's opening of documents and web addresses: the
// shell starts the program associated with them.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>

#include "files.h"

namespace deriveriz::platform {

using win32::W;

namespace {

// Hands a path or address to the shell (ShellExecuteExW), which starts the
// program associated with it from its own registered place (never a
// program found by a bare name in the working folder). Some shell handlers
// need COM on the calling thread, as the shell's documentation asks. The
// shell shows no box of its own (SEE_MASK_FLAG_NO_UI): the reason comes
// back to be told in the face's own words. The call returns once the
// program is started (SEE_MASK_NOASYNC), so that deriveriz-cli may end
// right after it. The reason is the documented last error (or, where the
// shell leaves none, its SE_ERR_ result), with `what` in place of the
// text's %1; where the shell's result says that no program is associated
// with the document, that is the reason, whatever the last error (wine
// then tries the document as a program and leaves "bad EXE format").
std::optional<OpenFailure> ShellOpen(const std::u16string& what) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = W(what);
    info.nShow = SW_SHOWNORMAL;
    ::SetLastError(ERROR_SUCCESS);
    const bool opened = win32::SystemCalls().shellExecuteEx(&info) != FALSE;
    DWORD code = opened ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (opened) return std::nullopt;
    const INT_PTR result = reinterpret_cast<INT_PTR>(info.hInstApp);
    if (result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE) code = ERROR_NO_ASSOCIATION;
    if (code == ERROR_SUCCESS) {
        switch (result) {
        case SE_ERR_ACCESSDENIED: code = ERROR_ACCESS_DENIED; break;
        case SE_ERR_FNF: code = ERROR_FILE_NOT_FOUND; break;
        case SE_ERR_PNF: code = ERROR_PATH_NOT_FOUND; break;
        case SE_ERR_OOM: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case SE_ERR_SHARE: code = ERROR_SHARING_VIOLATION; break;
        case SE_ERR_DLLNOTFOUND: code = ERROR_DLL_NOT_FOUND; break;
        case SE_ERR_DDEBUSY: case SE_ERR_DDEFAIL: case SE_ERR_DDETIMEOUT: code = ERROR_DDE_FAIL; break;
        default: code = ERROR_INVALID_FUNCTION; break;
        }
    }
    OpenFailure failure;
    failure.code = static_cast<int>(code);
    failure.text = win32::ErrorTextAbout(code, what);
    return failure;
}

}  // namespace

std::optional<OpenFailure> OpenDocument(const std::u16string& path) { return ShellOpen(FullPath(path)); }

std::optional<OpenFailure> OpenAddress(const std::u16string& address) { return ShellOpen(address); }

}  // namespace deriveriz::platform
