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

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The arguments of the command line after the program's name, split as the
// C runtime splits them, with one difference. In cmd, in a batch file and
// from PowerShell, a folder typed as "C:\my project\" has its last "\"
// read as escaping the closing quote: the runtime makes it C:\my project"
// and, the quote still open, glues any further arguments onto it. No
// Windows name holds a '"', so an escaped quote at the end of an argument
// is taken as the '\' the user typed followed by the closing quote.
std::vector<std::u16string> Arguments(std::wstring_view line) {
    // The program's name: up to the first blank outside quotes. Each quote
    // opens or closes a quoted part wherever it stands, and no backslash
    // escapes anything here ("C:\My Tools\x.exe", C:\"My Tools"\x.exe).
    std::size_t i = 0;
    for (bool quoted = false; i < line.size() && (quoted || !IsBlank(line[i])); ++i)
        if (line[i] == L'"') quoted = !quoted;

    std::vector<std::u16string> args;
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) return args;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] != L'\\' && line[i] != L'"') {
                arg += static_cast<char16_t>(line[i++]);
                continue;
            }
            std::size_t backslashes = 0;
            for (; i < line.size() && line[i] == L'\\'; ++i) ++backslashes;
            if (i >= line.size() || line[i] != L'"') {
                arg.append(backslashes, u'\\');  // not before a quote: as typed
                continue;
            }
            arg.append(backslashes / 2, u'\\');
            ++i;  // past the quote
            if (backslashes % 2 == 1) {
                if (i >= line.size() || IsBlank(line[i])) {
                    arg += u'\\';  // "C:\my project\" typed: its '\', then the end of the argument
                    quoted = false;
                } else {
                    arg += u'"';
                }
            } else if (quoted && i < line.size() && line[i] == L'"') {
                arg += u'"';  // "" inside quotes
                ++i;
            } else {
                quoted = !quoted;
            }
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace

int wmain(int, wchar_t**) {
    const std::vector<std::u16string> args = Arguments(::GetCommandLineW());
    WindowsConsole console;
    return deriveriz::cli::Run(args, console, kHelpNote);
}
