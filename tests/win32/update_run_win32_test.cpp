// Whole update runs on Windows paths: backslashes, a project folder typed
// with a trailing "\" or lying at a drive root, a working folder at a drive
// root, case-insensitive issue folders and Cyrillic names.
#include <gtest/gtest.h>
#include <windows.h>

#include "support.h"
#include "update_run.h"
#include "utf.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

constexpr const char* kTemplate = "<html><body>шаблон</body></html>\r\n";

std::string RunIn(RecordingHost& host, const fs::path& work) {
    const ScopedCurrentFolder cwd(work);
    try {
        RunUpdate(host);
    } catch (const Error& e) {
        return U8(e.message());
    }
    return {};
}

std::vector<std::string> Utf8(const std::vector<std::u16string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) out.push_back(U8(name));
    return out;
}


TEST(Win32UpdateRun, ProjectFolderWithOrWithoutTrailingBackslash) {
    for (const std::u16string suffix : {u"", u"\\"}) {
        TempDir root;
        const fs::path project = root.path() / L"Проект";
        fs::create_directories(project);
        fs::create_directories(root.path() / L"work");
        WriteBytes(root.path() / L"work" / L"main.htm", kTemplate);
        WriteBytes(project / L"Table of Contents.hhc", StandardContents(20));
        for (int n : {1, 20, 21, 22}) MakeIssueFolder(project, n);
        // Folders copied from elsewhere keep their own case.
        fs::create_directories(project / L"RIZAD23" / L"Rizad23" / L"FRAME");
        fs::create_directories(project / L"images");
        fs::create_directories(project / L"Журнал");

        RecordingHost host(ToU16(project) + suffix);
        EXPECT_EQ(RunIn(host, root.path() / L"work"), "");
        std::vector<std::string> found = Utf8(host.newFolders);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"rizad21", "rizad22", "rizad23", "журнал"}));
        EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(20, 4)));
        for (int n : {21, 22, 23, 24}) {
            const std::wstring name = L"rizad" + std::to_wstring(n);
            const fs::path page = project / name / name / L"frame" / L"main.htm";
            EXPECT_EQ(fs::exists(page) ? ReadBytes(page) : "(none)", n == 24 ? "(none)" : kTemplate) << n;
        }
    }
}

TEST(Win32UpdateRun, FailureNamesTheFullPathWithBackslashes) {
    TempDir root;
    RecordingHost host(u"missing\\..\\nowhere");
    const std::string message = RunIn(host, root.path());
    EXPECT_EQ(message, "Cannot open file \"" + U8(root.u16()) + "\\nowhere\\Table of Contents.hhc\". " +
                           U8(platform::ErrorText(ERROR_PATH_NOT_FOUND)));
    EXPECT_TRUE(host.newFolders.empty());
}

// The working folder at a drive root: the system reports it with its "\",
// and the template page's path is built with a doubled separator, which
// the file system accepts.
TEST(Win32UpdateRun, WorkingFolderAtADriveRoot) {
    TempDir root;
    const fs::path project = root.path() / L"project";
    fs::create_directories(project);
    WriteBytes(project / L"Table of Contents.hhc", StandardContents(9));
    MakeIssueFolder(project, 10);
    const fs::path drive = L"C:\\";
    ASSERT_FALSE(fs::exists(drive / L"main.htm")) << "C:\\main.htm is in the way";
    WriteBytes(drive / L"main.htm", kTemplate);
    RecordingHost host(ToU16(project));
    std::string message;
    {
        const ScopedCurrentFolder cwd(drive);
        EXPECT_EQ(platform::CurrentFolder(), u"C:\\");
        message = RunIn(host, drive);
    }
    fs::remove(drive / L"main.htm");
    EXPECT_EQ(message, "");
    EXPECT_EQ(Utf8(host.newFolders), (std::vector<std::string>{"rizad10"}));
    EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(9, 1)));
    EXPECT_EQ(ReadBytes(project / L"rizad10" / L"rizad10" / L"frame" / L"main.htm"), kTemplate);
}

}  // namespace
}  // namespace deriveriz::test
