// The Windows platform layer on the real Windows API (run under wine): path
// separators, the system's error texts, case-insensitive names, the ANSI code
// page, the safe save with ReplaceFileW, and the page copy.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

constexpr std::wstring_view kPlantedName = L"explorer.exe";
constexpr std::wstring_view kStartedMark = L"explorer.exe.started.";

// The id and program file name of the process that started this one.
std::pair<DWORD, std::wstring> Parent() {
    std::pair<DWORD, std::wstring> parent{0, L"?"};
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return parent;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == ::GetCurrentProcessId()) parent.first = entry.th32ParentProcessID;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (parent.first != 0 && entry.th32ProcessID == parent.first) parent.second = entry.szExeFile;
    ::CloseHandle(snapshot);
    return parent;
}

// This program, copied into a working folder as explorer.exe, stands for a
// program planted there: started, it writes beside itself who started it
// (the starting process's id and program) and how (its command line), one
// file per start, and ends before any test. Nothing but the folder tells
// it, so that the planted programs of other test processes in the same
// wine prefix (the suites under other code pages run at the same time) are
// never taken for this one's.
[[maybe_unused]] const bool kActsAsPlantedProgram = [] {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, n);
    if (!path.ends_with(L"\\" + std::wstring(kPlantedName))) return false;
    const auto [parent, program] = Parent();
    const std::wstring record = path.substr(0, path.size() - kPlantedName.size()) + std::wstring(kStartedMark) +
                                std::to_wstring(::GetCurrentProcessId());
    {
        std::ofstream out(fs::path(record + L".tmp"), std::ios::binary);
        out << parent << '\n' << U8(FromWide(program)) << '\n' << U8(FromWide(::GetCommandLineW()));
    }
    ::MoveFileExW((record + L".tmp").c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
    ::ExitProcess(0);
}();

// A start of the planted program in `folder`, as it wrote it.
struct PlantedStart {
    DWORD parent = 0;
    std::string parentProgram;
    std::string commandLine;
};

// Every start of the planted program in `folder` so far; each one's record
// is removed once read.
std::vector<PlantedStart> TakePlantedStarts(const fs::path& folder) {
    std::vector<PlantedStart> starts;
    for (const std::wstring& name : FolderNames(folder)) {
        if (!name.starts_with(kStartedMark) || name.ends_with(L".tmp")) continue;
        std::ifstream in(folder / name, std::ios::binary);
        PlantedStart start;
        in >> start.parent;
        in.ignore(1);
        std::getline(in, start.parentProgram);
        std::getline(in, start.commandLine);
        in.close();
        fs::remove(folder / name);
        starts.push_back(start);
    }
    return starts;
}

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

// ------------------------------------------- what other programs and the
// system's partial failures leave

// Makes the file calls fail as Windows documents it, for some attempts or
// for good, gives names the reparse tags of other file systems, and records
// the calls' paths and the waits between attempts (without waiting).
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
        calls.findNextFile = &FindNextFile;
        calls.getFileInformationByHandleEx = &GetFileInformationByHandleEx;
        calls.getFileInformationByHandle = &GetFileInformationByHandle;
        calls.deleteFile = &DeleteFile;
        calls.setFileAttributes = &SetFileAttributes;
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
    // one), on paths that contain `where` (every path when empty), for an
    // open only when it asks for some of the rights in `access` (any open
    // when 0) and has none of the flags in `unlessFlags` (an open with
    // FILE_FLAG_OPEN_REPARSE_POINT reaches a link that leads nowhere) and,
    // for a move, whose destination ends with `to` (any when empty).
    // `effect` runs before each failing attempt returns: what the system
    // has done to the files by then.
    using Effect = std::function<void(const wchar_t* first, const wchar_t* second, const wchar_t* third)>;
    struct Fault {
        Fault() = default;
        Fault(DWORD error_, int times_, std::wstring where_, Effect effect_ = nullptr)
            : error(error_), times(times_), where(std::move(where_)), effect(std::move(effect_)) {}
        DWORD error = 0;
        int times = 0;
        std::wstring where;
        Effect effect;
        std::wstring to;
        DWORD access = 0;
        DWORD unlessFlags = 0;
    };
    Fault create, replace, move;
    // A share whose link has dropped: every call on a path that contains
    // this (when not empty) fails with `droppedError`, as Windows answers
    // while the network is away. Clearing it brings the link back.
    std::wstring dropped;
    DWORD droppedError = ERROR_NETNAME_DELETED;
    // Paths whose full form is MAX_PATH characters or more fail without
    // "\\?\", as on a Windows whose long-path support is off: Windows
    // measures the full path, also for a relative name.
    bool classicPathLimit = false;
    // Names (the last part of a path) shown as reparse points with this
    // tag, by GetFileAttributesW, FindFirstFileW/FindNextFileW and
    // GetFileInformationByHandleEx.
    std::map<std::wstring, DWORD> tags;
    // As a tag: a reparse point whose tag the query refuses to tell.
    static constexpr DWORD kTagUnreadable = 0xFFFFFFFF;
    // Runs at every call of ReplaceFileW, before it does anything.
    std::function<void()> onReplace;
    // Runs at every call of CreateFileW, before it does anything.
    std::function<void(const wchar_t* path, DWORD disposition)> onCreate;
    // Names (the last part of a path) whose handles GetFileInformationByHandle
    // gives this file ID (0: the WebDAV redirector, some network storage),
    // and FileIdInfo the same widened to 128 bits, as NTFS gives it.
    std::map<std::wstring, std::uint64_t> fileIds;
    // Names whose handles FileIdInfo gives this 128-bit ID (its lower and
    // upper halves) whatever their 64-bit index (ReFS), and names whose
    // handles both queries put on a volume of this serial number.
    std::map<std::wstring, std::pair<std::uint64_t, std::uint64_t>> ids128;
    std::map<std::wstring, std::uint32_t> volumes;
    // FileIdInfo refused, as by systems and redirectors without it.
    bool noFileIdInfo = false;
    // GetFileInformationByHandle failing, for handles opened on paths that
    // contain `where`.
    Fault fileInfo;

    std::vector<DWORD> waits;
    std::vector<std::wstring> paths;                        // every path a call was given
    std::vector<std::pair<std::wstring, DWORD>> creates;    // CreateFileW: path, flags and attributes
    std::vector<std::tuple<std::wstring, std::wstring, DWORD>> moves;  // MoveFileExW: from, to, flags

private:
    static bool Fails(Fault& fault, const wchar_t* path, const wchar_t* to = nullptr, DWORD access = 0,
                      DWORD flags = 0) {
        if (fault.times == 0 || (!fault.where.empty() && std::wstring_view(path).find(fault.where) == std::wstring_view::npos))
            return false;
        if (fault.access != 0 && (access & fault.access) == 0) return false;
        if ((flags & fault.unlessFlags) != 0) return false;
        if (!fault.to.empty() && !(to && std::wstring_view(to).ends_with(fault.to))) return false;
        if (fault.times > 0) --fault.times;
        return true;
    }
    static std::wstring LastPart(std::wstring_view path) {
        const auto slash = path.find_last_of(L"\\/");
        return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
    }
    // Records the path; the error the system gives for it before looking at
    // the files, or 0. No test has a network share: every share is away.
    static DWORD Refused(const wchar_t* path) {
        current_->paths.emplace_back(path);
        const std::wstring_view text(path);
        if (!current_->dropped.empty() && text.find(current_->dropped) != std::wstring_view::npos)
            return current_->droppedError;
        if (text.starts_with(L"\\\\?\\UNC\\") || (text.starts_with(L"\\\\") && !text.starts_with(L"\\\\?\\") &&
                                                   !text.starts_with(L"\\\\.\\")))
            return ERROR_BAD_NETPATH;
        if (!current_->classicPathLimit || text.starts_with(L"\\\\?\\")) return 0;
        std::wstring full(32768, L'\0');
        const DWORD n = ::GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
        return n >= MAX_PATH ? ERROR_PATH_NOT_FOUND : 0;
    }
    static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model) {
        current_->creates.emplace_back(path, flags);
        if (current_->onCreate) current_->onCreate(path, disposition);
        if (const DWORD refused = Refused(path)) return ::SetLastError(refused), INVALID_HANDLE_VALUE;
        if (Fails(current_->create, path, nullptr, access, flags)) {
            if (current_->create.effect) current_->create.effect(path, nullptr, nullptr);
            ::SetLastError(current_->create.error);
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE handle = ::CreateFileW(path, access, share, security, disposition, flags, model);
        if (handle != INVALID_HANDLE_VALUE) current_->opened_[handle] = path;
        return handle;
    }
    static BOOL WINAPI ReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID a,
                                   LPVOID b) {
        if (current_->onReplace) current_->onReplace();
        for (const LPCWSTR path : {replaced, replacement, backup})
            if (const DWORD refused = path ? Refused(path) : 0) return ::SetLastError(refused), FALSE;
        if (Fails(current_->replace, replaced)) {
            if (current_->replace.effect) current_->replace.effect(replaced, replacement, backup);
            ::SetLastError(current_->replace.error);
            return FALSE;
        }
        return ::ReplaceFileW(replaced, replacement, backup, flags, a, b);
    }
    static BOOL WINAPI MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
        current_->moves.emplace_back(from, to, flags);
        for (const LPCWSTR path : {from, to})
            if (const DWORD refused = Refused(path)) return ::SetLastError(refused), FALSE;
        if (Fails(current_->move, from, to)) {
            ::SetLastError(current_->move.error);
            return FALSE;
        }
        return ::MoveFileExW(from, to, flags);
    }
    static DWORD WINAPI GetFileAttributes(LPCWSTR path) {
        if (const DWORD refused = Refused(path)) return ::SetLastError(refused), INVALID_FILE_ATTRIBUTES;
        DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && current_->tags.contains(LastPart(path)))
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return attributes;
    }
    static void Tag(WIN32_FIND_DATAW& found) {
        const auto tag = current_->tags.find(found.cFileName);
        if (tag == current_->tags.end()) return;
        found.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        found.dwReserved0 = tag->second;
    }
    static HANDLE WINAPI FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
        if (const DWORD refused = Refused(pattern)) return ::SetLastError(refused), INVALID_HANDLE_VALUE;
        const HANDLE search = ::FindFirstFileW(pattern, found);
        if (search != INVALID_HANDLE_VALUE) Tag(*found);
        return search;
    }
    static BOOL WINAPI FindNextFile(HANDLE search, LPWIN32_FIND_DATAW found) {
        if (!::FindNextFileW(search, found)) return FALSE;
        Tag(*found);
        return TRUE;
    }
    static BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                                    DWORD size) {
        if (kind == FileIdInfo) return FileIdInformation(file, static_cast<FILE_ID_INFO*>(info));
        if (!::GetFileInformationByHandleEx(file, kind, info, size)) return FALSE;
        const auto opened = current_->opened_.find(file);
        if (kind != FileAttributeTagInfo || opened == current_->opened_.end()) return TRUE;
        const auto tag = current_->tags.find(LastPart(opened->second));
        if (tag == current_->tags.end()) return TRUE;
        if (tag->second == kTagUnreadable) return ::SetLastError(ERROR_INVALID_FUNCTION), FALSE;
        auto* tagInfo = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
        tagInfo->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        tagInfo->ReparseTag = tag->second;
        return TRUE;
    }
    static std::wstring OpenedOn(HANDLE file) {
        const auto opened = current_->opened_.find(file);
        return opened == current_->opened_.end() ? L"" : LastPart(opened->second);
    }
    static BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
        const auto opened = current_->opened_.find(file);
        const std::wstring path = opened == current_->opened_.end() ? L"" : opened->second;
        if (Fails(current_->fileInfo, path.c_str())) return ::SetLastError(current_->fileInfo.error), FALSE;
        if (!::GetFileInformationByHandle(file, info)) return FALSE;
        if (const auto id = current_->fileIds.find(LastPart(path)); id != current_->fileIds.end()) {
            info->nFileIndexHigh = static_cast<DWORD>(id->second >> 32);
            info->nFileIndexLow = static_cast<DWORD>(id->second);
        }
        if (const auto volume = current_->volumes.find(LastPart(path)); volume != current_->volumes.end())
            info->dwVolumeSerialNumber = volume->second;
        return TRUE;
    }
    // FileIdInfo as NTFS gives it: the volume serial number and the file
    // index of the handle, widened; then what the test gives the name.
    static BOOL FileIdInformation(HANDLE file, FILE_ID_INFO* info) {
        if (current_->noFileIdInfo) return ::SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        BY_HANDLE_FILE_INFORMATION plain{};
        if (!GetFileInformationByHandle(file, &plain)) return FALSE;
        const std::wstring name = OpenedOn(file);
        std::uint64_t low = (std::uint64_t{plain.nFileIndexHigh} << 32) | plain.nFileIndexLow;
        std::uint64_t high = 0;
        if (const auto id = current_->ids128.find(name); id != current_->ids128.end()) std::tie(low, high) = id->second;
        *info = {};
        info->VolumeSerialNumber = plain.dwVolumeSerialNumber;
        std::memcpy(info->FileId.Identifier, &low, sizeof low);
        std::memcpy(info->FileId.Identifier + sizeof low, &high, sizeof high);
        return TRUE;
    }
    static BOOL WINAPI DeleteFile(LPCWSTR path) {
        if (const DWORD refused = Refused(path)) return ::SetLastError(refused), FALSE;
        return ::DeleteFileW(path);
    }
    static BOOL WINAPI SetFileAttributes(LPCWSTR path, DWORD attributes) {
        if (const DWORD refused = Refused(path)) return ::SetLastError(refused), FALSE;
        return ::SetFileAttributesW(path, attributes);
    }
    static void WINAPI Sleep(DWORD milliseconds) { current_->waits.push_back(milliseconds); }

    std::map<HANDLE, std::wstring> opened_;  // what each handle of CreateFileW was opened on
    static inline Faults* current_ = nullptr;
};

DWORD Total(const std::vector<DWORD>& waits) { return std::accumulate(waits.begin(), waits.end(), DWORD{0}); }

// The fault, for the opens that ask for some of these rights only.
Faults::Fault OnlyFor(DWORD access, Faults::Fault fault) {
    fault.access = access;
    return fault;
}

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

