// The Windows platform layer on the real Windows API (run under wine): path
// separators, the system's error texts, case-insensitive names, the ANSI code
// page, the safe save with ReplaceFileW, and the page copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "utf.h"
#include "support.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

using platform::FileStamp;

std::u16string Raw(DWORD code) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string out = text ? FromWide(text) : std::u16string();
    if (text) ::LocalFree(text);
    return out;
}

std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return U8(error.message());
    }
    return "(no failure)";
}

TEST(Win32Paths, UseBackslashesAndTheFullPathIsMadeLexically) {
    EXPECT_EQ(platform::PathSeparator(), u'\\');
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    const std::u16string cwd = platform::CurrentFolder();
    EXPECT_EQ(cwd, dir.u16());
    EXPECT_NE(cwd.back(), u'\\');
    EXPECT_EQ(cwd.find(u'/'), std::u16string::npos);
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"a\\.\\b\\..\\c.hhc", cwd + u"\\a\\c.hhc"},
        {u"a/b", cwd + u"\\a\\b"},
        {u"C:\\x\\..\\y\\.\\z", u"C:\\y\\z"},
        {u"C:\\", u"C:\\"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::FullPath(in), out) << U8(in);
}

TEST(Win32Paths, CurrentFolderAtADriveRootKeepsItsBackslash) {
    const ScopedCurrentFolder root(std::filesystem::path(L"C:\\"));
    EXPECT_EQ(platform::CurrentFolder(), u"C:\\");
}

TEST(Win32Paths, AWorkingFolderLongerThan260CharactersFailsClearly) {
    TempDir dir;
    const ScopedCurrentFolder back(dir.path());  // the test's own working folder again at the end
    std::wstring deep = dir.path().wstring();
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    if (!::SetCurrentDirectoryW((L"\\\\?\\" + deep).c_str()) && !::SetCurrentDirectoryW(deep.c_str()))
        GTEST_SKIP() << "the system keeps working folders below 260 characters";
    std::string message;
    try {
        const std::u16string folder = platform::CurrentFolder();
        message = "returned " + U8(folder);
    } catch (const Error& error) {
        message = U8(error.message());
    }
    EXPECT_NE(message.find("longer than 260 characters"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(60, 'd')), std::string::npos) << message;
}

TEST(Win32ErrorText, IsFormatMessageTrimmedOfBlanksAndFullStops) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND}) {
        const std::u16string raw = Raw(code);
        const std::u16string text = platform::ErrorText(static_cast<int>(code));
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_TRUE(raw.starts_with(text)) << code;
        EXPECT_GT(text.back(), u' ') << code;
        EXPECT_NE(text.back(), u'.') << code;
        for (char16_t rest : raw.substr(text.size())) EXPECT_TRUE(rest <= u' ' || rest == u'.') << code;
    }
    // The system's texts end in a line break (and mostly a full stop), in
    // the language of the system: Russian here, under LC_ALL=ru_RU.UTF-8.
    const std::u16string missing = platform::ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_LT(missing.size(), Raw(ERROR_FILE_NOT_FOUND).size());
    EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [](char16_t c) { return c >= u'А' && c <= u'я'; }))
        << U8(missing);
}

TEST(Win32Folders, ListingDeliversEveryEntryWithTheDirectoryBit) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / L"Rizad1");
    std::filesystem::create_directory(dir.path() / L"hidden");
    ::SetFileAttributesW((dir.path() / L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    WriteBytes(dir.path() / L"file.htm", "x");
    for (const std::u16string& folder : {dir.u16(), dir.u16() + u"\\"}) {
        std::vector<std::pair<std::u16string, bool>> seen;
        ASSERT_TRUE(platform::ListFolder(folder, [&](const platform::FolderEntry& entry) {
            seen.emplace_back(entry.name, entry.directory);
        }));
        std::sort(seen.begin(), seen.end());
        const std::vector<std::pair<std::u16string, bool>> expected = {
            {u".", true}, {u"..", true}, {u"Rizad1", true}, {u"file.htm", false}, {u"hidden", true}};
        EXPECT_EQ(seen, expected);
    }
    int visits = 0;
    EXPECT_FALSE(platform::ListFolder(dir.u16() + u"\\missing", [&](const platform::FolderEntry&) { ++visits; }));
    EXPECT_EQ(visits, 0);
}

TEST(Win32Text, LowerCaseByCodeUnitKeepsTheLength) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"RIZAD21", u"rizad21"}, {u"ЖУРНАЛ Ёж", u"журнал ёж"}, {u"Index.Files", u"index.files"}, {u"", u""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::LowerCase(in), out) << U8(in);
    const std::u16string pair = u"\U0001D400A";
    EXPECT_EQ(platform::LowerCase(pair).size(), pair.size());
}

