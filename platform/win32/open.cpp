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

// Hands a path or address to the shell, which starts the program associated
// with it from its own registered place (never a program found by a bare
// name in the working folder). Some shell handlers need COM on the calling
// thread, as the documentation of ShellExecuteW asks.
std::optional<std::u16string> ShellOpen(const std::u16string& what) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ::SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, nullptr, W(what), nullptr, nullptr, SW_SHOWNORMAL));
    DWORD code = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result > 32) return std::nullopt;
    // The old-style results, where the last error says nothing more.
    if (code == ERROR_SUCCESS) {
        switch (result) {
        case SE_ERR_NOASSOC: code = ERROR_NO_ASSOCIATION; break;
        case SE_ERR_ACCESSDENIED: code = ERROR_ACCESS_DENIED; break;
        case SE_ERR_FNF: code = ERROR_FILE_NOT_FOUND; break;
        case SE_ERR_PNF: code = ERROR_PATH_NOT_FOUND; break;
        case SE_ERR_OOM: case 0: code = ERROR_NOT_ENOUGH_MEMORY; break;
        default: code = ERROR_INVALID_FUNCTION; break;
        }
    }
    return ErrorText(static_cast<int>(code));
}

}  // namespace

std::optional<std::u16string> OpenDocument(const std::u16string& path) { return ShellOpen(FullPath(path)); }

std::optional<std::u16string> OpenAddress(const std::u16string& address) { return ShellOpen(address); }

}  // namespace deriveriz::platform
