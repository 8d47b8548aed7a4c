// The command line's face on Windows, through its Console and the table of
// file calls: what Windows refuses is told on standard error, where a
// script reading the new folders from standard output never takes it for
// one more folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "support.h"
#include "utf.h"
#include "win32_calls.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

using cli::Stream;

// Keeps every write with its stream, in the order they came.
class RecordingConsole : public cli::Console {
public:
    void Write(Stream stream, std::u16string_view text) override { writes.emplace_back(stream, U8(text)); }
    void Flush(Stream) override {}

    std::string Text(Stream stream) const {
        std::string text;
        for (const auto& [to, what] : writes)
            if (to == stream) text += what;
        return text;
    }
    std::vector<std::string> Lines(Stream stream) const {
        std::vector<std::string> lines;
        const std::string text = Text(stream);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    std::vector<std::pair<Stream, std::string>> writes;
};

// Controlled Folder Access as the table of file calls gives it: a new file
// in a frame folder that is there answers "not found".
HANDLE WINAPI GuardedFrames(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model) {
    if ((access & GENERIC_WRITE) && std::wstring_view(path).find(L"\\frame\\") != std::wstring_view::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}

// Pages that Windows refused to write into their frame folders: the run
// succeeds, standard output holds the new folders and nothing else, and
// the warning that names the issues and the line that tells what to do
// about Controlled Folder Access go to standard error, after every folder.
TEST(Win32Cli, WhatWindowsRefusedIsToldOnStandardErrorOnly) {
    TempDir dir;
    const fs::path project = dir.path() / L"проект";
    fs::create_directories(project);
    WriteBytes(project / L"Table of Contents.hhc", StandardContents(18));
    for (int n = 1; n <= 20; ++n) MakeIssueFolder(project, n);
    WriteBytes(dir.path() / L"main.htm", "<html>page</html>");

    RecordingConsole console;
    int status = -1;
    {
        const ScopedCurrentFolder here(dir.path());
        platform::win32::SystemCalls().createFile = &GuardedFrames;
        const std::vector<std::u16string> args = {ToU16(project)};
        status = cli::Run(args, console);
        platform::win32::SystemCalls() = {};
    }
    EXPECT_EQ(status, 0) << console.Text(Stream::Err);
    EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(18, 2)));
    EXPECT_FALSE(fs::exists(project / L"rizad19" / L"rizad19" / L"frame" / L"main.htm"));

    std::vector<std::string> out = console.Lines(Stream::Out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"rizad19", "rizad20"})) << console.Text(Stream::Out);

    const std::vector<std::string> err = console.Lines(Stream::Err);
    ASSERT_EQ(err.size(), 2u) << console.Text(Stream::Err);
    EXPECT_TRUE(err[0].starts_with("deriveriz-cli: warning: ")) << err[0];
    EXPECT_NE(err[0].find("rizad19, rizad20"), std::string::npos) << err[0];
    EXPECT_TRUE(err[1].starts_with("deriveriz-cli: ")) << err[1];
    EXPECT_NE(err[1].find("Controlled folder access"), std::string::npos) << err[1];
    EXPECT_NE(err[1].find("deriveriz-cli.exe"), std::string::npos) << err[1];

    // In one log of both streams the folders come first.
    const auto firstErr = std::find_if(console.writes.begin(), console.writes.end(),
                                       [](const auto& write) { return write.first == Stream::Err; });
    EXPECT_TRUE(std::none_of(firstErr, console.writes.end(),
                             [](const auto& write) { return write.first == Stream::Out; }));
}

}  // namespace
}  // namespace deriveriz::test