// The three characters after ".~deriveriz-" in the temporary file that a
// save of a file of this name writes (they stand for the file's name), as
// a save in a folder of its own shows them.
std::wstring TagOfSavesOf(const std::wstring& name) {
    TempDir scratch;
    Faults faults;
    platform::SafeSave(ToU16(scratch.path() / name), "x");
    for (const auto& [path, flags] : faults.creates) {
        const auto at = path.rfind(L"\\.~deriveriz-");
        if (at != std::wstring::npos && path.ends_with(L".tmp")) return path.substr(at + 13, 3);
    }
    ADD_FAILURE() << "no temporary file was written";
    return L"";
}

// Every file of the folder with its bytes, sorted by name.
std::vector<std::pair<std::wstring, std::string>> Files(const fs::path& folder) {
    std::vector<std::pair<std::wstring, std::string>> files;
    for (const auto& name : FolderNames(folder)) files.emplace_back(name, ReadBytes(folder / name));
    return files;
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

// No text the system has for a code keeps an insert ("%1 is not a valid
// Win32 application") nor a sentence cut by one ("Message 0x not found in
// file"): what is shown is the system's text without the sentences that
// have inserts, or the error's number and name.
TEST(Win32ErrorText, NoTextOfAnyCodeKeepsAnInsert) {
    int withInserts = 0;
    for (DWORD code = 0; code < 16000; ++code) {
        const std::u16string raw = Raw(code);
        // %1 to %99, or one of the kernel's printf conversions (%hs, %ls,
        // %wZ, %d, %08lx, ...).
        const auto insert = [](const std::u16string& text) {
            for (std::size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] != u'%') continue;
                if (text[i + 1] >= u'1' && text[i + 1] <= u'9') return true;
                std::size_t at = i + 1;
                while (at < text.size() && std::u16string_view(u"-+#0123456789.").find(text[at]) != std::u16string::npos)
                    ++at;
                while (at < text.size() && std::u16string_view(u"hlwI64").find(text[at]) != std::u16string::npos) ++at;
                if (at < text.size() && std::u16string_view(u"diouxXcCsSpZ").find(text[at]) != std::u16string::npos)
                    return true;
            }
            return false;
        };
        if (!insert(raw)) continue;
        ++withInserts;
        const std::u16string text = platform::ErrorText(static_cast<int>(code));
        EXPECT_FALSE(insert(text)) << code << ": " << U8(text);
        EXPECT_EQ(text.find(u"  "), std::u16string::npos) << code << ": " << U8(text);
        EXPECT_EQ(text.find(u" ."), std::u16string::npos) << code << ": " << U8(text);
        for (const std::u16string_view empty : {u"\"\"", u"''", u"()", u"«»"})
            EXPECT_EQ(text.find(empty), std::u16string::npos) << code << ": " << U8(text);
        EXPECT_TRUE(text.starts_with(u"Windows error " + U16(std::to_string(code))) ||
                    raw.find(text) != std::u16string::npos)
            << code << ": " << U8(text);
    }
    // The system has such texts (ERROR_BAD_EXE_FORMAT among them).
    EXPECT_GT(withInserts, 0);
    EXPECT_FALSE(platform::ErrorText(ERROR_BAD_EXE_FORMAT).empty());
}

// What the system's texts may hold besides words, as FormatMessageW gives
// them with their inserts untouched: %1 is filled with what was to be
// opened; a sentence with any other insert, or with %1 where nothing was
// to be opened, is left out whole (without its insert it would say
// something else); where no sentence is left, or the system has no text,
// the error is told by its number and name. Each escape becomes what it
// stands for.
TEST(Win32ErrorText, InsertsAreFilledOrTheirSentencesLeftOutAndEscapesRead) {
    static std::wstring text;
    const std::string named = "Windows error 193 (ERROR_BAD_EXE_FORMAT)";
    const struct {
        const wchar_t* raw;
        std::string plain;  // ErrorText
        std::string about;  // the reason OpenDocument gives, "{doc}" the document
    } cases[] = {
        {L"%1 is not a valid Win32 application.\r\n", named, "{doc} is not a valid Win32 application"},
        {L"The file '%1' is in use.%n", named, "The file '{doc}' is in use"},
        {L"Insert %2 (Volume Serial Number: %3) into drive %1.\r\n", named, named},
        {L"The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive %1.\r\n",
         "The wrong diskette is in the drive", "The wrong diskette is in the drive"},
        {L"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n", named,
         named},
        {L"The first! The second, of %2, is gone. The third? The fourth.", "The first! The third? The fourth",
         "The first! The third? The fourth"},
        {L"Version 1.5 of %2 is too old. Get another.", "Get another", "Get another"},
        {L"Line one of %2.%nLine two.\r\n", "Line two", "Line two"},
        {L"100%% done.%0 and not this", "100% done", "100% done"},
        {L"Line one.%nLine two.\r\n", "Line one.\nLine two", "Line one.\nLine two"},
        {L"Value %1!d! is out of range.\r\n", named, "Value {doc} is out of range"},
        {L"Tab%there%. Dot%! Bang", "Tab\there. Dot! Bang", "Tab\there. Dot! Bang"},
        {L"«%1» не найден.\r\n", named, "«{doc}» не найден"},
        {L"Файл %2 не найден. Повторите.\r\n", "Повторите", "Повторите"},
        {L"ファイル %2 が見つかりません。もう一度。", "もう一度。", "もう一度。"},
        {L"%10 and %1", named, named},
        {L"%9 and %19 are gone.", named, named},
        {L"Ends with a percent %", "Ends with a percent %", "Ends with a percent %"},
        // A line break ends a sentence, a full stop before a blank too: an
        // insert after either starts a sentence of its own.
        {L"Cannot open the file\r\n%2 is in use.\r\n", "Cannot open the file", "Cannot open the file"},
        {L"The operation failed. %2 is locked.\r\n", "The operation failed", "The operation failed"},
        // The kernel's printf inserts are inserts too.
        {L"{Delayed Write Failed}\r\nWindows was unable to save all the data for the file %hs; the data has been "
         L"lost. This error may be caused by a failure of your network connection.\r\n",
         "{Delayed Write Failed}\r\nThis error may be caused by a failure of your network connection",
         "{Delayed Write Failed}\r\nThis error may be caused by a failure of your network connection"},
        {L"The instruction at 0x%08lx referenced memory at 0x%08lx. The memory could not be %s.\r\n", named, named},
        {L"Name %wZ is taken. Use another.", "Use another", "Use another"},
        {L"The data was lost. %hs could not be saved.\r\n", "The data was lost", "The data was lost"},
        {L"File %ls, line %d, code %x: gone. Count %I64u. Left %-5.2s. Try again.", "Try again", "Try again"},
        {L"Wide %S and narrow %hs and char %c. Pointer %p. Done.", "Done", "Done"},
        {L"Stops at %0", "Stops at", "Stops at"},
        {L"", named, named},
    };
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    const std::string doc = U8(ToU16(dir.path() / L"rizad.hhp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(FromWide(c.raw)));
        text = c.raw;
        auto& calls = platform::win32::SystemCalls();
        calls.formatMessage = [](DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD, va_list*) -> DWORD {
            auto* copy = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(wchar_t)));
            std::wmemcpy(copy, text.c_str(), text.size() + 1);
            *reinterpret_cast<wchar_t**>(buffer) = copy;
            return static_cast<DWORD>(text.size());
        };
        calls.shellExecuteEx = [](SHELLEXECUTEINFOW*) -> BOOL {
            ::SetLastError(ERROR_BAD_EXE_FORMAT);
            return FALSE;
        };
        EXPECT_EQ(U8(platform::ErrorText(ERROR_BAD_EXE_FORMAT)), c.plain);
        const auto reason = platform::OpenDocument(u"rizad.hhp");
        platform::win32::SystemCalls() = {};
        std::string about = c.about;
        if (const auto at = about.find("{doc}"); at != std::string::npos) about.replace(at, 5, doc);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->kind, OpenFailure::Kind::System);
        EXPECT_EQ(U8(reason->text), about);
    }
    // A code the system has no text for, and that has no name here: its
    // number alone.
    platform::win32::SystemCalls().formatMessage = [](DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list*) -> DWORD {
        ::SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    };
    EXPECT_EQ(U8(platform::ErrorText(15999)), "Windows error 15999");
    EXPECT_EQ(U8(platform::ErrorText(ERROR_MR_MID_NOT_FOUND)), "Windows error 317 (ERROR_MR_MID_NOT_FOUND)");
    platform::win32::SystemCalls() = {};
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

TEST(Win32Read, FailuresNameTheFullPathTheReasonAndTheCause) {
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    std::filesystem::create_directory(dir.path() / L"folder.hhc");
    WriteBytes(dir.path() / L"busy.hhc", "old");
    // Another program has the file open for writing.
    const HANDLE writer = ::CreateFileW((dir.path() / L"busy.hhc").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    WriteBytes(dir.path() / L"denied.hhc", "old");
    WriteBytes(dir.path() / L"deleting.hhc", "old");
    const std::string base = U8(dir.u16());
    const struct {
        std::u16string path;
        std::string message;
        Cause cause;
        bool waited;  // tried again, as a file held for a moment
        Faults::Fault create;
    } cases[] = {
        {u"sub\\..\\missing.hhc",
         "Cannot open file \"" + base + "\\missing.hhc\". " + U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)),
         Cause::FileMissing, false, {}},
        {u"folder.hhc", "Cannot open file \"" + base + "\\folder.hhc\". It is not a regular file", Cause::Other,
         false, {}},
        {u"busy.hhc",
         "Cannot open file \"" + base + "\\busy.hhc\". " + U8(platform::ErrorText(ERROR_SHARING_VIOLATION)),
         Cause::Held, true, {}},
        {u"\\\\.\\NUL", "Cannot open file \"\\\\.\\NUL\". It is not a regular file", Cause::Other, false, {}},
        // Its ACL lets the user see the file but not read it: for good, told
        // at once.
        {u"denied.hhc",
         "Cannot open file \"" + base + "\\denied.hhc\". " + U8(platform::ErrorText(ERROR_ACCESS_DENIED)),
         Cause::ReadOnly, false, OnlyFor(GENERIC_READ, {ERROR_ACCESS_DENIED, Faults::kForGood, L"denied.hhc"})},
        // Another program is deleting it: every open refused while it goes.
        {u"deleting.hhc",
         "Cannot open file \"" + base + "\\deleting.hhc\". " + U8(platform::ErrorText(ERROR_ACCESS_DENIED)),
         Cause::ReadOnly, true, {ERROR_ACCESS_DENIED, Faults::kForGood, L"deleting.hhc"}},
    };
    for (const auto& c : cases) {
        Faults faults;  // the waits are recorded, not waited
        faults.create = c.create;
        const auto failure = DispatchFailure([&] { platform::ReadWholeFile(c.path); });
        ASSERT_TRUE(failure) << U8(c.path);
        EXPECT_EQ(U8(failure->message), c.message) << U8(c.path);
        EXPECT_EQ(failure->cause, c.cause) << U8(c.path);
        EXPECT_EQ(Total(faults.waits), c.waited ? platform::win32::kHeldRetryBudget : 0u) << U8(c.path);
    }
    ::CloseHandle(writer);
    EXPECT_EQ(platform::ReadWholeFile(u"busy.hhc"), "old");
    EXPECT_FALSE(platform::ReadPage(u"folder.hhc").has_value());
}

// Where the system cannot say which file the open for reading reached (a
// share whose link dropped, a cloud client not running), the load fails
// with its reason and the cause of its class, never as "not a regular
// file"; a folder still is one.
TEST(Win32Read, AFileThatCannotBeQueriedIsToldWithTheSystemsReason) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    fs::create_directory(dir.path() / L"folder.hhc");
    const std::string notRegular = "It is not a regular file";
    const struct {
        const wchar_t* name;
        DWORD error;
        Cause cause;
    } cases[] = {
        {L"Table of Contents.hhc", ERROR_ACCESS_DENIED, Cause::ReadOnly},
        {L"Table of Contents.hhc", ERROR_SHARING_VIOLATION, Cause::Held},
        {L"Table of Contents.hhc", ERROR_NETNAME_DELETED, Cause::Other},
        {L"Table of Contents.hhc", 362, Cause::Other},  // a cloud client not running
        {L"Table of Contents.hhc", 0x2000ABCD, Cause::Other},  // a code the system has no text for
        {L"folder.hhc", ERROR_NETNAME_DELETED, Cause::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(FromWide(c.name)) + ", " + std::to_string(c.error));
        Faults faults;
        faults.fileInfo = {c.error, Faults::kForGood, c.name};
        const fs::path path = dir.path() / c.name;
        const auto failure = DispatchFailure([&] { platform::ReadWholeFile(ToU16(path)); });
        ASSERT_TRUE(failure);
        const bool folder = fs::is_directory(path);
        EXPECT_EQ(U8(failure->message),
                  "Cannot open file \"" + U8(ToU16(path)) + "\". " +
                      (folder ? notRegular : U8(platform::ErrorText(static_cast<int>(c.error)))));
        EXPECT_EQ(failure->cause, c.cause);
    }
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