// Under LC_ALL=ru_RU.UTF-8 wine's ANSI code page is 1251, that of the
// Russian systems the projects come from.
TEST(Win32Text, AnsiIsTheSystemsCodePage1251) {
    ASSERT_EQ(::GetACP(), 1251u) << "run with LC_ALL=ru_RU.UTF-8";
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string decoded = platform::AnsiToUtf16(all);
    ASSERT_EQ(decoded.size(), all.size());
    EXPECT_EQ(decoded[0xC0 - 1], u'А');
    EXPECT_EQ(decoded[0xFF - 1], u'я');
    EXPECT_EQ(decoded[0xB9 - 1], u'№');
    EXPECT_EQ(decoded[0x88 - 1], u'€');
    EXPECT_EQ(platform::Utf16ToAnsi(decoded), all);  // every byte comes back
    EXPECT_EQ(platform::Utf16ToAnsi(u"Журнал №5"), "\xC6\xF3\xF0\xED\xE0\xEB \xB9" "5");
    // Best fit where Windows has one, else '?'.
    EXPECT_EQ(platform::Utf16ToAnsi(u"\u00C0\u4E00"), "A?");
    std::string appended = "x";
    platform::AppendAnsi(appended, u"я");
    EXPECT_EQ(appended, "x\xFF");
    EXPECT_TRUE(platform::AnsiCanHold(u"Журнал №5"));
    EXPECT_FALSE(platform::AnsiCanHold(u"\u00C0"));
    EXPECT_FALSE(platform::AnsiCanHold(u"日本"));
}

// ------------------------------------------------------------------ reads

TEST(Win32Read, GivesTheBytesAndAStampThatTellsFilesApart) {
    TempDir dir;
    const auto file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, std::string(200000, 'a') + "end");
    FileStamp stamp;
    EXPECT_EQ(platform::ReadWholeFile(ToU16(file), &stamp), std::string(200000, 'a') + "end");
    EXPECT_EQ(stamp.size, 200003);
    EXPECT_NE(stamp.file, 0u);
    FileStamp again;
    platform::ReadWholeFile(ToU16(file), &again);
    EXPECT_EQ(stamp, again);
    WriteBytes(dir.path() / L"other", std::string(200000, 'a') + "end");
    FileStamp other;
    platform::ReadWholeFile(ToU16(dir.path() / L"other"), &other);
    EXPECT_NE(stamp, other);
}

TEST(Win32Read, FailuresNameTheFullPathAndTheReason) {
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    std::filesystem::create_directory(dir.path() / L"folder.hhc");
    WriteBytes(dir.path() / L"busy.hhc", "old");
    // Another program has the file open for writing.
    const HANDLE writer = ::CreateFileW((dir.path() / L"busy.hhc").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const std::string base = U8(dir.u16());
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"sub\\..\\missing.hhc", "Cannot open file \"" + base + "\\missing.hhc\". " +
                                      U8(platform::ErrorText(ERROR_FILE_NOT_FOUND))},
        {u"folder.hhc", "Cannot open file \"" + base + "\\folder.hhc\". It is not a regular file"},
        {u"busy.hhc", "Cannot open file \"" + base + "\\busy.hhc\". " +
                          U8(platform::ErrorText(ERROR_SHARING_VIOLATION))},
        {u"\\\\.\\NUL", "Cannot open file \"\\\\.\\NUL\". It is not a regular file"},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(Message([&] { platform::ReadWholeFile(path); }), message) << U8(path);
    ::CloseHandle(writer);
    EXPECT_EQ(platform::ReadWholeFile(u"busy.hhc"), "old");
    EXPECT_FALSE(platform::ReadPage(u"folder.hhc").has_value());
}

TEST(Win32Read, APipeIsRefusedWithoutWaiting) {
    const std::wstring name = L"\\\\.\\pipe\\deriveriz-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                           4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::string message = Message([&] { platform::ReadWholeFile(FromWide(name)); });
    ::CloseHandle(pipe);
    EXPECT_EQ(message, "Cannot open file \"" + U8(FromWide(name)) + "\". It is not a regular file");
}

// ------------------------------------------------------------------ saves

