// deriveriz-cli.exe: a console program with UTF-16 arguments. Text goes to
// a console through WriteConsoleW; redirected to a file or a pipe, it is
// written as UTF-8.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli.h"
#include "utf.h"

namespace {

using deriveriz::cli::Stream;

class WindowsConsole : public deriveriz::cli::Console {
public:
    void Write(Stream stream, std::u16string_view text) override {
        const HANDLE handle = ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty()) return;
        DWORD mode = 0;
        if (::GetConsoleMode(handle, &mode)) {
            while (!text.empty()) {
                const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
                DWORD written = 0;
                if (!::WriteConsoleW(handle, text.data(), piece, &written, nullptr) || written == 0) return;
                text.remove_prefix(written);
            }
            return;
        }
        const std::string bytes = deriveriz::U8(text);
        std::string_view rest = bytes;
        while (!rest.empty()) {
            DWORD written = 0;
            if (!::WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0)
                return;
            rest.remove_prefix(written);
        }
    }
    // Nothing is held back: every Write goes straight to the system.
    void Flush(Stream) override {}
};

constexpr std::u16string_view kHelpNote =
    u"\n"
    u"Output goes to the console as Unicode text; redirected to a file or a pipe it\n"
    u"is written as UTF-8.\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view arg = argv[i];
        args.emplace_back(arg.begin(), arg.end());
    }
    WindowsConsole console;
    return deriveriz::cli::Run(args, console, kHelpNote);
}