// What cannot be written is told with the system's reason and its cause;
// what no wait can change (read-only, a folder, a folder that refuses new
// files, a missing folder) at once, with no wait recorded.
TEST(Win32Save, ReadOnlyLockedOrFolderTargetGivesCannotCreateAndKeepsTheBytes) {
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    const std::string base = U8(dir.u16());
    WriteBytes(dir.path() / L"readonly.hhc", "old");
    ASSERT_TRUE(::SetFileAttributesW((dir.path() / L"readonly.hhc").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteBytes(dir.path() / L"locked.hhc", "old");
    WriteBytes(dir.path() / L"refused.hhc", "old");
    // Another program has it open and lets no one write it.
    const HANDLE holder = ::CreateFileW((dir.path() / L"locked.hhc").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::filesystem::create_directory(dir.path() / L"folder.hhc");
    const struct {
        const char* name;
        std::u16string path;
        std::string message;
        Cause cause;
        bool waited;
        Faults::Fault create;
    } cases[] = {
        {"read-only", u"readonly.hhc",
         "Cannot create file \"" + base + "\\readonly.hhc\". " + U8(platform::ErrorText(ERROR_ACCESS_DENIED)),
         Cause::ReadOnly, false, {}},
        {"held by another program", u"locked.hhc",
         "Cannot create file \"" + base + "\\locked.hhc\". " + U8(platform::ErrorText(ERROR_SHARING_VIOLATION)),
         Cause::Held, true, {}},
        {"a folder", u"folder.hhc", "Cannot create file \"" + base + "\\folder.hhc\". It is not a regular file",
         Cause::Other, false, {}},
        {"in a missing folder", u"missing\\x.hhc",
         "Cannot create file \"" + base + "\\missing\\x.hhc\". " + U8(platform::ErrorText(ERROR_PATH_NOT_FOUND)),
         Cause::FileMissing, false, {}},
        {"in a folder that refuses new files", u"refused.hhc",
         "Cannot create file \"" + base + "\\refused.hhc\". " + U8(platform::ErrorText(ERROR_ACCESS_DENIED)),
         Cause::ReadOnly, false, {ERROR_ACCESS_DENIED, Faults::kForGood, L".tmp"}},
    };
    for (const auto& c : cases) {
        Faults faults;  // the waits are recorded, not waited
        faults.create = c.create;
        const auto failure = DispatchFailure([&] { platform::SafeSave(c.path, "new"); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(U8(failure->message), c.message) << c.name;
        EXPECT_EQ(failure->cause, c.cause) << c.name;
        if (c.waited) {
            EXPECT_EQ(Total(faults.waits), platform::win32::kHeldRetryBudget) << c.name;
        } else {
            EXPECT_TRUE(faults.waits.empty()) << c.name << ": waited " << Total(faults.waits) << " ms";
        }
    }
    ::CloseHandle(holder);
    for (const wchar_t* name : {L"readonly.hhc", L"locked.hhc", L"refused.hhc"})
        EXPECT_EQ(ReadBytes(dir.path() / name), "old") << U8(FromWide(name));
    EXPECT_EQ(FolderNames(dir.path()),
              (std::vector<std::wstring>{L"folder.hhc", L"locked.hhc", L"readonly.hhc", L"refused.hhc"}));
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

// A save removes what a killed save of the same file left behind (its
// ".tmp" files, whatever their case, that no one has open), once the file
// is in place and can be read. Never taken: a ".old" file (the old
// contents, maybe their only copy: only its own save removes it), what a
// save of another file in the folder left (the settings file beside the
// contents file: its named new contents may be the only copy of them), a
// folder, and names this tool does not write.
TEST(Win32Save, RemovesOnlyTheLeftoversOfItsOwnFileOnceItIsInPlace) {
    const std::wstring tag = TagOfSavesOf(L"Table of Contents.hhc");
    const std::wstring other = TagOfSavesOf(L"deriveriz.ini");
    ASSERT_EQ(tag.size(), 3u);
    ASSERT_NE(tag, other);
    EXPECT_EQ(TagOfSavesOf(L"TABLE OF CONTENTS.HHC"), tag);
    const std::wstring ours = L".~deriveriz-" + tag;
    // The tag in capitals: no save writes it (tags are small letters and
    // digits), though the folder's search, which ignores case, finds it.
    std::wstring capitals = tag;
    for (wchar_t& c : capitals) c = static_cast<wchar_t>(std::towupper(c));
    ASSERT_NE(capitals, tag) << "the tag has a letter";
    const std::vector<std::wstring> kept = {
        L".Table of Contents.hhc.backup",  // a user's backup
        ours + L"ab.tmp",                  // five characters: not ours
        ours + L"abcd.tmp",                // seven
        ours + L"a_1.tmp",                 // not a letter or digit
        ours + L"@[`.tmp",                 // the characters just before and after the letters
        ours + L"{9a.tmp",
        L"~deriveriz-" + tag + L"abc.tmp", // no dot in front
        ours + L"Bsy.tmp",                 // ours, but a save has it open
        ours + L"AbC.bak",                 // another ending of the same length
        ours + L"xY9.old",                 // a replaced file's backup, left by a killed save
        L".~deriveriz-" + other + L"xY9.tmp",  // left by a save of another file
        L".~deriveriz-" + capitals + L"qR7.tmp",  // not this file's tag as it is spelt
        L".~deriveriz-aB3xY9.tmp",         // no tag of a file (an earlier version's name)
    };
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "the saved file can be read" : "the saved file cannot be read");
        TempDir dir;
        const auto file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        for (const auto& name : kept) WriteBytes(dir.path() / name, "keep");
        // Every kind of character this tool's names hold, at the ends of
        // its ranges.
        const std::vector<std::wstring> leftovers = {ours + L"xY9.tmp", ours + L"A0a.tmp", ours + L"Z9z.tmp"};
        for (const auto& name : leftovers) WriteBytes(dir.path() / name, "a killed save's new contents");
        std::filesystem::create_directory(dir.path() / (ours + L"dir.tmp"));
        const HANDLE busy = ::CreateFileW((dir.path() / (ours + L"Bsy.tmp")).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(busy, INVALID_HANDLE_VALUE);
        {
            Faults faults;
            if (!readable) {
                // Once the file is replaced, the share stops answering reads.
                faults.onReplace = [&] {
                    faults.create = {ERROR_NETNAME_DELETED, Faults::kForGood, L"Table of Contents.hhc"};
                    faults.create.access = GENERIC_READ;
                };
            }
            EXPECT_EQ(SaveMessage(file), "(no failure)");
        }
        ::CloseHandle(busy);
        std::vector<std::wstring> expected = kept;
        expected.push_back(ours + L"dir.tmp");
        expected.push_back(L"Table of Contents.hhc");
        if (!readable) expected.insert(expected.end(), leftovers.begin(), leftovers.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(dir.path()), expected);
        for (const auto& name : kept) EXPECT_EQ(ReadBytes(dir.path() / name), "keep") << U8(FromWide(name));
        EXPECT_EQ(ReadBytes(file), "the new contents");
    }
}

// A save's temporary name is drawn at random; ReplaceFileW keeps the
// replaced file under the same name ending in ".old", and the save removes
// that once done. A ".old" file that an earlier save left (one its message
// told the editor to keep) may hold the only copy of its contents: a save
// that draws its name draws again, and neither replaces nor removes it.
TEST(Win32Save, ALeftoverOldCopyUnderTheDrawnNameIsNeitherReplacedNorRemoved) {
    for (const int taken : {1, 3}) {
        for (const bool firstSave : {false, true}) {
            SCOPED_TRACE(std::to_string(taken) + " drawn names taken" + (firstSave ? ", a first save" : ""));
            TempDir dir;
            const fs::path file = dir.path() / L"Table of Contents.hhc";
            if (!firstSave) WriteBytes(file, "old");
            Faults faults;
            // The first names drawn have a leftover ".old" beside them.
            std::vector<std::wstring> leftovers;
            faults.onCreate = [&](const wchar_t* path, DWORD disposition) {
                const std::wstring_view name(path);
                if (disposition != CREATE_NEW || !name.ends_with(L".tmp") || leftovers.size() == std::size_t(taken))
                    return;
                const fs::path old = std::wstring(name.substr(0, name.size() - 4)) + L".old";
                WriteBytes(old, "kept from an earlier save");
                leftovers.push_back(old.filename().wstring());
            };
            EXPECT_EQ(SaveMessage(file), "(no failure)");
            ASSERT_EQ(leftovers.size(), std::size_t(taken));
            std::vector<std::pair<std::wstring, std::string>> there = {{L"Table of Contents.hhc", "the new contents"}};
            for (const auto& name : leftovers) there.emplace_back(name, "kept from an earlier save");
            std::sort(there.begin(), there.end());
            EXPECT_EQ(Files(dir.path()), there);
        }
    }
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

// Where the system gives no file IDs (zero from the WebDAV redirector and
// some network storage, or all ones), the template page and an issue's old
// page would look like one file: no two files count as one then, and the
// page is copied. Onto itself, too, it stays whole.
TEST(Win32PageCopy, WithoutFileIdsThePageIsCopiedAndStaysWholeOntoItself) {
    for (const std::uint64_t id : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        SCOPED_TRACE(id);
        TempDir dir;
        WriteBytes(dir.path() / L"main.htm", "<html>page</html>");
        fs::create_directories(dir.path() / L"rizad5" / L"frame");
        const fs::path old = dir.path() / L"rizad5" / L"frame" / L"main.htm";
        WriteBytes(old, "an old page");
        Faults faults;
        faults.fileIds[L"main.htm"] = id;
        const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
        ASSERT_TRUE(page.has_value());
        const std::vector<std::u16string> below = {u"rizad5", u"frame", u"main.htm"};
        EXPECT_TRUE(platform::CopyPage(*page, dir.u16(), below));
        EXPECT_EQ(ReadBytes(old), "<html>page</html>");
        const std::vector<std::u16string> itself = {u"main.htm"};
        EXPECT_TRUE(platform::CopyPage(*page, dir.u16(), itself));
        EXPECT_EQ(ReadBytes(dir.path() / L"main.htm"), "<html>page</html>");
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::wstring>{L"main.htm", L"rizad5"}));
    }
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

// A scanner or sync client holds a file it has just seen for a second or
// two: a hold of up to about three seconds is waited out and the save goes
// through; one that does not end is reported after the few seconds the
// tool promises, not waited for longer.
TEST(Win32SaveFaults, AHoldOfAFewSecondsIsWaitedOutAndALastingOneIsNot) {
    static DWORD waited;
    static DWORD heldFor;
    struct Case {
        const char* name;
        DWORD hold;  // of waiting, in milliseconds
        bool saved;
    };
    const Case cases[] = {
        {"held for 1.2 s", 1200, true},
        {"held for 3 s", 3000, true},
        {"held for good", INFINITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        waited = 0;
        heldFor = c.hold;
        auto& calls = platform::win32::SystemCalls();
        calls.sleep = [](DWORD milliseconds) { waited += milliseconds; };
        calls.createFile = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) -> HANDLE {
            const std::wstring_view path(name);
            if (waited < heldFor && (access & GENERIC_WRITE) != 0 && path.ends_with(L"\\Table of Contents.hhc")) {
                ::SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
            return ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
        };
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        calls = platform::win32::Calls{};
        if (c.saved) {
            EXPECT_FALSE(failure) << U8(failure->message);
            EXPECT_EQ(ReadBytes(file), "the new contents");
            EXPECT_GE(waited, c.hold);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->cause, Cause::Held) << U8(failure->message);
            EXPECT_EQ(ReadBytes(file), "old");
            EXPECT_GE(waited, 3000u);
            EXPECT_LE(waited, 5000u);
        }
    }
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
        {"another failure", ERROR_WRITE_FAULT, Faults::kForGood, nullptr, 0, "old", true},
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

// A network share that refuses ReplaceFileW (no WRITE_DAC with "Change"
// rights: access denied; other redirectors: invalid parameter, not
// supported, invalid function) while the contents file's name still holds
// the old file: the new file is moved over it. When the move is refused
// too, the old file stays and the message gives the replace's reason.
TEST(Win32SaveFaults, AShareThatRefusesReplaceGetsTheNewFileByAMove) {
    const DWORD refusals[] = {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED,
                              ERROR_INVALID_FUNCTION};
    const struct {
        const char* name;
        DWORD moveError;       // the move over the old file fails for good with this
        bool anotherFileThere;  // between the replace and the move, another program put a file there
        std::string contents;
    } ways[] = {
        {"the move works", 0, false, "the new contents"},
        {"the move is refused", ERROR_ACCESS_DENIED, false, "old"},
        {"the move fails otherwise", ERROR_WRITE_PROTECT, false, "old"},
        {"another file took the name", 0, true, "another program's"},
    };
    // Where the share gives no file IDs, the old file is known by its
    // volume, size and time.
    for (const bool ids : {true, false})
    for (const DWORD refusal : refusals) {
        for (const auto& way : ways) {
            const std::string name = std::to_string(refusal) + ", " + way.name + (ids ? "" : ", no file IDs");
            TempDir dir;
            const fs::path file = dir.path() / L"Table of Contents.hhc";
            WriteBytes(file, "old");
            Faults faults;
            if (!ids) faults.fileIds[L"Table of Contents.hhc"] = 0;
            faults.replace = {refusal, Faults::kForGood, L"Table of Contents.hhc"};
            if (way.anotherFileThere) {
                // An editor's save: the old file renamed away, a new one written.
                faults.replace.effect = [&](const wchar_t*, const wchar_t*, const wchar_t*) {
                    ::MoveFileExW(file.c_str(), (dir.path() / L"editor's backup").c_str(), 0);
                    WriteBytes(file, "another program's");
                };
            }
            if (way.moveError) {
                faults.move = {way.moveError, Faults::kForGood, L".tmp"};
                faults.move.to = L"Table of Contents.hhc";
            }
            int replaces = 0;
            faults.onReplace = [&] { ++replaces; };
            const std::string message = SaveMessage(file);
            const bool saved = way.contents == "the new contents";
            EXPECT_EQ(message, saved ? "(no failure)"
                                     : "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                           U8(platform::ErrorText(static_cast<int>(refusal))))
                << name;
            std::vector<std::pair<std::wstring, std::string>> files = {{L"Table of Contents.hhc", way.contents}};
            if (way.anotherFileThere) files.emplace_back(L"editor's backup", "old");
            EXPECT_EQ(Files(dir.path()), files) << name;
            // A refusal is no hold: ReplaceFileW is not tried again.
            EXPECT_EQ(replaces, 1) << name;
            if (saved) {
                ASSERT_FALSE(faults.moves.empty()) << name;
                const auto& [from, to, flags] = faults.moves.back();
                EXPECT_TRUE(to.ends_with(L"\\Table of Contents.hhc")) << name;
                EXPECT_EQ(flags, DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}) << name;
                EXPECT_TRUE(faults.waits.empty()) << name;
            }
            if (way.anotherFileThere) {
                for (const auto& [from, to, flags] : faults.moves)
                    EXPECT_FALSE(to.ends_with(L"\\Table of Contents.hhc")) << name << ": moved over another file";
            }
        }
    }
}

// When neither the new nor the old file can be put under the contents
// file's name, both are renamed out of this tool's leftover names
// ("Table of Contents.hhc.new", ".old", numbered when taken), never over
// an existing file; where even that is refused, they keep their names and
// are made read-only. The message names them, and no later save into the
// folder removes them.
TEST(Win32SaveFaults, WhenNothingCanBePutInPlaceBothCopiesAreNamedAndKept) {
    struct Case {
        const char* name;
        DWORD error;
        void (*effect)(const wchar_t*, const wchar_t*, const wchar_t*);
        bool oldKept;             // the old bytes are under the backup name
        bool renamesRefused;      // every move is refused, not only those to the contents file's name
        std::vector<std::wstring> taken;  // names already there (a user's files)
        std::wstring newName, oldName;    // where the message says the contents are (empty: a leftover name)
    };
    const std::vector<Case> cases = {
        {"replaced file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, &ReplacedFileRemoved, false, false, {},
         L"Table of Contents.hhc.new", L""},
        {"replaced file under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, &ReplacedFileMovedToBackup, true,
         false, {}, L"Table of Contents.hhc.new", L"Table of Contents.hhc.old"},
        {"the names are taken", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, &ReplacedFileMovedToBackup, true, false,
         {L"Table of Contents.hhc.new", L"Table of Contents.hhc.old", L"Table of Contents.hhc.new-2"},
         L"Table of Contents.hhc.new-3", L"Table of Contents.hhc.old-2"},
        {"no rename at all", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, &ReplacedFileMovedToBackup, true, true, {}, L"",
         L""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        for (const auto& name : c.taken) WriteBytes(dir.path() / name, "a user's copy");
        std::optional<Failure> failure;
        {
            Faults faults;
            faults.replace = {c.error, 1, L"Table of Contents.hhc", c.effect};
            faults.move = {ERROR_ACCESS_DENIED, Faults::kForGood, L""};
            if (!c.renamesRefused) faults.move.to = L"\\Table of Contents.hhc";
            failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        }
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->cause, Cause::NotInPlace) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
        // Where the bytes are: the names the message must give.
        std::wstring newName, oldName;
        for (const auto& [name, bytes] : Files(dir.path())) {
            if (bytes == "the new contents") newName = name;
            if (bytes == "old") oldName = name;
        }
        ASSERT_FALSE(newName.empty()) << c.name << ": the new contents are lost";
        ASSERT_EQ(oldName.empty(), !c.oldKept) << c.name;
        if (!c.newName.empty()) {
            EXPECT_EQ(newName, c.newName) << c.name;
        }
        if (!c.oldName.empty()) {
            EXPECT_EQ(oldName, c.oldName) << c.name;
        }
        std::string expected = "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                               U8(platform::ErrorText(static_cast<int>(c.error))) +
                               ". The file is not there now: its new contents are in \"" +
                               U8(ToU16(dir.path() / newName)) + "\"";
        if (c.oldKept) expected += ", its old contents in \"" + U8(ToU16(dir.path() / oldName)) + "\"";
        EXPECT_EQ(U8(failure->message), expected) << c.name;
        for (const auto& name : c.taken) EXPECT_EQ(ReadBytes(dir.path() / name), "a user's copy") << c.name;

        // The user puts a contents file back; the next save into the folder
        // (the run again, or the settings file) keeps both named copies.
        WriteBytes(file, "put back by hand");
        EXPECT_EQ(SaveMessage(file), "(no failure)") << c.name;
        EXPECT_EQ(SaveMessage(dir.path() / L"deriveriz.ini"), "(no failure)") << c.name;
        EXPECT_EQ(ReadBytes(dir.path() / newName), "the new contents") << c.name;
        if (c.oldKept) {
            EXPECT_EQ(ReadBytes(dir.path() / oldName), "old") << c.name;
        }
        EXPECT_EQ(FolderNames(dir.path()).size(), 2 + c.taken.size() + (c.oldKept ? 2 : 1)) << c.name;
    }
}

// A share whose link drops while ReplaceFileW works: the replace fails
// (ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR, or its documented partial
// failure) and no name can be looked at. The same where the project
// folder itself goes (a USB disk pulled, a mapped drive letter dropped):
// every look answers "path not found", which says that the folder is not
// there, not that the file is gone. Nothing is taken for gone:
// nothing is moved, both files are kept, and the message names them and
// says that the state could not be checked (Cause::Unchecked). With the
// link back, what the message said holds, and the next saves into the
// folder keep every copy that may be the only one: the settings file's
// save takes neither; the contents file's next save takes only the new
// contents it has just replaced, never the old ones.
TEST(Win32SaveFaults, WhenTheLinkDropsNothingIsTakenForGoneAndEveryCopyIsKept) {
    struct Case {
        const char* name;
        DWORD error;    // what ReplaceFileW answers
        bool oldMoved;  // it had moved the old file to the backup name when the link dropped
        DWORD looks = ERROR_NETNAME_DELETED;  // what every call answers while the link is down
    };
    const std::vector<Case> cases = {
        {"the link drops before the replace does anything", ERROR_NETNAME_DELETED, false},
        {"an unexpected network error, nothing done", ERROR_UNEXP_NET_ERR, false},
        {"the old file under the backup name, then the link drops", ERROR_NETNAME_DELETED, true},
        {"the replacement cannot be moved, then the link drops", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
        {"the disk pulled before the replace does anything", ERROR_PATH_NOT_FOUND, false, ERROR_PATH_NOT_FOUND},
        {"the old file under the backup name, then the disk pulled", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true,
         ERROR_PATH_NOT_FOUND},
        {"the replacement cannot be moved, then the drive letter dropped", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false,
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        Faults faults;
        fs::path temp, backup;
        faults.replace = {c.error, 1, L"Table of Contents.hhc",
                          [&](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backupName) {
                              temp = replacement;
                              backup = backupName;
                              if (c.oldMoved) ::MoveFileExW(replaced, backupName, 0);
                              faults.dropped = dir.path().wstring();
                              faults.droppedError = c.looks;
                          }};
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, Cause::Unchecked);
        EXPECT_EQ(U8(failure->message),
                  "Cannot create file \"" + U8(ToU16(file)) + "\". " + U8(platform::ErrorText(static_cast<int>(c.error))) +
                      ". Whether the file is still there could not be checked (" +
                      U8(platform::ErrorText(static_cast<int>(c.looks))) + "): its new contents are kept in \"" +
                      U8(ToU16(temp)) + "\", its old contents may be in \"" + U8(ToU16(backup)) + "\"");

        // The link back: the files are where the message said.
        faults.dropped.clear();
        std::vector<std::pair<std::wstring, std::string>> there = {{temp.filename().wstring(), "the new contents"}};
        there.emplace_back(c.oldMoved ? backup.filename().wstring() : L"Table of Contents.hhc", "old");
        std::sort(there.begin(), there.end());
        EXPECT_EQ(Files(dir.path()), there);
        // The settings file saved into the same folder takes neither.
        EXPECT_EQ(SaveMessage(dir.path() / L"deriveriz.ini"), "(no failure)");
        there.emplace_back(L"deriveriz.ini", "the new contents");
        std::sort(there.begin(), there.end());
        EXPECT_EQ(Files(dir.path()), there);
        // The contents file in place again (as the message tells, or as it
        // was), saved: the new contents it replaces go, the old ones stay.
        if (c.oldMoved) {
            ASSERT_TRUE(::MoveFileExW(temp.c_str(), file.c_str(), 0));
        }
        EXPECT_EQ(Message([&] { platform::SafeSave(ToU16(file), "saved again"); }), "(no failure)");
        std::vector<std::pair<std::wstring, std::string>> after = {{L"Table of Contents.hhc", "saved again"},
                                                                   {L"deriveriz.ini", "the new contents"}};
        if (c.oldMoved) after.emplace_back(backup.filename().wstring(), "old");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Files(dir.path()), after);
    }
}

// ReplaceFileW failed after it had moved the old file to the backup name,
// and another program has put a file under the name meanwhile: that file
// stays, and the old contents are kept and named.
TEST(Win32SaveFaults, AFileThatTookTheNameMeanwhileStaysAndTheOldContentsAreNamed) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    Faults faults;
    faults.replace = {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, L"Table of Contents.hhc",
                      [&](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
                          ReplacedFileMovedToBackup(replaced, replacement, backup);
                          WriteBytes(file, "another program's");
                      }};
    EXPECT_EQ(SaveMessage(file), "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                     U8(platform::ErrorText(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)) +
                                     ". Its old contents are kept in \"" + U8(ToU16(file)) + ".old\"");
    EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{
                                     {L"Table of Contents.hhc", "another program's"},
                                     {L"Table of Contents.hhc.old", "old"}}));
}

// Controlled Folder Access (Windows Security, "Ransomware protection")
// refuses a program it does not know a new file in a folder it guards, and
// a write to a file there, as if the file were not there
// (ERROR_FILE_NOT_FOUND). Where the file or its folder is known to be
// there, the message says what it is, at once (Cause::Blocked); a file
// that really went meanwhile is still told as missing.
TEST(Win32SaveFaults, ControlledFolderAccessIsToldAsWhatItIs) {
    const std::string blocked =
        ". Windows refused to write in this folder, which is there: if Windows Security reported a blocked change, "
        "allow this program under Controlled folder access";
    struct Case {
        const char* name;
        const wchar_t* target;
        bool exists;
        Faults::Fault create;
        Cause cause;
    };
    TempDir dir;
    const fs::path contents = dir.path() / L"Table of Contents.hhc";
    const std::vector<Case> cases = {
        {"the contents file opened for writing", L"Table of Contents.hhc", true,
         OnlyFor(GENERIC_WRITE, {ERROR_FILE_NOT_FOUND, Faults::kForGood, L"Table of Contents.hhc"}), Cause::Blocked},
        {"a new file beside the contents file", L"Table of Contents.hhc", true,
         {ERROR_FILE_NOT_FOUND, Faults::kForGood, L".tmp"}, Cause::Blocked},
        {"the settings file's first save", L"deriveriz.ini", false, {ERROR_FILE_NOT_FOUND, Faults::kForGood, L".tmp"},
         Cause::Blocked},
        {"the contents file removed between the look and the open", L"Table of Contents.hhc", true,
         OnlyFor(GENERIC_WRITE, {ERROR_FILE_NOT_FOUND, 1, L"Table of Contents.hhc",
                                 [&](const wchar_t*, const wchar_t*, const wchar_t*) { fs::remove(contents); }}),
         Cause::FileMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.target;
        fs::remove(dir.path() / L"deriveriz.ini");
        WriteBytes(contents, "old");
        Faults faults;
        faults.create = c.create;
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(U8(failure->message), "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                            U8(platform::ErrorText(ERROR_FILE_NOT_FOUND)) +
                                            (c.cause == Cause::Blocked ? blocked : ""));
        EXPECT_EQ(failure->cause, c.cause);
        EXPECT_TRUE(faults.waits.empty()) << "waited " << Total(faults.waits) << " ms";
        std::vector<std::pair<std::wstring, std::string>> left;
        if (c.cause != Cause::FileMissing) left.emplace_back(L"Table of Contents.hhc", "old");
        EXPECT_EQ(Files(dir.path()), left);
    }
}

// A write-open that answers "not found" for a file the look has just
// found is told by which file is there now, looked up by its volume and
// file ID: the very file the run read (or, without a read, the one this
// save found) is Controlled Folder Access; another file in its place (a
// sync client that removes the file and renames its download into place)
// is a changed file; a link that leads to no file (deriveriz.ini a link to
// a file removed, or into a folder gone) is told as a broken link, by its
// name; where which file it is cannot be read (the query refused, no file
// IDs on this file system, a share whose link drops), "could not check".
// Controlled Folder Access is never told on a guess. Nothing is written
// in any of them, and no temporary file stays.
TEST(Win32SaveFaults, AFileThatAnswersNotFoundIsToldByWhichFileIsThere) {
    const std::string blocked =
        ". Windows refused to write in this folder, which is there: if Windows Security reported a blocked change, "
        "allow this program under Controlled folder access";
    const std::string unchecked = ". A file is there, and whether it is the one this run read could not be checked (";
    const auto fileNotFound = U8(platform::ErrorText(ERROR_FILE_NOT_FOUND));
    struct Case {
        const char* name;
        const wchar_t* target;
        bool read;  // saved with the stamp of the run's read
        // Sets the faults up once the file is read; `file` is the target.
        std::function<void(Faults&, const fs::path& file)> arrange;
        Cause cause;
        std::string told;  // after "Cannot create file "…". " (or the whole message for a changed file)
        std::string left;  // what the target holds afterwards
    };
    const auto refusedForWriting = [](const fs::path& file, Faults::Effect effect = nullptr) {
        return OnlyFor(GENERIC_WRITE,
                       {ERROR_FILE_NOT_FOUND, Faults::kForGood, file.filename().wstring(), std::move(effect)});
    };
    // A sync client's update: its download renamed over the file.
    const auto download = [](const fs::path& file) {
        return [file](const wchar_t*, const wchar_t*, const wchar_t*) {
            const fs::path downloaded = file.parent_path() / L"download.part";
            WriteBytes(downloaded, "the sync client's");
            ::MoveFileExW(downloaded.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        };
    };
    // A link that leads nowhere: the name is a reparse point with the
    // symbolic link's tag, and every open that follows it answers `error`.
    const auto brokenLink = [](DWORD error) {
        return [error](Faults& faults, const fs::path& file) {
            faults.tags[file.filename().wstring()] = IO_REPARSE_TAG_SYMLINK;
            faults.create = {error, Faults::kForGood, file.filename().wstring()};
            faults.create.unlessFlags = FILE_FLAG_OPEN_REPARSE_POINT;
        };
    };
    const std::string linkTold = "\" is a link to a file that is not there: remove the link, or put back the file "
                                 "it leads to";
    const auto removedAfterTheRefusal = [&](Faults& f, const fs::path& file) {
        auto refused = std::make_shared<bool>(false);
        f.create = refusedForWriting(file, [refused](const wchar_t*, const wchar_t*, const wchar_t*) { *refused = true; });
        f.create.times = 1;
        f.onCreate = [refused, file](const wchar_t* path, DWORD) {
            if (*refused && fs::path(path).filename() == file.filename()) ::DeleteFileW(file.c_str());
        };
    };
    const std::vector<Case> cases = {
        {"the contents file that the run read, refused", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) { f.create = refusedForWriting(file); }, Cause::Blocked,
         fileNotFound + blocked, "old"},
        {"the settings file this save found, refused", L"deriveriz.ini", false,
         [&](Faults& f, const fs::path& file) { f.create = refusedForWriting(file); }, Cause::Blocked,
         fileNotFound + blocked, "old"},
        {"another file renamed into the contents file's place", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) { f.create = refusedForWriting(file, download(file)); f.create.times = 1; },
         Cause::Changed, "another program changed it after this run read it. Nothing was written; run the update again.",
         "the sync client's"},
        {"another file renamed into the settings file's place", L"deriveriz.ini", false,
         [&](Faults& f, const fs::path& file) { f.create = refusedForWriting(file, download(file)); f.create.times = 1; },
         Cause::Changed,
         "another program put another file under its name while it was being saved. Nothing was written; try again.",
         "the sync client's"},
        {"no file IDs on this file system", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file);
             f.fileIds[file.filename().wstring()] = 0;
         },
         Cause::Unchecked, fileNotFound + unchecked + "the file system gives no file IDs). Nothing was written; try again",
         "old"},
        {"which file it is cannot be read", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file);
             f.fileInfo = {ERROR_INVALID_FUNCTION, Faults::kForGood, file.filename().wstring()};
         },
         Cause::Unchecked,
         fileNotFound + unchecked + U8(platform::ErrorText(ERROR_INVALID_FUNCTION)) + "). Nothing was written; try again",
         "old"},
        {"which file the settings file was cannot be read", L"deriveriz.ini", false,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file);
             f.fileInfo = {ERROR_INVALID_FUNCTION, 1, file.filename().wstring()};
         },
         Cause::Unchecked,
         fileNotFound + unchecked + U8(platform::ErrorText(ERROR_INVALID_FUNCTION)) + "). Nothing was written; try again",
         "old"},
        {"the share's link drops at the refusal", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file, [&f, file](const wchar_t*, const wchar_t*, const wchar_t*) {
                 f.dropped = file.parent_path().wstring();
             });
             f.create.times = 1;
         },
         Cause::Unchecked,
         fileNotFound + ". Whether a file is there now could not be checked (" +
             U8(platform::ErrorText(ERROR_NETNAME_DELETED)) + "). Nothing was written; try again",
         "old"},
        {"deriveriz.ini a link to a file removed", L"deriveriz.ini", false, brokenLink(ERROR_FILE_NOT_FOUND),
         Cause::BrokenLink, fileNotFound + ". \"deriveriz.ini" + linkTold, "old"},
        {"deriveriz.ini a link into a folder gone", L"deriveriz.ini", false, brokenLink(ERROR_PATH_NOT_FOUND),
         Cause::BrokenLink, U8(platform::ErrorText(ERROR_PATH_NOT_FOUND)) + ". \"deriveriz.ini" + linkTold, "old"},
        {"the contents file a link that broke after the read", L"Table of Contents.hhc", true,
         brokenLink(ERROR_FILE_NOT_FOUND), Cause::BrokenLink,
         fileNotFound + ". \"Table of Contents.hhc" + linkTold, "old"},
        {"deriveriz.ini a link in a loop of links", L"deriveriz.ini", false, brokenLink(ERROR_CANT_RESOLVE_FILENAME),
         Cause::BrokenLink, U8(platform::ErrorText(ERROR_CANT_RESOLVE_FILENAME)) + ". \"deriveriz.ini" + linkTold,
         "old"},
        {"deriveriz.ini a link to a reparse point no filter reads", L"deriveriz.ini", false,
         brokenLink(ERROR_CANT_ACCESS_FILE), Cause::BrokenLink,
         U8(platform::ErrorText(ERROR_CANT_ACCESS_FILE)) + ". \"deriveriz.ini" + linkTold, "old"},
        // A cloud file whose sync client is not running: no link, told in
        // the system's words.
        {"a cloud file that cannot be reached", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.tags[file.filename().wstring()] = IO_REPARSE_TAG_CLOUD_6;
             f.create = {ERROR_CANT_ACCESS_FILE, Faults::kForGood, file.filename().wstring()};
             f.create.unlessFlags = FILE_FLAG_OPEN_REPARSE_POINT;
         },
         Cause::Other, U8(platform::ErrorText(ERROR_CANT_ACCESS_FILE)), "old"},
        // A link that leads to a file: which file it is decides, as above.
        {"a link to a file which cannot be told", L"deriveriz.ini", false,
         [&](Faults& f, const fs::path& file) {
             f.tags[file.filename().wstring()] = IO_REPARSE_TAG_SYMLINK;
             f.create = refusedForWriting(file);
             f.fileInfo = {ERROR_INVALID_FUNCTION, Faults::kForGood, file.filename().wstring()};
         },
         Cause::Unchecked,
         fileNotFound + unchecked + U8(platform::ErrorText(ERROR_INVALID_FUNCTION)) + "). Nothing was written; try again",
         "old"},
        // Gone between the look after the refusal and the open that tells
        // which file it is: the file the run read went (a sync client's
        // delete before its rename), which is a change; without a read,
        // the system's reason.
        {"the file removed after the refusal", L"Table of Contents.hhc", true, removedAfterTheRefusal, Cause::Changed,
         "another program changed it after this run read it. Nothing was written; run the update again.", ""},
        {"the settings file removed after the refusal", L"deriveriz.ini", false, removedAfterTheRefusal,
         Cause::FileMissing, fileNotFound, ""},
        // Gone at the refusal: the same.
        {"the file the run read removed at the refusal", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file, [file](const wchar_t*, const wchar_t*, const wchar_t*) {
                 ::DeleteFileW(file.c_str());
             });
             f.create.times = 1;
         },
         Cause::Changed, "another program changed it after this run read it. Nothing was written; run the update again.",
         ""},
        // A folder that took the name is told as a folder, as the first
        // look tells it, not as "a file is there".
        {"a folder put under the name at the refusal", L"Table of Contents.hhc", true,
         [&](Faults& f, const fs::path& file) {
             f.create = refusedForWriting(file, [file](const wchar_t*, const wchar_t*, const wchar_t*) {
                 ::DeleteFileW(file.c_str());
                 fs::create_directory(file);
             });
             f.create.times = 1;
         },
         Cause::Other, "It is not a regular file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / c.target;
        WriteBytes(file, "old");
        Faults faults;
        FileStamp stamp;
        if (c.read) platform::ReadWholeFile(ToU16(file), &stamp);
        c.arrange(faults, file);
        const auto failure =
            DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents", c.read ? &stamp : nullptr); });
        faults.dropped.clear();
        ASSERT_TRUE(failure);
        EXPECT_EQ(U8(failure->message), failure->cause == Cause::Changed
                                            ? "Cannot save file \"" + U8(ToU16(file)) + "\": " + c.told
                                            : "Cannot create file \"" + U8(ToU16(file)) + "\". " + c.told);
        EXPECT_EQ(failure->cause, c.cause);
        EXPECT_TRUE(faults.waits.empty()) << "waited " << Total(faults.waits) << " ms";
        std::vector<std::pair<std::wstring, std::string>> left;
        if (!c.left.empty()) left.emplace_back(c.target, c.left);
        // The folder a case put under the name stays as it is.
        if (fs::is_directory(file)) {
            EXPECT_TRUE(fs::is_empty(file));
            fs::remove(file);
        }
        EXPECT_EQ(Files(dir.path()), left);
    }
}

