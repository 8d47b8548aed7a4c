// The Windows platform layer on the real Windows API (run under wine): path
// separators, the system's error texts, case-insensitive names, the ANSI code
// page, the safe save with ReplaceFileW, and the page copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "update_run.h"
#include "utf.h"
#include "support.h"
#include "win32_calls.h"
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
    // the language of the system: Russian under LC_ALL=ru_RU.UTF-8.
    const std::u16string missing = platform::ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_LT(missing.size(), Raw(ERROR_FILE_NOT_FOUND).size());
    if (::GetACP() == 1251) {
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [](char16_t c) { return c >= u'А' && c <= u'я'; }))
            << U8(missing);
    }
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
        {u"RIZAD21", u"rizad21"}, {u"ЖУРНАЛ Ёж", u"журнал ёж"}, {u"Index.Files", u"index.files"}, {u"", u""},
        {u"RIZAD\U00010400", u"rizad\U00010428"}};  // as on Linux: a letter beyond U+FFFF too
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::LowerCase(in), out) << U8(in);
    const std::u16string pair = u"\U0001D400A";
    EXPECT_EQ(platform::LowerCase(pair).size(), pair.size());
}

// Under LC_ALL=ru_RU.UTF-8 wine's ANSI code page is 1251, that of the
// Russian systems the projects come from.
TEST(Win32Text, AnsiIsTheSystemsCodePage1251) {
    if (::GetACP() != 1251) GTEST_SKIP() << "the system's code page is " << ::GetACP() << ", not 1251";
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
    ASSERT_TRUE(
        ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    platform::SafeSave(ToU16(file), "new");
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_EQ(::GetFileAttributesW(file.c_str()) &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
              DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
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
        L".~deriveriz-AbC123.bak",         // another ending of the same length
    };
    for (const auto& name : kept) WriteBytes(dir.path() / name, "keep");
    WriteBytes(dir.path() / L".~deriveriz-aB3xY9.tmp", "leftover");
    WriteBytes(dir.path() / L".~deriveriz-aB3xY9.old", "a replaced file's backup, left by a killed save");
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

// ------------------------------------------- what other programs and the
// system's partial failures leave

// Makes the file calls fail as Windows documents it, for some attempts or
// for good, and records the waits between attempts (without waiting).
class Faults {
public:
    Faults() {
        current_ = this;
        auto& calls = platform::win32::SystemCalls();
        calls.createFile = &CreateFile;
        calls.replaceFile = &ReplaceFile;
        calls.moveFileEx = &MoveFileEx;
        calls.getFileAttributes = &GetFileAttributes;
        calls.findFirstFile = &FindFirstFile;
        calls.deleteFile = &DeleteFile;
        calls.sleep = &Sleep;
    }
    ~Faults() {
        platform::win32::SystemCalls() = platform::win32::Calls{};
        current_ = nullptr;
    }
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;

    static constexpr int kForGood = -1;
    // A failure of one call: `error` for `times` attempts (kForGood: every
    // one), on paths that contain `where` (every path when empty). `effect`
    // runs before each failing attempt returns: what the system has done to
    // the files by then.
    using Effect = std::function<void(const wchar_t* first, const wchar_t* second, const wchar_t* third)>;
    struct Fault {
        Fault() = default;
        Fault(DWORD error_, int times_, std::wstring where_, Effect effect_ = nullptr)
            : error(error_), times(times_), where(std::move(where_)), effect(std::move(effect_)) {}
        DWORD error = 0;
        int times = 0;
        std::wstring where;
        Effect effect;
    };
    Fault create, replace, move;
    // Paths of MAX_PATH characters or more without "\\?\" fail, as on a
    // Windows whose long-path support is off.
    bool classicPathLimit = false;

    std::vector<DWORD> waits;
    std::vector<std::wstring> paths;  // every path a call was given

private:
    static bool Fails(Fault& fault, const wchar_t* path) {
        if (fault.times == 0 || (!fault.where.empty() && std::wstring_view(path).find(fault.where) == std::wstring_view::npos))
            return false;
        if (fault.times > 0) --fault.times;
        return true;
    }
    static bool TooLong(const wchar_t* path) {
        current_->paths.emplace_back(path);
        const std::wstring_view text(path);
        return current_->classicPathLimit && text.size() >= MAX_PATH && !text.starts_with(L"\\\\?\\");
    }
    static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model) {
        if (TooLong(path)) return ::SetLastError(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
        if (Fails(current_->create, path)) {
            if (current_->create.effect) current_->create.effect(path, nullptr, nullptr);
            ::SetLastError(current_->create.error);
            return INVALID_HANDLE_VALUE;
        }
        return ::CreateFileW(path, access, share, security, disposition, flags, model);
    }
    static BOOL WINAPI ReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID a,
                                   LPVOID b) {
        if (TooLong(replaced) || TooLong(replacement) || (backup && TooLong(backup)))
            return ::SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
        if (Fails(current_->replace, replaced)) {
            if (current_->replace.effect) current_->replace.effect(replaced, replacement, backup);
            ::SetLastError(current_->replace.error);
            return FALSE;
        }
        return ::ReplaceFileW(replaced, replacement, backup, flags, a, b);
    }
    static BOOL WINAPI MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
        if (TooLong(from) || TooLong(to)) return ::SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
        if (Fails(current_->move, from)) {
            ::SetLastError(current_->move.error);
            return FALSE;
        }
        return ::MoveFileExW(from, to, flags);
    }
    static DWORD WINAPI GetFileAttributes(LPCWSTR path) {
        if (TooLong(path)) return ::SetLastError(ERROR_PATH_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
        return ::GetFileAttributesW(path);
    }
    static HANDLE WINAPI FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
        if (TooLong(pattern)) return ::SetLastError(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
        return ::FindFirstFileW(pattern, found);
    }
    static BOOL WINAPI DeleteFile(LPCWSTR path) {
        if (TooLong(path)) return ::SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
        return ::DeleteFileW(path);
    }
    static void WINAPI Sleep(DWORD milliseconds) { current_->waits.push_back(milliseconds); }

    static inline Faults* current_ = nullptr;
};

DWORD Total(const std::vector<DWORD>& waits) { return std::accumulate(waits.begin(), waits.end(), DWORD{0}); }

// What Windows leaves behind when ReplaceFileW fails part way: with
// ERROR_UNABLE_TO_MOVE_REPLACEMENT and no backup name the replaced file is
// gone; with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 it is under the backup name
// (under a name of the system's when there is none).
void ReplacedFileRemoved(const wchar_t* replaced, const wchar_t*, const wchar_t*) { ::DeleteFileW(replaced); }
void ReplacedFileMovedToBackup(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    const std::wstring elsewhere = backup ? std::wstring(backup) : std::wstring(replaced) + L".system-renamed";
    ::MoveFileExW(replaced, elsewhere.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string SaveMessage(const fs::path& file) {
    return Message([&] { platform::SafeSave(ToU16(file), "the new contents"); });
}

// Every file of the folder with its bytes, sorted by name.
std::vector<std::pair<std::wstring, std::string>> Files(const fs::path& folder) {
    std::vector<std::pair<std::wstring, std::string>> files;
    for (const auto& name : FolderNames(folder)) files.emplace_back(name, ReadBytes(folder / name));
    return files;
}

TEST(Win32SaveFaults, AFailedReplaceLeavesTheFilesNameHoldingTheOldOrTheNewBytes) {
    struct Case {
        const char* name;
        DWORD error;
        int times;
        void (*effect)(const wchar_t*, const wchar_t*, const wchar_t*);
        DWORD moveError;  // MoveFileExW fails too: for good
        std::string contents;  // what the contents file's name then holds
        bool reported;
    };
    const std::vector<Case> cases = {
        // Both files keep their names: reported, the new file goes.
        {"unable to remove the replaced file", ERROR_UNABLE_TO_REMOVE_REPLACED, Faults::kForGood, nullptr, 0, "old",
         true},
        {"unable to move the replacement, both kept", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Faults::kForGood, nullptr, 0,
         "old", true},
        {"another failure", ERROR_INVALID_PARAMETER, Faults::kForGood, nullptr, 0, "old", true},
        // Held for a moment: tried again, then done.
        {"unable to remove the replaced file twice", ERROR_UNABLE_TO_REMOVE_REPLACED, 2, nullptr, 0,
         "the new contents", false},
        // The replaced file is gone or renamed: the new file takes its place.
        {"replaced file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, 1, &ReplacedFileRemoved, 0, "the new contents",
         false},
        {"replaced file under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, &ReplacedFileMovedToBackup, 0,
         "the new contents", false},
        // ... and when it cannot, the old one is put back.
        {"renamed, and the new file cannot move", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, &ReplacedFileMovedToBackup,
         ERROR_ACCESS_DENIED, "old", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        WriteBytes(dir.path() / L"rizad.hhp", "project");
        Faults faults;
        faults.replace = {c.error, c.times, L"Table of Contents.hhc", c.effect};
        // Only the move of the new file fails; the old one can go back.
        if (c.moveError) faults.move = {c.moveError, Faults::kForGood, L".tmp", nullptr};
        const std::string message = SaveMessage(file);
        EXPECT_EQ(message, c.reported ? "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                            U8(platform::ErrorText(static_cast<int>(c.error)))
                                      : "(no failure)")
            << c.name;
        EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{
                                         {L"Table of Contents.hhc", c.contents}, {L"rizad.hhp", "project"}}))
            << c.name;
    }
}

TEST(Win32SaveFaults, WhenNothingCanBePutInPlaceTheMessageSaysWhereTheContentsAre) {
    struct Case {
        const char* name;
        DWORD error;
        void (*effect)(const wchar_t*, const wchar_t*, const wchar_t*);
        bool oldKept;  // the old bytes are under the backup name
    };
    const std::vector<Case> cases = {
        {"replaced file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, &ReplacedFileRemoved, false},
        {"replaced file under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, &ReplacedFileMovedToBackup, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        Faults faults;
        faults.replace = {c.error, 1, L"Table of Contents.hhc", c.effect};
        faults.move = {ERROR_ACCESS_DENIED, Faults::kForGood, L"", nullptr};
        const std::string message = SaveMessage(file);
        // The new bytes are kept in this tool's temporary file, the old ones
        // (where the system left them under a known name) in its backup.
        std::wstring temp, backup;
        for (const auto& [name, bytes] : Files(dir.path())) {
            if (bytes == "the new contents") temp = name;
            if (bytes == "old") backup = name;
        }
        ASSERT_FALSE(temp.empty()) << c.name << ": the new contents are lost";
        EXPECT_EQ(FolderNames(dir.path()).size(), c.oldKept ? 2u : 1u) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
        std::string expected = "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                               U8(platform::ErrorText(static_cast<int>(c.error))) +
                               ". The file is not there now: its new contents are in \"" +
                               U8(ToU16(dir.path() / temp)) + "\"";
        if (c.oldKept) {
            ASSERT_FALSE(backup.empty()) << c.name;
            expected += ", its old contents in \"" + U8(ToU16(dir.path() / backup)) + "\"";
        }
        EXPECT_EQ(message, expected) << c.name;
    }
}

TEST(Win32SaveFaults, AFileHeldForAMomentIsTriedAgainAndOneHeldForGoodIsReported) {
    struct Case {
        const char* name;
        Faults::Fault create, replace;
        bool saved;
        DWORD reported;  // the error the message names when not saved
    };
    const std::wstring target = L"Table of Contents.hhc";
    const std::vector<Case> cases = {
        {"sharing violation on open, three times", {ERROR_SHARING_VIOLATION, 3, target}, {}, true, 0},
        {"lock violation on open, twice", {ERROR_LOCK_VIOLATION, 2, target}, {}, true, 0},
        {"access denied on the temporary file, once", {ERROR_ACCESS_DENIED, 1, L".tmp"}, {}, true, 0},
        {"sharing violation on replace, four times", {}, {ERROR_SHARING_VIOLATION, 4, target}, true, 0},
        {"access denied on replace, once", {}, {ERROR_ACCESS_DENIED, 1, target}, true, 0},
        {"sharing violation on open, for good",
         {ERROR_SHARING_VIOLATION, Faults::kForGood, target},
         {},
         false,
         ERROR_SHARING_VIOLATION},
        {"access denied on replace, for good", {}, {ERROR_ACCESS_DENIED, Faults::kForGood, target}, false,
         ERROR_ACCESS_DENIED},
        // Not a hold: reported at once.
        {"disk full on the temporary file", {ERROR_DISK_FULL, Faults::kForGood, L".tmp"}, {}, false, ERROR_DISK_FULL},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / target;
        WriteBytes(file, "old");
        Faults faults;
        faults.create = c.create;
        faults.replace = c.replace;
        const std::string message = SaveMessage(file);
        EXPECT_EQ(message, c.saved ? "(no failure)"
                                   : "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                         U8(platform::ErrorText(static_cast<int>(c.reported))))
            << c.name;
        EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{
                                         {target, c.saved ? "the new contents" : "old"}}))
            << c.name;
        // Growing waits, about a second in all for a file held for good.
        for (std::size_t i = 1; i + 1 < faults.waits.size(); ++i)
            EXPECT_LT(faults.waits[i - 1], faults.waits[i]) << c.name << ": the waits grow";
        if (c.reported == ERROR_DISK_FULL) {
            EXPECT_TRUE(faults.waits.empty()) << c.name;
        } else if (!c.saved) {
            EXPECT_GE(Total(faults.waits), 900u) << c.name;
            EXPECT_LE(Total(faults.waits), 1500u) << c.name;
        }
    }
}

TEST(Win32SaveFaults, AnotherProgramThatHoldsTheFileWithoutSharingDeleteKeepsItWhole) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    // An editor that lets others read and write, but not delete or rename.
    const HANDLE editor = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    Faults faults;  // the waits are recorded, not waited
    const std::string message = SaveMessage(file);
    ::CloseHandle(editor);
    EXPECT_TRUE(message.starts_with("Cannot create file \"" + U8(ToU16(file)) + "\". ")) << message;
    EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{{L"Table of Contents.hhc", "old"}}));
    EXPECT_GE(Total(faults.waits), 900u);
    // Let go, the same save goes through.
    EXPECT_EQ(SaveMessage(file), "(no failure)");
    EXPECT_EQ(ReadBytes(file), "the new contents");
}

