// Whole update runs on Windows paths: backslashes, a project folder typed
// with a trailing "\" or lying at a drive root, a working folder at a drive
// root, case-insensitive issue folders and Cyrillic names.
#include <gtest/gtest.h>

#include <optional>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support.h"
#include "update_run.h"
#include "utf.h"
#include "win32_calls.h"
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

bool IsFolderLink(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes `link` a link to the folder `target` (relative to the link's
// folder, with "\"), as far as this system lets the user: a directory
// symbolic link, else a junction. Wine makes neither, but shows a link of
// the Unix side as a folder with the reparse-point attribute, and can start
// a Unix program to make one. Returns how the link was made; empty when no
// way worked.
std::string MakeFolderLink(const fs::path& link, const std::wstring& target) {
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        IsFolderLink(link))
        return "directory symbolic link";

    if (::CreateDirectoryW(link.c_str(), nullptr)) {
        const std::wstring substitute = L"\\??\\" + fs::absolute(link.parent_path() / target).lexically_normal().wstring();
        const std::size_t names = (substitute.size() + 1) * 2 * sizeof(wchar_t);
        // REPARSE_DATA_BUFFER with its MountPointReparseBuffer: the
        // substitute name, then an empty print name.
        std::vector<char> buffer(8 + 8 + names);
        const auto put16 = [&](std::size_t at, std::size_t value) {
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(buffer.data() + at, &v, 2);
        };
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(buffer.data(), &tag, 4);
        put16(4, buffer.size() - 8);
        put16(8, 0);
        put16(10, substitute.size() * sizeof(wchar_t));
        put16(12, (substitute.size() + 1) * sizeof(wchar_t));
        put16(14, 0);
        std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
        const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD returned = 0;
        const bool made = folder != INVALID_HANDLE_VALUE &&
                          ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                            static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
        if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
        if (made && IsFolderLink(link)) return "junction";
        ::RemoveDirectoryW(link.c_str());
    }

    using UnixName = char*(__cdecl*)(const wchar_t*);
    using DosName = wchar_t*(__cdecl*)(const char*);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (!unixName || !dosName) return {};
    char* folder = unixName(link.parent_path().c_str());
    wchar_t* ln = dosName("/bin/ln");
    if (!folder || !ln) return {};
    std::wstring command = L"ln -s ";
    for (const wchar_t c : target) command += c == L'\\' ? L'/' : c;
    command += L" " + std::wstring(folder, folder + std::strlen(folder)) + L"/" + link.filename().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started =
        ::CreateProcessW(ln, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::HeapFree(::GetProcessHeap(), 0, folder);
    ::HeapFree(::GetProcessHeap(), 0, ln);
    if (!started) return {};
    // Wine reports no exit code of a Unix program: the link tells.
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    for (int i = 0; i < 100 && !IsFolderLink(link); ++i) ::Sleep(50);
    return IsFolderLink(link) ? "a link of wine's Unix side" : "";
}

// The frame folder, or the nested issue folder, a link to another issue of
// the same project: the page copy does not pass through it, and that
// issue's page keeps its bytes.
TEST(Win32UpdateRun, LinksInsideTheProjectAreNotFollowed) {
    const struct {
        const char* name;
        fs::path below;  // the link, inside the new issue 21
        std::wstring target;
    } cases[] = {
        {"the frame folder", fs::path(L"rizad21") / L"rizad21" / L"frame", L"..\\..\\rizad19\\rizad19\\frame"},
        {"the nested issue folder", fs::path(L"rizad21") / L"rizad21", L"..\\rizad19\\rizad19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path project = root.path() / L"project";
        fs::create_directories(project / c.below.parent_path());
        fs::create_directories(root.path() / L"work");
        WriteBytes(root.path() / L"work" / L"main.htm", kTemplate);
        WriteBytes(project / L"Table of Contents.hhc", StandardContents(20));
        for (int n : {19, 20}) MakeIssueFolder(project, n);
        if (c.below.filename() == L"frame") WriteBytes(project / c.below.parent_path() / L"index.htm", "issue 21");
        const fs::path page19 = project / L"rizad19" / L"rizad19" / L"frame" / L"main.htm";
        WriteBytes(page19, "issue 19's own page");
        const std::string how = MakeFolderLink(project / c.below, c.target);
        if (how.empty()) GTEST_SKIP() << "this system made neither a directory symbolic link nor a junction";
        SCOPED_TRACE(how);

        RecordingHost host(ToU16(project));
        EXPECT_EQ(RunIn(host, root.path() / L"work"), "");
        EXPECT_EQ(Utf8(host.newFolders), (std::vector<std::string>{"rizad21"}));
        EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(20, 1)));
        EXPECT_EQ(ReadBytes(page19), "issue 19's own page");
        EXPECT_TRUE(IsFolderLink(project / c.below));
    }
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
        WriteBytes(project / L"RIZAD23" / L"Rizad23" / L"Index.htm", "issue 23");
        fs::create_directories(project / L"images");

        RecordingHost host(ToU16(project) + suffix);
        EXPECT_EQ(RunIn(host, root.path() / L"work"), "");
        std::vector<std::string> found = Utf8(host.newFolders);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"rizad21", "rizad22", "rizad23"}));
        EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(20, 3)));
        for (int n : {21, 22, 23}) {
            const std::wstring name = L"rizad" + std::to_wstring(n);
            const fs::path page = project / name / name / L"frame" / L"main.htm";
            EXPECT_EQ(fs::exists(page) ? ReadBytes(page) : "(none)", kTemplate) << n;
        }
    }
}