TEST(Win32SaveFaults, AFileHeldForAMomentIsTriedAgainAndOneHeldForGoodIsReported) {
    struct Case {
        const char* name;
        Faults::Fault create, replace;
        bool saved;
        DWORD reported;  // the error the message names when not saved
        bool waited;     // the whole budget, for a file held for good
    };
    const std::wstring target = L"Table of Contents.hhc";
    const std::vector<Case> cases = {
        {"sharing violation on open, three times", {ERROR_SHARING_VIOLATION, 3, target}, {}, true, 0, false},
        {"lock violation on open, twice", {ERROR_LOCK_VIOLATION, 2, target}, {}, true, 0, false},
        // A file being deleted refuses every open, also one for its
        // attributes, until it is gone: here the save's look at which file
        // it is, its open for writing and the open that tells a file being
        // deleted from one that refuses for good.
        {"access denied on every open for a moment (a file being deleted)", {ERROR_ACCESS_DENIED, 3, target}, {},
         true, 0, false},
        {"sharing violation on the temporary file, once", {ERROR_SHARING_VIOLATION, 1, L".tmp"}, {}, true, 0, false},
        {"sharing violation on replace, four times", {}, {ERROR_SHARING_VIOLATION, 4, target}, true, 0, false},
        {"unable to remove the replaced file, five times", {}, {ERROR_UNABLE_TO_REMOVE_REPLACED, 5, target}, true,
         0, false},
        {"sharing violation on open, for good",
         {ERROR_SHARING_VIOLATION, Faults::kForGood, target},
         {},
         false,
         ERROR_SHARING_VIOLATION,
         true},
        {"sharing violation on replace, for good", {}, {ERROR_SHARING_VIOLATION, Faults::kForGood, target}, false,
         ERROR_SHARING_VIOLATION, true},
        // Not a hold: reported at once.
        {"disk full on the temporary file", {ERROR_DISK_FULL, Faults::kForGood, L".tmp"}, {}, false, ERROR_DISK_FULL,
         false},
        {"access denied on the temporary file (a new file)", {ERROR_ACCESS_DENIED, Faults::kForGood, L".tmp"}, {},
         false, ERROR_ACCESS_DENIED, false},
        // A file that refuses writing but opens for its attributes refuses
        // for good (its ACL, a share's read rights, Program Files): told at
        // once. One that refuses every open is being deleted: waited for.
        {"access denied for writing only, for good", OnlyFor(GENERIC_WRITE, {ERROR_ACCESS_DENIED, Faults::kForGood, target}),
         {}, false, ERROR_ACCESS_DENIED, false},
        {"access denied on every open, for good", {ERROR_ACCESS_DENIED, Faults::kForGood, target}, {}, false,
         ERROR_ACCESS_DENIED, true},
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
        // Growing waits, the whole budget for a file held for good.
        for (std::size_t i = 1; i + 1 < faults.waits.size(); ++i)
            EXPECT_LT(faults.waits[i - 1], faults.waits[i]) << c.name << ": the waits grow";
        if (c.waited) {
            EXPECT_EQ(Total(faults.waits), platform::win32::kHeldRetryBudget) << c.name;
        } else if (!c.saved) {
            EXPECT_TRUE(faults.waits.empty()) << c.name << ": waited " << Total(faults.waits) << " ms";
        } else {
            EXPECT_FALSE(faults.waits.empty()) << c.name;
        }
    }
}