TEST(Win32PageCopyFaults, AFailedCopyNeverLeavesAHalfWrittenPage) {
    struct Case {
        const char* name;
        Faults::Fault create, move;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"held for a moment", {ERROR_SHARING_VIOLATION, 2, L".tmp"}, {ERROR_SHARING_VIOLATION, 2, L".tmp"}, true},
        {"no room for the page", {ERROR_DISK_FULL, Faults::kForGood, L".tmp"}, {}, false},
        {"page cannot take the name", {}, {ERROR_ACCESS_DENIED, Faults::kForGood, L".tmp"}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteBytes(dir.path() / L"main.htm", "<html>new page</html>");
        const fs::path frame = dir.path() / L"rizad3" / L"rizad3" / L"frame";
        fs::create_directories(frame);
        WriteBytes(frame / L"main.htm", "<html>old page</html>");
        const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
        ASSERT_TRUE(page);
        Faults faults;
        faults.create = c.create;
        faults.move = c.move;
        const std::vector<std::u16string> below = {u"Rizad3", u"Rizad3", u"frame", u"main.htm"};
        EXPECT_EQ(platform::CopyPage(*page, dir.u16(), below), c.copied) << c.name;
        EXPECT_EQ(Files(frame), (std::vector<std::pair<std::wstring, std::string>>{
                                    {L"main.htm", c.copied ? "<html>new page</html>" : "<html>old page</html>"}}))
            << c.name;
    }
}