// A folder that is no issue beside the next-but-one: refused with nothing
// written or copied; the names are those Windows lists, lower-cased as
// Windows does.
TEST(Win32UpdateRun, NewFoldersThatAreNotTheNextIssuesAreRefused) {
    TempDir root;
    const fs::path project = root.path() / L"Проект";
    fs::create_directories(project);
    fs::create_directories(root.path() / L"work");
    WriteBytes(root.path() / L"work" / L"main.htm", kTemplate);
    const std::string before = StandardContents(20);
    WriteBytes(project / L"Table of Contents.hhc", before);
    for (int n : {20, 22}) MakeIssueFolder(project, n);
    fs::create_directories(project / L"Новая Папка");
    RecordingHost host(ToU16(project));
    EXPECT_EQ(RunIn(host, root.path() / L"work"),
              "The new folders are not the next issues after issue 20: rizad21 is missing (\"rizad22\" was found): "
              "copy issue 21 into the project folder; \"Новая Папка\" is not an issue folder: move it out of the "
              "project folder");
    std::vector<std::string> found = Utf8(host.newFolders);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"rizad22", "новая папка"}));
    EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), before);
    EXPECT_FALSE(fs::exists(project / L"rizad22" / L"rizad22" / L"frame" / L"main.htm"));
    EXPECT_FALSE(fs::exists(project / L"rizad21"));
}