// A first save (no file yet) whose new file cannot take its name leaves
// nothing behind: no contents file, no temporary file.
TEST(Win32SaveFaults, AFirstSaveThatCannotTakeItsNameLeavesNothing) {
    const struct {
        const char* name;
        DWORD error;
        Cause cause;
        bool waited;
    } cases[] = {
        {"write-protected", ERROR_WRITE_PROTECT, Cause::ReadOnly, false},
        {"held by another program", ERROR_SHARING_VIOLATION, Cause::Held, true},
        {"another failure", ERROR_WRITE_FAULT, Cause::Other, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Faults faults;
        faults.move = {c.error, Faults::kForGood, L".tmp"};
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(dir.path() / L"deriveriz.ini"), "C:\\x\r\n"); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(U8(failure->message), "Cannot create file \"" + U8(ToU16(dir.path() / L"deriveriz.ini")) + "\". " +
                                            U8(platform::ErrorText(static_cast<int>(c.error))))
            << c.name;
        EXPECT_EQ(failure->cause, c.cause) << c.name;
        EXPECT_TRUE(FolderNames(dir.path()).empty()) << c.name;
        EXPECT_EQ(faults.waits.empty(), !c.waited) << c.name;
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
    EXPECT_GE(Total(faults.waits), platform::win32::kHeldRetryBudget);
    // Let go, the same save goes through.
    EXPECT_EQ(SaveMessage(file), "(no failure)");
    EXPECT_EQ(ReadBytes(file), "the new contents");
}

// The window hands its messages on while a save waits: the hook runs
// before every slice of every wait, and only then.
TEST(Win32SaveFaults, TheWaitHookRunsDuringEveryWait) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    int calls = 0;
    platform::win32::SetWaitHook([&] { ++calls; });
    {
        Faults faults;
        // An open for the attributes alone meets no sharing violation.
        faults.create = OnlyFor(GENERIC_READ | GENERIC_WRITE, {ERROR_SHARING_VIOLATION, 3, L"Table of Contents.hhc"});
        platform::win32::SystemCalls().sleep = &platform::win32::WaitBetweenAttempts;  // real waits: 10, 20, 40 ms
        EXPECT_EQ(SaveMessage(file), "(no failure)");
        EXPECT_GE(calls, 3);
        const int afterWaits = calls;
        EXPECT_EQ(SaveMessage(file), "(no failure)");
        EXPECT_EQ(calls, afterWaits) << "the hook ran without a wait";
    }
    platform::win32::SetWaitHook(nullptr);
    calls = 0;
    platform::win32::WaitBetweenAttempts(1);
    EXPECT_EQ(calls, 0);
    // A long wait comes in slices, the hook before each.
    platform::win32::SetWaitHook([&] { ++calls; });
    platform::win32::WaitBetweenAttempts(3 * platform::win32::kWaitSlice);
    platform::win32::SetWaitHook(nullptr);
    EXPECT_EQ(calls, 3);
}