TEST(Win32Save, ReplacesTheFileKeepingItsAttributes) {
    TempDir dir;
    const auto file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old bytes, longer than the new ones");
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    platform::SafeSave(ToU16(file), "new");
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(::GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              DWORD{FILE_ATTRIBUTE_HIDDEN});
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::wstring>{L"Table of Contents.hhc"}));

    // A file that does not exist yet is created; a produced file may come in pieces.
    const auto fresh = dir.path() / L"deriveriz.ini";
    platform::SafeSave(ToU16(fresh), [](platform::ByteSink& sink) {
        sink.Write("C:\\");
        sink.Write(std::string(100000, 'p'));
        sink.Write("\r\n");
    });
    EXPECT_EQ(ReadBytes(fresh), "C:\\" + std::string(100000, 'p') + "\r\n");
}

TEST(Win32Save, ReadOnlyLockedOrFolderTargetGivesCannotCreateAndKeepsTheBytes) {
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    const std::string base = U8(dir.u16());
    WriteBytes(dir.path() / L"readonly.hhc", "old");
    ASSERT_TRUE(::SetFileAttributesW((dir.path() / L"readonly.hhc").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteBytes(dir.path() / L"locked.hhc", "old");
    // Another program has it open and lets no one write it.
    const HANDLE holder = ::CreateFileW((dir.path() / L"locked.hhc").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::filesystem::create_directory(dir.path() / L"folder.hhc");
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"readonly.hhc",
         "Cannot create file \"" + base + "\\readonly.hhc\". " + U8(platform::ErrorText(ERROR_ACCESS_DENIED))},
        {u"locked.hhc",
         "Cannot create file \"" + base + "\\locked.hhc\". " + U8(platform::ErrorText(ERROR_SHARING_VIOLATION))},
        {u"folder.hhc", "Cannot create file \"" + base + "\\folder.hhc\". It is not a regular file"},
        {u"missing\\x.hhc",
         "Cannot create file \"" + base + "\\missing\\x.hhc\". " + U8(platform::ErrorText(ERROR_PATH_NOT_FOUND))},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(Message([&] { platform::SafeSave(path, "new"); }), message) << U8(path);
    ::CloseHandle(holder);
    EXPECT_EQ(ReadBytes(dir.path() / L"readonly.hhc"), "old");
    EXPECT_EQ(ReadBytes(dir.path() / L"locked.hhc"), "old");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::wstring>{L"folder.hhc", L"locked.hhc", L"readonly.hhc"}));
}

TEST(Win32Save, AFailedWriteKeepsTheOldBytesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    EXPECT_EQ(Message([&] {
                  platform::SafeSave(ToU16(file), [](platform::ByteSink& sink) {
                      sink.Write("partial");
                      throw Error(u"Stream write error");
                  });
              }),
              "Stream write error");
    EXPECT_EQ(ReadBytes(file), "old");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::wstring>{L"Table of Contents.hhc"}));
}

TEST(Win32Save, AFileChangedAfterItWasReadIsLeftAlone) {
    struct Change {
        const char* name;
        std::function<void(const std::filesystem::path&)> apply;
    };
    const std::vector<Change> changes = {
        {"another save", [](const auto& file) { platform::SafeSave(ToU16(file), "theirs"); }},
        {"a touch",
         [](const auto& file) {
             const HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
             FILETIME later;
             ::GetFileTime(h, nullptr, nullptr, &later);
             later.dwHighDateTime += 1;
             ::SetFileTime(h, nullptr, nullptr, &later);
             ::CloseHandle(h);
         }},
        {"a replace by rename",
         [](const auto& file) {
             WriteBytes(file.parent_path() / L"other", "mine");  // same size as before
             ::MoveFileExW((file.parent_path() / L"other").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
         }},
        {"a removal", [](const auto& file) { ::DeleteFileW(file.c_str()); }},
    };
    for (const Change& change : changes) {
        TempDir dir;
        const auto file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "mine");
        FileStamp stamp;
        platform::ReadWholeFile(ToU16(file), &stamp);
        change.apply(file);
        const std::string before = std::filesystem::exists(file) ? ReadBytes(file) : "(none)";
        const std::string message = Message([&] { platform::SafeSave(ToU16(file), "run's bytes", &stamp); });
        EXPECT_EQ(message, "Cannot save file \"" + U8(ToU16(file)) +
                               "\": another program changed it after this run read it. Nothing was written; "
                               "run the update again.")
            << change.name;
        EXPECT_EQ(std::filesystem::exists(file) ? ReadBytes(file) : "(none)", before) << change.name;
        for (const auto& name : FolderNames(dir.path()))
            EXPECT_TRUE(name == L"Table of Contents.hhc" || name == L"other") << change.name;
    }
    TempDir dir;
    const auto file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "mine");
    FileStamp stamp;
    platform::ReadWholeFile(ToU16(file), &stamp);
    platform::SafeSave(ToU16(file), "run's bytes", &stamp);
    EXPECT_EQ(ReadBytes(file), "run's bytes");
}