// A whole run in a project folder deeper than MAX_PATH, on a system whose
// own long-path support is off: every call gets the "\\?\" form.
TEST(Win32LongPaths, AProjectFolderOfThreeHundredCharactersIsUpdated) {
    TempDir root;
    std::wstring deep = root.path().wstring();
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(50, L'п');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring project = L"\\\\?\\" + deep;
    const auto write = [](const std::wstring& path, const std::string& bytes) {
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    };
    const auto read = [](const std::wstring& path) {
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::string("(none)");
        std::string bytes(1 << 16, '\0');
        DWORD n = 0;
        ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        ::CloseHandle(file);
        bytes.resize(n);
        return bytes;
    };
    write(project + L"\\Table of Contents.hhc", StandardContents(20));
    for (const wchar_t* folder : {L"\\rizad21", L"\\rizad21\\rizad21", L"\\rizad21\\rizad21\\frame"})
        ASSERT_TRUE(::CreateDirectoryW((project + folder).c_str(), nullptr));
    fs::create_directories(root.path() / L"work");
    WriteBytes(root.path() / L"work" / L"main.htm", "page");

    // Typed without the prefix, and with it and a trailing backslash.
    for (const std::wstring& typed : {deep, project + L"\\"}) {
        write(project + L"\\Table of Contents.hhc", StandardContents(20));
        ::DeleteFileW((project + L"\\rizad21\\rizad21\\frame\\main.htm").c_str());
        Faults faults;
        faults.classicPathLimit = true;
        RecordingHost host(FromWide(typed));
        const ScopedCurrentFolder cwd(root.path() / L"work");
        EXPECT_EQ(Message([&] { RunUpdate(host); }), "(no failure)") << U8(FromWide(typed));
        EXPECT_EQ(host.newFolders, std::vector<std::u16string>{u"rizad21"});
        EXPECT_EQ(read(project + L"\\Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(20, 1)));
        EXPECT_EQ(read(project + L"\\rizad21\\rizad21\\frame\\main.htm"), "page");
        for (const auto& path : faults.paths)
            EXPECT_FALSE(path.find(L"\\\\", 4) != std::wstring::npos) << "doubled separator in " << U8(FromWide(path));
    }
}

}  // namespace
}  // namespace deriveriz::test