// The temporary file is kept from the search indexer while it is written;
// the saved file has the attributes of the file it replaced, or a new
// file's.
TEST(Win32Save, TheTemporaryFileIsNotIndexedAndTheSavedFileKeepsItsAttributes) {
    const struct {
        const char* name;
        DWORD before;  // 0: no file yet
    } cases[] = {{"a new file", 0}, {"a plain file", FILE_ATTRIBUTE_ARCHIVE},
                 {"a file kept from the indexer", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        DWORD had = 0;  // what the system kept of them (wine keeps no "not indexed")
        if (c.before) {
            WriteBytes(file, "old");
            ASSERT_TRUE(::SetFileAttributesW(file.c_str(), c.before));
            had = ::GetFileAttributesW(file.c_str());
        }
        Faults faults;
        EXPECT_EQ(SaveMessage(file), "(no failure)") << c.name;
        const auto temp = std::find_if(faults.creates.begin(), faults.creates.end(),
                                       [](const auto& create) { return create.first.ends_with(L".tmp"); });
        ASSERT_NE(temp, faults.creates.end()) << c.name;
        EXPECT_NE(temp->second & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u) << c.name;
        EXPECT_EQ(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                  had & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
            << c.name;
    }
}

TEST(Win32PageCopyFaults, AFailedCopyNeverLeavesAHalfWrittenPage) {
    struct Case {
        const char* name;
        Faults::Fault create, move;
        bool copied;
        bool waited;
        Cause why = Cause::Other;  // what the copy tells of its failure
    };
    const std::vector<Case> cases = {
        {"held for a moment", {ERROR_SHARING_VIOLATION, 2, L".tmp"}, {ERROR_SHARING_VIOLATION, 2, L".tmp"}, true, true},
        {"no room for the page", {ERROR_DISK_FULL, Faults::kForGood, L".tmp"}, {}, false, false},
        // A frame folder that refuses new files: told at once, not after a wait.
        {"frame folder refuses new files", {ERROR_ACCESS_DENIED, Faults::kForGood, L".tmp"}, {}, false, false},
        {"page cannot take the name", {}, {ERROR_ACCESS_DENIED, Faults::kForGood, L".tmp"}, false, true},
        // Controlled Folder Access: "not found" for a new file in a frame
        // folder that is there.
        {"frame folder guarded by Controlled Folder Access", {ERROR_FILE_NOT_FOUND, Faults::kForGood, L".tmp"}, {},
         false, false, Cause::Blocked},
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
        Cause why = Cause::Other;
        EXPECT_EQ(platform::CopyPage(*page, dir.u16(), below, &why), c.copied) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_EQ(Files(frame), (std::vector<std::pair<std::wstring, std::string>>{
                                    {L"main.htm", c.copied ? "<html>new page</html>" : "<html>old page</html>"}}))
            << c.name;
        EXPECT_EQ(!faults.waits.empty(), c.waited) << c.name << ": waited " << Total(faults.waits) << " ms";
    }
}

// ---------------------------------------------------------- reparse tags

// With files on demand every synced folder and file is a reparse point with
// a cloud tag; deduplicated files carry theirs. Only name surrogates
// (symbolic links, junctions) are links: a page copy does not pass through
// them, and passes through every other.
// A copied page is written under a temporary name that the indexer leaves
// alone, and then gets the attributes of a plain new file: it must not keep
// "not content indexed", or Windows Search never finds the issue's page.
// (wine drops that attribute, so the attributes set are what is looked at.)
std::vector<DWORD>& AttributesSet() {
    static std::vector<DWORD> set;
    return set;
}

TEST(Win32PageCopy, TheCopiedPageIsIndexedLikeAnyFile) {
    TempDir dir;
    WriteBytes(dir.path() / L"main.htm", "page");
    fs::create_directories(dir.path() / L"rizad7" / L"rizad7" / L"frame");
    const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
    ASSERT_TRUE(page);
    AttributesSet().clear();
    platform::win32::SystemCalls().setFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                                  LPVOID info, DWORD size) -> BOOL {
        if (kind == FileBasicInfo) AttributesSet().push_back(static_cast<FILE_BASIC_INFO*>(info)->FileAttributes);
        return ::SetFileInformationByHandle(file, kind, info, size);
    };
    const std::vector<std::u16string> below = {u"rizad7", u"rizad7", u"frame", u"main.htm"};
    const bool copied = platform::CopyPage(*page, dir.u16(), below);
    platform::win32::SystemCalls() = platform::win32::Calls{};
    EXPECT_TRUE(copied);
    EXPECT_EQ(ReadBytes(dir.path() / L"rizad7" / L"rizad7" / L"frame" / L"main.htm"), "page");
    ASSERT_FALSE(AttributesSet().empty());
    EXPECT_EQ(AttributesSet().back() & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
    EXPECT_EQ(AttributesSet().back(), DWORD{FILE_ATTRIBUTE_ARCHIVE});
}

TEST(Win32ReparseTags, OnlyNameSurrogatesAreLinksOnTheWayOfAPageCopy) {
    const struct {
        const char* name;
        DWORD tag;
        bool followed;
    } tags[] = {
        {"symbolic link", IO_REPARSE_TAG_SYMLINK, false},
        {"junction (mount point)", IO_REPARSE_TAG_MOUNT_POINT, false},
        {"another name surrogate", 0xA0000123, false},
        {"a tag the system did not give", 0, false},
        {"a tag that cannot be read", Faults::kTagUnreadable, false},
        {"cloud", IO_REPARSE_TAG_CLOUD, true},
        {"cloud, files on demand", IO_REPARSE_TAG_CLOUD_6, true},
        {"cloud, last", IO_REPARSE_TAG_CLOUD_F, true},
        {"deduplicated", IO_REPARSE_TAG_DEDUP, true},
        {"container isolation", IO_REPARSE_TAG_WCI, true},
        {"another tag", 0x80000123, true},
    };
    const std::wstring places[] = {L"rizad7", L"Rizad7Inner", L"frame"};
    for (const auto& t : tags) {
        for (const auto& place : places) {
            const std::string name = std::string(t.name) + " on " + U8(FromWide(place));
            TempDir dir;
            WriteBytes(dir.path() / L"main.htm", "page");
            const fs::path frame = dir.path() / L"rizad7" / L"Rizad7Inner" / L"frame";
            fs::create_directories(frame);
            const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
            ASSERT_TRUE(page);
            Faults faults;
            faults.tags[place] = t.tag;
            const std::vector<std::u16string> below = {u"rizad7", u"Rizad7Inner", u"frame", u"main.htm"};
            EXPECT_EQ(platform::CopyPage(*page, dir.u16(), below), t.followed) << name;
            EXPECT_EQ(fs::exists(frame / L"main.htm"), t.followed) << name;
            EXPECT_TRUE(faults.waits.empty()) << name;
        }
    }
}

// A start page is there only where a file is, as the help compiler finds
// it: a link is followed to what it leads to, and one that leads nowhere
// (its file removed) is no page, whichever look first meets it; a reparse
// point that is no link (a cloud file) is the file itself.
TEST(Win32PageLook, AStartPageIsThereOnlyWhereAFileIs) {
    enum class Page { File, LinkToAFile, LinkLeadingNowhere, LinkToAFolder, CloudFile, None, NoInnerFolder };
    const struct {
        const char* name;
        Page page;
        platform::PageLook look;
    } cases[] = {
        {"a file", Page::File, platform::PageLook::There},
        {"a symbolic link to a file", Page::LinkToAFile, platform::PageLook::There},
        {"a symbolic link leading nowhere", Page::LinkLeadingNowhere, platform::PageLook::Missing},
        {"a symbolic link to a folder", Page::LinkToAFolder, platform::PageLook::Missing},
        {"a cloud file", Page::CloudFile, platform::PageLook::There},
        {"no page", Page::None, platform::PageLook::Missing},
        {"no inner issue folder", Page::NoInnerFolder, platform::PageLook::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path inner = dir.path() / L"rizad21" / L"rizad21";
        fs::create_directories(c.page == Page::NoInnerFolder ? inner.parent_path() : inner);
        if (c.page == Page::LinkToAFolder) fs::create_directories(inner / L"index.htm");
        if (c.page != Page::None && c.page != Page::NoInnerFolder && c.page != Page::LinkToAFolder)
            WriteBytes(inner / L"index.htm", "<html>start</html>");
        Faults faults;
        if (c.page == Page::CloudFile) faults.tags[L"index.htm"] = IO_REPARSE_TAG_CLOUD_6;
        if (c.page == Page::LinkToAFile || c.page == Page::LinkToAFolder || c.page == Page::LinkLeadingNowhere)
            faults.tags[L"index.htm"] = IO_REPARSE_TAG_SYMLINK;
        if (c.page == Page::LinkLeadingNowhere) {
            // Only the link itself opens; an open that follows it finds no file.
            faults.create = Faults::Fault(ERROR_FILE_NOT_FOUND, Faults::kForGood, L"index.htm");
            faults.create.unlessFlags = FILE_FLAG_OPEN_REPARSE_POINT;
        }
        const std::vector<std::u16string> below = {u"rizad21", u"rizad21", u"index.htm"};
        EXPECT_EQ(platform::LookForPage(dir.u16(), below), c.look);
        EXPECT_TRUE(faults.waits.empty());
    }
}

// A link to the start page whose target the system cannot tell (the query
// of what the link opened fails) could not be looked for: the refusal
// carries the system's code, its text and what the user can do. A link to
// a folder is still no page.
TEST(Win32PageLook, ALinkWhoseTargetCannotBeQueriedCouldNotBeLookedFor) {
    using Remedy = LookRefusal::Remedy;
    const struct {
        DWORD error;
        Remedy remedy;
        bool toAFolder;
    } cases[] = {
        {ERROR_ACCESS_DENIED, Remedy::Rights, false},
        {ERROR_SHARING_VIOLATION, Remedy::Other, false},
        {ERROR_NETNAME_DELETED, Remedy::Gone, false},
        {362, Remedy::CloudClient, false},  // a cloud client not running
        {0x2000ABCD, Remedy::Other, false},  // a code the system has no text for
        {0, Remedy::Other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + (c.toAFolder ? ", a link to a folder" : ""));
        TempDir dir;
        const fs::path inner = dir.path() / L"rizad21" / L"rizad21";
        fs::create_directories(inner);
        if (c.toAFolder) fs::create_directories(inner / L"index.htm");
        else WriteBytes(inner / L"index.htm", "<html>start</html>");
        Faults faults;
        faults.tags[L"index.htm"] = IO_REPARSE_TAG_SYMLINK;
        if (c.error) faults.fileInfo = {c.error, Faults::kForGood, L"index.htm"};
        const std::vector<std::u16string> below = {u"rizad21", u"rizad21", u"index.htm"};
        LookRefusal why;
        const platform::PageLook look = platform::LookForPage(dir.u16(), below, &why);
        if (c.toAFolder) {
            EXPECT_EQ(look, platform::PageLook::Missing);
            continue;
        }
        EXPECT_EQ(look, platform::PageLook::CannotLook);
        EXPECT_EQ(why, (LookRefusal{c.remedy, static_cast<std::int64_t>(c.error),
                                              platform::ErrorText(static_cast<int>(c.error))}));
        EXPECT_TRUE(faults.waits.empty());
    }
}

// A contents file, a template page and a leftover of this tool in a synced
// folder are files like any other: saved in place, replaced, removed. A
// leftover name that is a link is never removed.
TEST(Win32ReparseTags, CloudFilesAreSavedReplacedAndCleanedUpLinksAreNot) {
    const struct {
        const char* name;
        DWORD tag;
        bool link;
    } tags[] = {
        {"cloud", IO_REPARSE_TAG_CLOUD_3, false},
        {"deduplicated", IO_REPARSE_TAG_DEDUP, false},
        {"symbolic link", IO_REPARSE_TAG_SYMLINK, true},
        {"no tag given", 0, true},
    };
    const std::wstring leftover = L".~deriveriz-" + TagOfSavesOf(L"Table of Contents.hhc") + L"Cl1.tmp";
    for (const auto& t : tags) {
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        WriteBytes(dir.path() / leftover, "a killed save's leftover");
        WriteBytes(dir.path() / L"main.htm", "page");
        fs::create_directories(dir.path() / L"frame");
        WriteBytes(dir.path() / L"frame" / L"main.htm", "old page");
        Faults faults;
        faults.tags[L"Table of Contents.hhc"] = t.tag;
        faults.tags[leftover] = t.tag;
        faults.tags[L"main.htm"] = t.tag;
        EXPECT_EQ(SaveMessage(file), "(no failure)") << t.name;
        EXPECT_EQ(ReadBytes(file), "the new contents") << t.name;
        EXPECT_EQ(fs::exists(dir.path() / leftover), t.link) << t.name;
        const auto page = platform::ReadPage(ToU16(dir.path() / L"main.htm"));
        ASSERT_TRUE(page) << t.name;
        const std::vector<std::u16string> below = {u"frame", u"main.htm"};
        EXPECT_TRUE(platform::CopyPage(*page, dir.u16(), below)) << t.name;
        EXPECT_EQ(ReadBytes(dir.path() / L"frame" / L"main.htm"), "page") << t.name;
    }
}

// ------------------------------------------------------------ identity

// Puts another program's file under `file`'s name, as editors and sync
// clients do (the old file renamed away and deleted, the new one written
// beside it and renamed into place; the save may hold the old one open):
// `bytes`, its last-write time that of the file it replaces moved by
// `later` (in 100 ns units; 0: the same time).
void ReplaceByAnother(const fs::path& file, const std::string& bytes, std::int64_t later) {
    FILETIME time{};
    {
        const HANDLE old = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(old, INVALID_HANDLE_VALUE);
        ::GetFileTime(old, nullptr, nullptr, &time);
        ::CloseHandle(old);
    }
    const std::uint64_t moved =
        ((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) + static_cast<std::uint64_t>(later);
    time = {static_cast<DWORD>(moved), static_cast<DWORD>(moved >> 32)};
    const fs::path part = file.parent_path() / L"another program's.part";
    WriteBytes(part, bytes);
    const HANDLE made = ::CreateFileW(part.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(made, nullptr, nullptr, &time));
    ::CloseHandle(made);
    const fs::path away = file.parent_path() / L"the old file.gone";
    ASSERT_TRUE(::MoveFileExW(file.c_str(), away.c_str(), 0));
    ASSERT_TRUE(::DeleteFileW(away.c_str()));
    ASSERT_TRUE(::MoveFileExW(part.c_str(), file.c_str(), 0));
}

// What a name may hold at a second look, against what it held at the
// first (the file "old"), as each file system's IDs make it look: another
// program's file that got the old one's ID (a share that reuses IDs, FAT's
// IDs by place), a ReFS ID that differs beyond its 64-bit index, or whose
// 64-bit index changes, no FileIdInfo, no IDs, another volume.
struct Likeness {
    const char* name;
    std::function<void(Faults&, const std::wstring& name)> before;  // before the first look
    std::function<void(Faults&, const fs::path& file)> between;     // between the two
    std::string after;  // what the file holds at the second look
    bool same;          // the same file by every measure
    bool ids;           // the file system gives file IDs
};

std::vector<Likeness> Likenesses() {
    constexpr std::int64_t kAnHour = 36'000'000'000;
    const auto reusedId = [](Faults& f, const std::wstring& name) { f.fileIds[name] = 0x42; };
    return {
        {"the same file", nullptr, nullptr, "old", true, true},
        {"another file under the reused ID, of another size", reusedId,
         [](Faults&, const fs::path& file) { ReplaceByAnother(file, "another program's", 0); }, "another program's",
         false, true},
        {"another file under the reused ID, of the same size and another time", reusedId,
         [=](Faults&, const fs::path& file) { ReplaceByAnother(file, "new", kAnHour); }, "new", false, true},
        {"another file of the same size and time under another volume serial", reusedId,
         [](Faults& f, const fs::path& file) {
             ReplaceByAnother(file, "new", 0);
             f.volumes[file.filename().wstring()] = 0x5EC07D;
         },
         "new", false, true},
        {"another file of the same size, time and 64-bit index, with another 128-bit ID",
         [](Faults& f, const std::wstring& name) {
             f.fileIds[name] = 0x42;
             f.ids128[name] = {0x42, 7};
         },
         [](Faults& f, const fs::path& file) {
             ReplaceByAnother(file, "new", 0);
             f.ids128[file.filename().wstring()] = {0x42, 8};
         },
         "new", false, true},
        {"the same 128-bit ID under another 64-bit index",
         [](Faults& f, const std::wstring& name) {
             f.fileIds[name] = 0x42;
             f.ids128[name] = {0x1D, 9};
         },
         [](Faults& f, const fs::path& file) { f.fileIds[file.filename().wstring()] = 0x43; }, "old", true, true},
        {"FileIdInfo refused, the same file", [](Faults& f, const std::wstring&) { f.noFileIdInfo = true; }, nullptr,
         "old", true, true},
        {"FileIdInfo refused, another file under the reused index, of the same size and another time",
         [](Faults& f, const std::wstring& name) {
             f.noFileIdInfo = true;
             f.fileIds[name] = 0x42;
         },
         [=](Faults&, const fs::path& file) { ReplaceByAnother(file, "new", kAnHour); }, "new", false, true},
        {"no file IDs (zero), the same file", [](Faults& f, const std::wstring& name) { f.fileIds[name] = 0; },
         nullptr, "old", true, false},
        {"no file IDs (all ones), the same file",
         [](Faults& f, const std::wstring& name) { f.fileIds[name] = ~std::uint64_t{0}; }, nullptr, "old", true, false},
        {"no file IDs (all ones in 128 bits), the same file",
         [](Faults& f, const std::wstring& name) {
             f.ids128[name] = {~std::uint64_t{0}, ~std::uint64_t{0}};
             f.fileIds[name] = ~std::uint64_t{0};
         },
         nullptr, "old", true, false},
        {"no file IDs, another file of another size", [](Faults& f, const std::wstring& name) { f.fileIds[name] = 0; },
         [](Faults&, const fs::path& file) { ReplaceByAnother(file, "another program's", 0); }, "another program's",
         false, false},
    };
}

// Runs `check` once for each likeness, in a folder of its own that holds
// `name` with "old", the faults set up as the likeness begins.
void ForEachLikeness(const std::wstring& name,
                     const std::function<void(const Likeness&, const fs::path& file, Faults&)>& check) {
    for (const Likeness& l : Likenesses()) {
        SCOPED_TRACE(l.name);
        TempDir dir;
        const fs::path file = dir.path() / name;
        WriteBytes(file, "old");
        Faults faults;
        if (l.before) l.before(faults, name);
        check(l, file, faults);
    }
}

// A share that refuses ReplaceFileW: the new file is moved over the name
// only while it holds the old file by every measure; another program's
// file there, whatever ID it got, keeps its bytes and the save fails with
// the replace's reason. Without IDs the old file is known by its volume,
// size and time.
TEST(Win32Identity, TheShareFallbackMovesOverTheOldFileOnly) {
    ForEachLikeness(L"Table of Contents.hhc", [](const Likeness& l, const fs::path& file, Faults& faults) {
        faults.replace = {ERROR_ACCESS_DENIED, Faults::kForGood, L"Table of Contents.hhc",
                          [&](const wchar_t*, const wchar_t*, const wchar_t*) {
                              if (l.between) l.between(faults, file);
                          }};
        const std::string message = SaveMessage(file);
        EXPECT_EQ(message, l.same ? "(no failure)"
                                  : "Cannot create file \"" + U8(ToU16(file)) + "\". " +
                                        U8(platform::ErrorText(ERROR_ACCESS_DENIED)));
        EXPECT_EQ(Files(file.parent_path()), (std::vector<std::pair<std::wstring, std::string>>{
                                                 {L"Table of Contents.hhc", l.same ? "the new contents" : l.after}}));
    });
}

// A write-open that Windows answers "not found" while the name holds a
// file: Controlled Folder Access only where that file is the one the run
// read by every measure; a file that differs from it in anything is a
// change (another program replaced it after the run read it, even under
// the same ID), told against the run's read, not against what the save
// found when it began; a file that differs in nothing but has no ID could
// not be checked.
TEST(Win32Identity, TheNotFoundReadingTellsControlledFolderAccessForTheFileTheRunReadOnly) {
    ForEachLikeness(L"Table of Contents.hhc", [](const Likeness& l, const fs::path& file, Faults& faults) {
        FileStamp read;
        platform::ReadWholeFile(ToU16(file), &read);
        if (l.between) l.between(faults, file);
        faults.create = OnlyFor(GENERIC_WRITE, {ERROR_FILE_NOT_FOUND, Faults::kForGood, L"Table of Contents.hhc"});
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents", &read); });
        ASSERT_TRUE(failure);
        const Cause expected = !l.same ? Cause::Changed : l.ids ? Cause::Blocked : Cause::Unchecked;
        EXPECT_EQ(failure->cause, expected) << U8(failure->message);
        if (expected == Cause::Changed) {
            EXPECT_EQ(U8(failure->message), "Cannot save file \"" + U8(ToU16(file)) +
                                                "\": another program changed it after this run read it. Nothing was "
                                                "written; run the update again.");
        }
        EXPECT_EQ(Files(file.parent_path()),
                  (std::vector<std::pair<std::wstring, std::string>>{{L"Table of Contents.hhc", l.after}}));
    });
}

// The page copy skips the copy onto the page's own file only where the
// target is that file by every measure; another file there under the
// same ID, or any file where no IDs are given, gets the page.
TEST(Win32Identity, ThePageCopySkipsOnlyTheCopyOntoThePagesOwnFile) {
    ForEachLikeness(L"main.htm", [](const Likeness& l, const fs::path& own, Faults& faults) {
        const auto page = platform::ReadPage(ToU16(own));
        ASSERT_TRUE(page.has_value());
        if (l.between) l.between(faults, own);
        const std::vector<std::u16string> itself = {u"main.htm"};
        EXPECT_TRUE(platform::CopyPage(*page, ToU16(own.parent_path()), itself));
        EXPECT_EQ(ReadBytes(own), "old");
        const bool written = std::any_of(faults.creates.begin(), faults.creates.end(),
                                         [](const auto& create) { return create.first.ends_with(L".tmp"); });
        EXPECT_EQ(written, !(l.same && l.ids));
        EXPECT_EQ(FolderNames(own.parent_path()), (std::vector<std::wstring>{L"main.htm"}));
    });
}

// --------------------------------------------------------- the save lock

// One folder is one lock, however it is spelled: the lock is named after
// the folder's volume and file ID, and a save holds it from its check to
// its clean-up.
TEST(Win32SaveLock, OneFolderIsOneLockWhateverItsSpelling) {
    TempDir dir;
    TempDir other;
    const std::u16string folder = dir.u16();
    const std::wstring name = platform::win32::FolderLockName(folder);
    EXPECT_TRUE(name.starts_with(L"Global\\deriveriz-save-")) << U8(FromWide(name));
    std::u16string upper = folder;
    ::CharUpperBuffW(reinterpret_cast<wchar_t*>(upper.data()), static_cast<DWORD>(upper.size()));
    std::vector<std::pair<std::string, std::u16string>> spellings = {
        {"with a trailing backslash", folder + u"\\"},
        {"in capitals", upper},
        {"in the long form", u"\\\\?\\" + folder + u"\\"},
        {"through its parent", folder + u"\\..\\" + ToU16(dir.path().filename())},
    };
    // The folder through another drive letter, as a mapped share gives one:
    // a letter defined for it, or under wine its place on the Z: drive
    // (the Unix root).
    wchar_t drive[] = L"Q:";
    for (; drive[0] <= L'Y' && ::GetDriveTypeW((std::wstring(drive) + L"\\").c_str()) != DRIVE_NO_ROOT_DIR; ++drive[0]) {
    }
    const bool defined = ::DefineDosDeviceW(0, drive, Wide(folder).c_str()) &&
                         ::GetFileAttributesW((std::wstring(drive) + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES;
    std::u16string alias = defined ? FromWide(drive) + u"\\" : u"";
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (alias.empty() && unixName) {
        if (char* unix = unixName(Wide(folder).c_str())) {
            alias = u"Z:";
            for (const char* c = unix; *c; ++c) alias += *c == '/' ? u'\\' : static_cast<char16_t>(*c);
            ::HeapFree(::GetProcessHeap(), 0, unix);
            if (::GetFileAttributesW(Wide(alias).c_str()) == INVALID_FILE_ATTRIBUTES) alias.clear();
        }
    }
    if (!alias.empty()) spellings.emplace_back("through another drive", alias);
    for (const auto& [how, spelling] : spellings)
        EXPECT_EQ(platform::win32::FolderLockName(spelling), name) << how << ": " << U8(spelling);
    EXPECT_NE(platform::win32::FolderLockName(other.u16()), name);
    // A folder that cannot be opened: by its full path, whatever its case.
    const std::u16string missing = folder + u"\\missing";
    std::u16string missingUpper = missing;
    ::CharUpperBuffW(reinterpret_cast<wchar_t*>(missingUpper.data()), static_cast<DWORD>(missingUpper.size()));
    EXPECT_EQ(platform::win32::FolderLockName(missing), platform::win32::FolderLockName(missingUpper));
    EXPECT_NE(platform::win32::FolderLockName(missing), platform::win32::FolderLockName(folder + u"\\elsewhere"));
    EXPECT_NE(platform::win32::FolderLockName(missing), name);

    // While a save replaces a file, the lock of every spelling is taken.
    const std::u16string through = alias.empty() ? upper : alias;
    WriteBytes(dir.path() / L"Table of Contents.hhc", "old");
    Faults faults;
    int checked = 0;
    faults.onReplace = [&] {
        ++checked;
        const std::wstring lock = platform::win32::FolderLockName(through);
        std::thread([&] {
            HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, lock.c_str());
            if (!mutex) mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, lock.c_str() + 7);
            ASSERT_NE(mutex, nullptr) << "no lock named " << U8(FromWide(lock));
            EXPECT_EQ(::WaitForSingleObject(mutex, 0), DWORD{WAIT_TIMEOUT}) << "the lock is free during the replace";
            ::CloseHandle(mutex);
        }).join();
    };
    EXPECT_EQ(SaveMessage(dir.path() / L"Table of Contents.hhc"), "(no failure)");
    EXPECT_EQ(checked, 1);
    if (defined) ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive, nullptr);
    if (alias.empty()) GTEST_SKIP() << "no second drive reaches the folder here";
}

// Another deriveriz that holds a folder's lock, as a save does for its last
// steps: a thread that takes the folder's mutex, keeps it until told, and
// then lets it go, or ends without (as a killed process does).
class FolderLockHolder {
public:
    FolderLockHolder(const std::u16string& folder, bool abandon) {
        const std::wstring name = platform::win32::FolderLockName(folder);
        thread_ = std::thread([this, name, abandon] {
            HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
            if (!mutex) mutex = ::CreateMutexW(nullptr, FALSE, name.c_str() + 7);
            held_ = mutex && ::WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
            ::SetEvent(taken_);
            if (!abandon) {
                ::WaitForSingleObject(letGo_, INFINITE);
                ::ReleaseMutex(mutex);
            }
            ::SetEvent(gone_);
            if (mutex) ::CloseHandle(mutex);
        });
        ::WaitForSingleObject(taken_, INFINITE);
        if (abandon) ::WaitForSingleObject(gone_, INFINITE);
    }
    ~FolderLockHolder() {
        LetGo();
        thread_.join();
        for (const HANDLE event : {taken_, letGo_, gone_}) ::CloseHandle(event);
    }
    bool Held() const { return held_; }
    // Lets the lock go and returns once it is free.
    void LetGo() {
        ::SetEvent(letGo_);
        ::WaitForSingleObject(gone_, INFINITE);
    }

private:
    HANDLE taken_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE gone_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool held_ = false;
    std::thread thread_;
};

// Another deriveriz saving into the same folder (a second window, a
// script running deriveriz-cli) is waited for in slices, the window's hook
// running meanwhile, and for a bounded time: longer than a save holds the
// lock for its own waits, never for ever. Held longer, the save fails with
// a message that says so, and nothing is written. A lock left by a killed
// process is taken over at once.
TEST(Win32SaveLock, AnotherSaveIsWaitedForAWhileNeverForEver) {
    static DWORD waited;
    static FolderLockHolder* holder;
    struct Case {
        const char* name;
        bool abandoned;
        DWORD releasedAfter;  // of waiting, in milliseconds; 0: never
        bool saved;
    };
    const std::vector<Case> cases = {
        {"held for good", false, 0, false},
        {"held for three seconds", false, 3000, true},
        {"held by a process that was killed", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / L"Table of Contents.hhc";
        WriteBytes(file, "old");
        FolderLockHolder other(dir.u16(), c.abandoned);
        ASSERT_TRUE(other.Held());
        Faults faults;
        waited = 0;
        holder = c.releasedAfter ? &other : nullptr;
        static DWORD releasedAfter;
        releasedAfter = c.releasedAfter;
        platform::win32::SystemCalls().sleep = [](DWORD milliseconds) {
            waited += milliseconds;
            if (holder && waited >= releasedAfter) holder->LetGo();
        };
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        if (c.saved) {
            EXPECT_FALSE(failure) << U8(failure->message);
            EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{
                                             {L"Table of Contents.hhc", "the new contents"}}));
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(U8(failure->message),
                      "Cannot save file \"" + U8(ToU16(file)) +
                          "\": another deriveriz is saving into this folder. Nothing was written; try again when it "
                          "has finished.");
            EXPECT_EQ(failure->cause, Cause::FolderBusy);
            EXPECT_EQ(Files(dir.path()),
                      (std::vector<std::pair<std::wstring, std::string>>{{L"Table of Contents.hhc", "old"}}));
            // Longer than another save holds the lock for its own waits
            // (3.5 s for each of at most four steps); not for ever.
            EXPECT_GE(waited, 15000u);
            EXPECT_LE(waited, 30000u);
        }
        if (c.releasedAfter) {
            EXPECT_GE(waited, c.releasedAfter);
        }
        if (c.abandoned) {
            EXPECT_EQ(waited, 0u);
        }
    }
}

// Folders are kept apart by their own locks on every file system: by
// volume and 128-bit ID where the system gives FileIdInfo (ReFS IDs that
// differ beyond their 64-bit index are two folders), by the 64-bit index
// where it does not, and by the full path where no IDs are given. A save
// into one folder never waits for another deriveriz that holds another
// folder's lock.
TEST(Win32SaveLock, EveryFolderHasALockOfItsOwnWhateverIdsItsFileSystemGives) {
    const struct {
        const char* name;
        std::function<void(Faults&)> arrange;
    } systems[] = {
        {"file IDs", [](Faults&) {}},
        {"no file IDs (zero)",
         [](Faults& f) {
             f.fileIds[L"one"] = 0;
             f.fileIds[L"two"] = 0;
         }},
        {"no file IDs (all ones)",
         [](Faults& f) {
             f.fileIds[L"one"] = ~std::uint64_t{0};
             f.fileIds[L"two"] = ~std::uint64_t{0};
         }},
        {"no FileIdInfo", [](Faults& f) { f.noFileIdInfo = true; }},
        {"one 64-bit index, two 128-bit IDs",
         [](Faults& f) {
             f.fileIds[L"one"] = f.fileIds[L"two"] = 0x42;
             f.ids128[L"one"] = {0x42, 1};
             f.ids128[L"two"] = {0x42, 2};
         }},
    };
    for (const auto& system : systems) {
        SCOPED_TRACE(system.name);
        TempDir dir;
        const fs::path one = dir.path() / L"one";
        const fs::path two = dir.path() / L"two";
        fs::create_directories(one);
        fs::create_directories(two);
        WriteBytes(two / L"Table of Contents.hhc", "old");
        Faults faults;
        system.arrange(faults);
        EXPECT_NE(platform::win32::FolderLockName(ToU16(one)), platform::win32::FolderLockName(ToU16(two)));
        FolderLockHolder other(ToU16(one), false);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(SaveMessage(two / L"Table of Contents.hhc"), "(no failure)");
        EXPECT_EQ(Total(faults.waits), 0u);
    }
}

// While the save waits for another's lock, the window's hook runs: here it
// is what lets the other save finish.
TEST(Win32SaveLock, TheWaitHookRunsWhileAnotherSaveHoldsTheLock) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    FolderLockHolder other(dir.u16(), false);
    ASSERT_TRUE(other.Held());
    int calls = 0;
    platform::win32::SetWaitHook([&] {
        if (++calls == 3) other.LetGo();
    });
    EXPECT_EQ(SaveMessage(file), "(no failure)");
    platform::win32::SetWaitHook(nullptr);
    EXPECT_GE(calls, 3);
    EXPECT_EQ(ReadBytes(file), "the new contents");
}

// Two saves of one file: the first held up in its replace (a scanner, a
// box of its window) keeps the file's own lock; the second waits for it a
// bounded time, then says why it gives up, and the first still finishes.
TEST(Win32SaveLock, ASecondSaveOfTheFileGivesUpWhileTheFirstIsHeldUp) {
    TempDir dir;
    const fs::path file = dir.path() / L"Table of Contents.hhc";
    WriteBytes(file, "old");
    const HANDLE replacing = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE goOn = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Faults faults;
    faults.onReplace = [&] {
        ::SetEvent(replacing);
        ::WaitForSingleObject(goOn, INFINITE);
    };
    std::string first;
    std::thread firstSave([&] { first = Message([&] { platform::SafeSave(ToU16(file), "the first save's"); }); });
    ASSERT_EQ(::WaitForSingleObject(replacing, 30000), DWORD{WAIT_OBJECT_0});
    // The first save is inside its replace: nothing else of it runs now.
    const auto second = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the second save's"); });
    ::SetEvent(goOn);
    firstSave.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->cause, Cause::FolderBusy);
    EXPECT_GE(Total(faults.waits), 15000u);
    EXPECT_EQ(first, "(no failure)");
    EXPECT_EQ(Files(dir.path()), (std::vector<std::pair<std::wstring, std::string>>{
                                     {L"Table of Contents.hhc", "the first save's"}}));
    ::CloseHandle(replacing);
    ::CloseHandle(goOn);
}