// A next issue whose start page the system would not let the run look for
// (access denied, a share or disk that answers nothing or went, a folder
// on the way that went between the listing and the look: path not found,
// at the first name or deeper, a cloud folder whose sync client is not
// running, a code of its own) is refused as not looked into, with the
// system's text and what to do; one the system says is not there (on the
// page or on the way), as incomplete.
TEST(Win32UpdateRun, AStartPageThatCannotBeLookedForIsToldAsSuch) {
    TempDir root;
    const fs::path project = root.path() / L"project";
    fs::create_directories(root.path() / L"work");
    WriteBytes(root.path() / L"work" / L"main.htm", kTemplate);
    const std::string before = StandardContents(20);
    const std::string head = "The new folders are not the next issues after issue 20: ";
    const auto unreadable = [&](DWORD code, const std::string& remedy) {
        return head + "rizad21\\rizad21\\index.htm could not be looked for (" +
               U8(platform::ErrorText(static_cast<int>(code))) + "): " + remedy + ", then run again";
    };
    const std::string rights = "make sure you may read \"rizad21\"";
    const std::string gone = "make sure the disk or network share that holds \"rizad21\" is there";
    const std::string cloud = "start the sync client of the cloud folder that holds \"rizad21\"";
    const std::string incomplete = head + "\"rizad21\" has no rizad21\\rizad21\\index.htm: copy issue 21 again whole";
    constexpr DWORD kCloudClientNotRunning = 362;  // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    struct Case {
        const wchar_t* refused;  // what the paths whose look fails contain (nullptr: the nested folder removed)
        DWORD error;
        std::string message;
    };
    const Case cases[] = {
        {L"\\rizad21\\rizad21\\index.htm", ERROR_ACCESS_DENIED, unreadable(ERROR_ACCESS_DENIED, rights)},
        {L"\\rizad21\\rizad21", ERROR_ACCESS_DENIED, unreadable(ERROR_ACCESS_DENIED, rights)},
        {L"\\rizad21\\rizad21\\index.htm", ERROR_NETNAME_DELETED, unreadable(ERROR_NETNAME_DELETED, gone)},
        {L"\\rizad21", ERROR_PATH_NOT_FOUND, unreadable(ERROR_PATH_NOT_FOUND, gone)},
        {L"\\rizad21\\rizad21", ERROR_PATH_NOT_FOUND, unreadable(ERROR_PATH_NOT_FOUND, gone)},
        {L"\\rizad21\\rizad21\\index.htm", ERROR_PATH_NOT_FOUND, unreadable(ERROR_PATH_NOT_FOUND, gone)},
        {L"\\rizad21", ERROR_BAD_NETPATH, unreadable(ERROR_BAD_NETPATH, gone)},
        {L"\\rizad21\\rizad21", ERROR_BAD_NET_NAME, unreadable(ERROR_BAD_NET_NAME, gone)},
        {L"\\rizad21\\rizad21\\index.htm", ERROR_NETWORK_UNREACHABLE, unreadable(ERROR_NETWORK_UNREACHABLE, gone)},
        {L"\\rizad21\\rizad21", kCloudClientNotRunning, unreadable(kCloudClientNotRunning, cloud)},
        {L"\\rizad21\\rizad21\\index.htm", ERROR_INVALID_FUNCTION,
         unreadable(ERROR_INVALID_FUNCTION, "the system refused it with error 1; make sure \"rizad21\" can be read")},
        {L"\\rizad21\\rizad21\\index.htm", ERROR_FILE_NOT_FOUND, incomplete},
        {L"\\rizad21\\rizad21", ERROR_FILE_NOT_FOUND, incomplete},
        // Not there for real: the page's look answers path not found, the
        // nested folder's file not found.
        {nullptr, 0, incomplete},
    };
    static const std::wstring* refused = nullptr;
    static DWORD error = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(FromWide(c.refused ? c.refused : L"(removed)")) + " " + std::to_string(c.error));
        fs::remove_all(project);
        fs::create_directories(project);
        WriteBytes(project / L"Table of Contents.hhc", before);
        MakeIssueFolder(project, 21);
        if (!c.refused) fs::remove_all(project / L"rizad21" / L"rizad21");
        const std::wstring end = c.refused ? c.refused : L"\\nothing refused\\";
        refused = &end;
        error = c.error;
        platform::win32::SystemCalls().getFileAttributes = [](LPCWSTR path) -> DWORD {
            if (std::wstring_view(path).find(*refused) != std::wstring_view::npos) {
                ::SetLastError(error);
                return INVALID_FILE_ATTRIBUTES;
            }
            return ::GetFileAttributesW(path);
        };
        RecordingHost host(ToU16(project));
        const std::string message = RunIn(host, root.path() / L"work");
        platform::win32::SystemCalls() = {};
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), before);
        EXPECT_FALSE(fs::exists(project / L"rizad21" / L"rizad21" / L"frame" / L"main.htm"));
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

// The working folder at a drive root: the system reports it with its "\\".
// With main.htm there the page path is built with a doubled separator,
// which the file system accepts; without it the notice names where it was
// looked for as the user would write it: C:\\main.htm, one separator.
TEST(Win32UpdateRun, WorkingFolderAtADriveRoot) {
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "main.htm at the root" : "no main.htm at the root");
        TempDir root;
        const fs::path project = root.path() / L"project";
        fs::create_directories(project);
        WriteBytes(project / L"Table of Contents.hhc", StandardContents(9));
        MakeIssueFolder(project, 10);
        const fs::path drive = L"C:\\";
        ASSERT_FALSE(fs::exists(drive / L"main.htm")) << "C:\\main.htm is in the way";
        if (page) WriteBytes(drive / L"main.htm", kTemplate);
        RecordingHost host(ToU16(project));
        RunOutcome outcome;
        std::optional<std::u16string> failure;
        {
            const ScopedCurrentFolder cwd(drive);
            EXPECT_EQ(platform::CurrentFolder(), u"C:\\");
            failure = Dispatch([&] { outcome = RunUpdate(host); });
        }
        if (page) fs::remove(drive / L"main.htm");
        EXPECT_FALSE(failure) << U8(*failure);
        EXPECT_EQ(Utf8(host.newFolders), (std::vector<std::string>{"rizad10"}));
        EXPECT_EQ(ReadBytes(project / L"Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(9, 1)));
        const fs::path copied = project / L"rizad10" / L"rizad10" / L"frame" / L"main.htm";
        if (page) {
            EXPECT_EQ(ReadBytes(copied), kTemplate);
            EXPECT_FALSE(outcome.templateMissing);
        } else {
            EXPECT_FALSE(fs::exists(copied));
            ASSERT_TRUE(outcome.templateMissing.has_value());
            EXPECT_EQ(U8(*outcome.templateMissing), "C:\\main.htm");
        }
        EXPECT_TRUE(outcome.pagesNotCopied.empty());
    }
}

}  // namespace
}  // namespace deriveriz::test