TEST(Win32Save, RemovesOnlyItsOwnLeftoversThatNoOneHasOpen) {
    TempDir dir;
    const auto file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    const std::vector<std::wstring> kept = {
        L".Table of Contents.hhc.backup",  // a user's backup
        L".~deriveriz-abc12.tmp",          // five characters: not ours
        L".~deriveriz-abc1234.tmp",        // seven
        L".~deriveriz-abc_12.tmp",         // not a letter or digit
        L"~deriveriz-abc123.tmp",          // no dot in front
        L".~deriveriz-Busy12.tmp",         // ours, but a save has it open
    };
    for (const auto& name : kept) WriteBytes(dir.path() / name, "keep");
    WriteBytes(dir.path() / L".~deriveriz-aB3xY9.tmp", "leftover");
    std::filesystem::create_directory(dir.path() / L".~deriveriz-dir123.tmp");
    const HANDLE busy = ::CreateFileW((dir.path() / L".~deriveriz-Busy12.tmp").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    platform::SafeSave(ToU16(file), "new");
    ::CloseHandle(busy);
    std::vector<std::wstring> expected = kept;
    expected.push_back(L".~deriveriz-dir123.tmp");
    expected.push_back(L"Table of Contents.hhc");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dir.path()), expected);
    for (const auto& name : kept) EXPECT_EQ(ReadBytes(dir.path() / name), "keep");
}

// ------------------------------------------------------------- page copy

TEST(Win32PageCopy, CopiesIntoExistingFoldersWhateverTheirCase) {
    TempDir dir;
    WriteBytes(dir.path() / L"main.htm", "<html>page</html>");
    std::filesystem::create_directories(dir.path() / L"project" / L"rizad5" / L"RIZAD5" / L"frame");
    std::filesystem::create_directories(dir.path() / L"project" / L"rizad6" / L"rizad6");
    WriteBytes(dir.path() / L"project" / L"rizad5" / L"RIZAD5" / L"frame" / L"MAIN.HTM", "a longer old page");
    const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
    ASSERT_TRUE(page.has_value());
    const std::u16string project = ToU16(dir.path() / L"project");
    const std::vector<std::u16string> five = {u"Rizad5", u"Rizad5", u"frame", u"main.htm"};
    EXPECT_TRUE(platform::CopyPage(*page, project, five));
    EXPECT_EQ(ReadBytes(dir.path() / L"project" / L"rizad5" / L"rizad5" / L"frame" / L"main.htm"),
              "<html>page</html>");
    // No folder is created.
    const std::vector<std::u16string> six = {u"Rizad6", u"Rizad6", u"frame", u"main.htm"};
    EXPECT_FALSE(platform::CopyPage(*page, project, six));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / L"project" / L"rizad6" / L"rizad6" / L"frame"));
    // A trailing separator on the project folder is taken as it is.
    EXPECT_TRUE(platform::CopyPage(*page, project + u"\\", five));
    EXPECT_FALSE(platform::ReadPage(ToU16(dir.path() / L"none.htm")).has_value());
}

TEST(Win32PageCopy, ThePageCopiedOntoItselfStaysWhole) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / L"Rizad1" / L"Rizad1" / L"frame");
    const auto own = dir.path() / L"Rizad1" / L"Rizad1" / L"frame" / L"main.htm";
    WriteBytes(own, "<html>the only copy</html>");
    const auto page = platform::ReadPage(ToU16(own));
    ASSERT_TRUE(page.has_value());
    const std::vector<std::u16string> below = {u"rizad1", u"rizad1", u"FRAME", u"Main.htm"};
    EXPECT_TRUE(platform::CopyPage(*page, dir.u16(), below));
    EXPECT_EQ(ReadBytes(own), "<html>the only copy</html>");
}

TEST(Win32PageCopy, ALinkInTheLastPlaceIsReplacedNotWrittenThrough) {
    TempDir dir;
    WriteBytes(dir.path() / L"main.htm", "page");
    WriteBytes(dir.path() / L"victim.txt", "victim");
    std::filesystem::create_directories(dir.path() / L"frame");
    const auto link = dir.path() / L"frame" / L"main.htm";
    if (!::CreateSymbolicLinkW(link.c_str(), (dir.path() / L"victim.txt").c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here";
    const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
    ASSERT_TRUE(page);
    const std::vector<std::u16string> below = {u"frame", u"main.htm"};
    EXPECT_TRUE(platform::CopyPage(*page, dir.u16(), below));
    EXPECT_EQ(ReadBytes(dir.path() / L"victim.txt"), "victim");
    EXPECT_EQ(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(ReadBytes(link), "page");
}

}  // namespace
}  // namespace deriveriz::test