// ------------------------------------------------------------ long paths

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
    write(project + L"\\rizad21\\rizad21\\index.htm", "issue 21");  // looked for through the long path too
    fs::create_directories(root.path() / L"work");
    WriteBytes(root.path() / L"work" / L"main.htm", "page");

    // Typed without the prefix, with it and a trailing backslash, and with
    // it and "/" as the last separator (which the prefix does not clean).
    for (const std::wstring& typed : {deep, project + L"\\", project + L"/"}) {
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
        for (const auto& path : faults.paths) {
            EXPECT_FALSE(path.find(L"\\\\", 4) != std::wstring::npos) << "doubled separator in " << U8(FromWide(path));
            if (path.starts_with(L"\\\\?\\")) {
                EXPECT_EQ(path.find(L'/'), std::wstring::npos) << "\"/\" in the long form " << U8(FromWide(path));
            }
        }
    }
}

// Windows measures the full path a name resolves to: a relative name
// ("deriveriz.ini", a project folder given to deriveriz-cli) in a working
// folder of 247 to 258 characters is past the limit although its text is
// short. Such names get the long form too.
TEST(Win32LongPaths, ARelativeNameFromALongWorkingFolder) {
    const struct {
        const char* name;
        std::size_t working;  // the working folder's length
    } cases[] = {{"working folder of 247 characters", 247}, {"working folder of 258 characters", 258}};
    for (const auto& c : cases) {
        TempDir root;
        std::wstring deep = root.path().wstring();
        while (deep.size() < c.working) {
            const std::size_t left = c.working - deep.size();  // a separator and a name
            std::size_t part = std::min<std::size_t>(left - 1, 60);
            if (left - 1 - part == 1) --part;  // so that no name of nothing is needed after it
            ASSERT_GT(part, 0u) << c.name;
            deep += L"\\" + std::wstring(part, L'к');
            ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
        }
        ASSERT_EQ(deep.size(), c.working) << c.name;
        const ScopedCurrentFolder cwd(deep);
        ASSERT_EQ(platform::CurrentFolder().size(), c.working) << c.name;
        const std::wstring project = L"\\\\?\\" + deep + L"\\проект";
        ASSERT_TRUE(::CreateDirectoryW(project.c_str(), nullptr));
        WriteBytes(L"\\\\?\\" + deep + L"\\main.htm", "page");
        {
            Faults faults;
            faults.classicPathLimit = true;
            // The settings file, relative as the window names it.
            EXPECT_EQ(Message([] { platform::SafeSave(u"deriveriz.ini", "C:\\project\r\n"); }), "(no failure)")
                << c.name;
            EXPECT_EQ(Message([] { EXPECT_EQ(platform::ReadWholeFile(u"deriveriz.ini"), "C:\\project\r\n"); }),
                      "(no failure)")
                << c.name;
            // A relative project folder: a whole run.
            const std::string contents = StandardContents(20);
            WriteBytes(project + L"\\Table of Contents.hhc", contents);
            for (const wchar_t* folder : {L"\\rizad21", L"\\rizad21\\rizad21", L"\\rizad21\\rizad21\\frame"})
                ASSERT_TRUE(::CreateDirectoryW((project + folder).c_str(), nullptr));
            WriteBytes(project + L"\\rizad21\\rizad21\\index.htm", "issue 21");
            RecordingHost host(u"проект");
            EXPECT_EQ(Message([&] { RunUpdate(host); }), "(no failure)") << c.name;
            EXPECT_EQ(host.newFolders, std::vector<std::u16string>{u"rizad21"}) << c.name;
            EXPECT_EQ(ReadBytes(project + L"\\rizad21\\rizad21\\frame\\main.htm"), "page") << c.name;
            ASSERT_FALSE(faults.paths.empty());
            for (const auto& path : faults.paths)
                EXPECT_TRUE(path.starts_with(L"\\\\?\\")) << c.name << ": " << U8(FromWide(path));
        }
    }
}

// A project on a network share deeper than the limit: the share's long
// form is "\\?\UNC\server\share\...". (No share answers here: the calls
// fail, and what they were given is looked at.)
TEST(Win32LongPaths, ADeepShareFolderGetsTheUncLongForm) {
    std::u16string share = u"\\\\server\\share";
    while (share.size() < 250) share += u"\\" + std::u16string(40, u'ж');
    for (const std::u16string& folder : {share, share + u"\\"}) {
        Faults faults;
        faults.classicPathLimit = true;
        RecordingHost host(folder);
        EXPECT_NE(Message([&] { RunUpdate(host); }), "(no failure)");
        ASSERT_FALSE(faults.paths.empty());
        for (const auto& path : faults.paths) {
            const std::u16string recorded = FromWide(path);
            if (recorded.find(u"server") == std::u16string::npos) continue;  // the working folder's page
            EXPECT_TRUE(recorded.starts_with(u"\\\\?\\UNC\\server\\share\\")) << U8(recorded);
        }
    }
}

// ------------------------------------------------------- started programs

// Why the shell could not open a document, as ShellExecuteExW documents
// it: its last error, or, where it leaves none, its SE_ERR_ result; a
// document that no program is associated with is told so, also where the
// shell tried it as a program and left "bad EXE format" (as wine does); a
// reason that names the program ("%1 is not a valid Win32 application")
// names the document. The shell shows no box of its own and returns once
// the program is started, and it is given the document's full path.
TEST(Win32Programs, WhyADocumentCouldNotBeOpenedIsToldInTheSystemsWords) {
    struct Case {
        const char* name;
        BOOL result;
        DWORD error;
        INT_PTR instance;                 // hInstApp: above 32, or SE_ERR_*
        std::optional<DWORD> told;        // the code whose text is the reason; nothing when opened
    };
    static const Case* current;
    static SHELLEXECUTEINFOW asked;
    static std::wstring askedFile;
    const std::vector<Case> cases = {
        {"opened", TRUE, 0, 42, std::nullopt},
        {"no program associated", FALSE, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"tried as a program (wine)", FALSE, ERROR_BAD_EXE_FORMAT, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"the handler's program is missing", FALSE, ERROR_FILE_NOT_FOUND, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"no last error, access denied", FALSE, 0, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {"no last error, out of memory", FALSE, 0, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY},
        {"the handler is no program", FALSE, ERROR_BAD_EXE_FORMAT, ERROR_BAD_FORMAT, ERROR_BAD_EXE_FORMAT},
    };
    TempDir dir;
    const ScopedCurrentFolder here(dir.path());
    const std::u16string full = ToU16(dir.path() / L"rizad.hhp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        asked = {};
        askedFile.clear();
        platform::win32::SystemCalls().shellExecuteEx = [](SHELLEXECUTEINFOW* info) -> BOOL {
            asked = *info;
            askedFile = info->lpFile ? info->lpFile : L"";
            info->hInstApp = reinterpret_cast<HINSTANCE>(current->instance);
            ::SetLastError(current->error);
            return current->result;
        };
        const auto reason = platform::OpenDocument(u"rizad.hhp");
        platform::win32::SystemCalls() = {};
        EXPECT_EQ(FromWide(askedFile), full);
        EXPECT_EQ(asked.fMask & (SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI), ULONG{SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI});
        if (!c.told) {
            EXPECT_FALSE(reason);
            continue;
        }
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->kind, OpenFailure::Kind::System);
        EXPECT_EQ(reason->text.find(u'%'), std::u16string::npos) << U8(reason->text);
        if (*c.told == ERROR_BAD_EXE_FORMAT) {
            // The text names what was to be run: the document.
            EXPECT_NE(reason->text.find(full), std::u16string::npos) << U8(reason->text);
        } else {
            EXPECT_EQ(reason->text, platform::ErrorText(static_cast<int>(*c.told)));
        }
    }
}

// A program planted in the working folder under the name of a system
// program (a share, Downloads) is never started: the web address and the
// project file go to the shell, which starts their programs from their
// registered places. The product's calls run in this process, so a start
// of the planted program by this process is the product's; a start by
// another process would be wine's own (its desktop, its browser helper),
// which is told but is no fault of the product.
TEST(Win32Programs, APlantedExplorerInTheWorkingFolderIsNotStarted) {
    TempDir dir;
    const fs::path planted = dir.path() / kPlantedName;
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(::CopyFileW(self, planted.c_str(), FALSE));
    // The planted program tells who started it (checked by starting it).
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + planted.wstring() + L"\"";
        ASSERT_TRUE(::CreateProcessW(planted.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &process));
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), DWORD{WAIT_OBJECT_0});
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const std::vector<PlantedStart> started = TakePlantedStarts(dir.path());
        ASSERT_EQ(started.size(), 1u) << "the planted program does not tell";
        ASSERT_EQ(started[0].parent, ::GetCurrentProcessId()) << "the planted program does not tell who started it";
        ASSERT_EQ(started[0].commandLine, U8(FromWide(line)));
    }
    // Wine's browser handler would start a browser: here it starts `true`.
    HKEY browser = nullptr;
    const bool wine = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, &browser, nullptr) == ERROR_SUCCESS;
    const wchar_t harmless[] = L"true";
    if (wine) ::RegSetValueExW(browser, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(harmless), sizeof harmless);
    {
        const ScopedCurrentFolder here(dir.path());
        platform::OpenAddress(u"https://deriveriz.example.org/");
        platform::OpenDocument(u"rizad.hhp");
        // Time enough for a program started by the calls to say so.
        ::Sleep(3000);
    }
    for (const PlantedStart& start : TakePlantedStarts(dir.path())) {
        if (start.parent == ::GetCurrentProcessId()) {
            ADD_FAILURE() << "the program planted in the working folder was started: " << start.commandLine;
        } else {
            std::cout << "the planted program was started by another process, " << start.parent << " ("
                      << start.parentProgram << "): " << start.commandLine << "\n";
        }
    }
    if (wine) {
        ::RegDeleteValueW(browser, L"Browsers");
        ::RegCloseKey(browser);
    }
}

}  // namespace
}  // namespace deriveriz::test
