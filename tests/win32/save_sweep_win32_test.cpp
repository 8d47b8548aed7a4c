// Every failure point of the Windows save, one at a time. Each operation (a
// save of the contents file as a run makes it, of the settings file at
// close, a page copy) is run once through the table of calls
// (win32_calls.h) with nothing failing, and its calls are recorded; then it
// is run again from the same files for every recorded call and every code
// of a table of error classes, that call failing once, and then that call
// and every later call of the same function on the same name failing for
// good. After every run the files and what was told are checked against
// what a save promises, whatever the order of its steps:
// - the target holds its old bytes or the new bytes, whole, or is gone only
//   where the message says where the new bytes are;
// - a save told as done has the new bytes in place; one told as failed
//   has not;
// - every file the message names exists and holds what the message says;
// - every file another program (or an earlier save's message) put under a
//   name keeps its bytes;
// - no file is left that was not there before and that no message names,
//   but a temporary file of this tool that the next save of the file takes;
// - the cause told belongs to the class of the code injected (its text is
//   in the message, or the file the run read is told changed, for "not
//   found"), unless the failure changed nothing that was told; a code that
//   is no hold is never waited for; a hold, where one can refuse the call,
//   is waited out when it lasts a moment and told only after the waits
//   when it lasts.
// The waits between attempts are recorded through the table, not waited.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "support.h"
#include "utf.h"
#include "win32_calls.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

namespace win32 = platform::win32;

// ------------------------------------------------------------- the codes

// Not in this system's headers.
constexpr DWORD kCloudProviderNotRunning = 362;  // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
constexpr DWORD kCloudUnsuccessful = 389;        // ERROR_CLOUD_FILE_UNSUCCESSFUL
// A code that no part of the layer knows.
constexpr DWORD kUnknownCode = 0x3FF1;

// A class of errors, the causes a failure told for one of its codes may
// carry, whether its codes are another program's brief hold (`busy`: told
// only once waited for, where a hold can refuse the call) and whether the
// save may wait on them (also access denied: a file being deleted, or one
// that a scanner has open when it is moved or removed).
struct ErrorClass {
    const char* name;
    std::vector<DWORD> codes;
    std::set<Cause> causes;
    bool busy = false;
    bool mayWait = false;
};

const std::vector<ErrorClass>& Classes() {
    static const std::vector<ErrorClass> classes = {
        // The name holds nothing: gone, or (for a file that is there)
        // Controlled Folder Access; the file the run read, gone, was
        // changed by another program.
        {"not there", {ERROR_FILE_NOT_FOUND}, {Cause::FileMissing, Cause::Blocked, Cause::Changed, Cause::Unchecked}},
        // A folder on the way is gone: nothing is known of the name.
        {"path gone", {ERROR_PATH_NOT_FOUND}, {Cause::FileMissing, Cause::Unchecked}},
        // Also a file being deleted, which refuses every open for a moment.
        {"access denied", {ERROR_ACCESS_DENIED}, {Cause::ReadOnly, Cause::Held, Cause::Unchecked}, false, true},
        {"sharing and lock violations", {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}, {Cause::Held, Cause::Unchecked},
         true, true},
        {"a share gone", {ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR},
         {Cause::FileMissing, Cause::Other, Cause::Unchecked}},
        {"disk full", {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}, {Cause::Other}},
        {"a cloud file unavailable", {kCloudProviderNotRunning, kCloudUnsuccessful}, {Cause::Other, Cause::Unchecked}},
        {"an unknown code", {kUnknownCode}, {Cause::Other, Cause::Unchecked}},
    };
    return classes;
}

const ErrorClass& ClassOf(DWORD code) {
    for (const ErrorClass& c : Classes())
        if (std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end()) return c;
    throw std::logic_error("a code of no class");
}

std::string Text(DWORD code) { return U8(platform::ErrorText(static_cast<int>(code))); }

// ------------------------------------------------------------- the calls

enum class Call {
    CreateFile,
    ReplaceFile,
    MoveFile,
    DeleteFile,
    GetAttributes,
    SetAttributes,
    FindFirst,
    FindNext,
    InfoEx,
    Info,
    SetInfo,
};

const char* NameOf(Call call) {
    switch (call) {
    case Call::CreateFile: return "CreateFileW";
    case Call::ReplaceFile: return "ReplaceFileW";
    case Call::MoveFile: return "MoveFileExW";
    case Call::DeleteFile: return "DeleteFileW";
    case Call::GetAttributes: return "GetFileAttributesW";
    case Call::SetAttributes: return "SetFileAttributesW";
    case Call::FindFirst: return "FindFirstFileW";
    case Call::FindNext: return "FindNextFileW";
    case Call::InfoEx: return "GetFileInformationByHandleEx";
    case Call::Info: return "GetFileInformationByHandle";
    case Call::SetInfo: return "SetFileInformationByHandle";
    }
    return "?";
}

// One call as the sweep tells calls apart: which function, on which name
// (the file a handle was opened on, for the calls on handles). The letters
// this tool draws for its own names are masked, so that a run and the next
// name the same file alike, and all names drawn for one purpose are one.
struct Site {
    Call call;
    std::wstring name;
    friend bool operator==(const Site&, const Site&) = default;
};

std::wstring Masked(std::wstring name) {
    static constexpr std::wstring_view kOurs = L".~deriveriz-";
    for (auto at = name.find(kOurs); at != std::wstring::npos; at = name.find(kOurs, at + 1)) {
        const std::size_t letters = at + kOurs.size();
        if (letters + 6 + 4 > name.size()) continue;
        const std::wstring_view ending = std::wstring_view(name).substr(letters + 6, 4);
        if (ending == L".tmp" || ending == L".old") name.replace(letters, 6, 6, L'?');
    }
    return name;
}

// A failure to make: call number `at` of the run answers `code`; for good,
// so does every later call of the same function on the same name.
struct Fault {
    std::size_t at = 0;
    DWORD code = 0;
    bool forGood = false;
};

// The table of calls, recording each call and failing the one the fault
// names. The waits are recorded, not waited. Paths are recorded as given,
// below `root` relative to it.
class Sweep {
public:
    Sweep(const fs::path& root, std::optional<Fault> fault) : root_(root.wstring()), fault_(fault) {
        current_ = this;
        auto& calls = win32::SystemCalls();
        calls.createFile = &CreateFile;
        calls.replaceFile = &ReplaceFile;
        calls.moveFileEx = &MoveFileEx;
        calls.deleteFile = &DeleteFile;
        calls.getFileAttributes = &GetFileAttributes;
        calls.setFileAttributes = &SetFileAttributes;
        calls.findFirstFile = &FindFirstFile;
        calls.findNextFile = &FindNextFile;
        calls.getFileInformationByHandleEx = &GetFileInformationByHandleEx;
        calls.getFileInformationByHandle = &GetFileInformationByHandle;
        calls.setFileInformationByHandle = &SetFileInformationByHandle;
        calls.sleep = &Sleep;
    }
    ~Sweep() {
        win32::SystemCalls() = win32::Calls{};
        current_ = nullptr;
    }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    std::vector<Site> sites;          // every call, in order
    std::vector<std::wstring> paths;  // the path each was given, as given
    // Whether another program's hold can refuse each: an open that asks
    // to read, write or delete, a move, a removal, a replace (a look at a
    // name, and an open for its attributes, pass any share mode).
    std::vector<bool> meetsHolds;
    std::vector<DWORD> waits;
    std::optional<Site> failing;      // the failing call's, once reached
    // Runs at every CreateFileW, before anything is done: what another
    // program does at that moment.
    std::function<void(std::wstring_view path, DWORD disposition)> onCreate;

    DWORD Waited() const { return std::accumulate(waits.begin(), waits.end(), DWORD{0}); }

private:
    std::wstring Relative(std::wstring_view path) const {
        std::wstring text(path);
        if (text.starts_with(L"\\\\?\\")) text = text.substr(4);
        if (text.size() > root_.size() && _wcsnicmp(text.c_str(), root_.c_str(), root_.size()) == 0)
            text = text.substr(root_.size() + (text[root_.size()] == L'\\' ? 1 : 0));
        return text;
    }
    // Records the call; the code it fails with, or 0.
    DWORD Next(Call call, std::wstring_view path, bool holds = false) {
        return Next(call, Masked(Relative(path)), path, holds);
    }
    DWORD Next(Call call, std::wstring name, std::wstring_view path, bool holds) {
        const Site site{call, std::move(name)};
        const std::size_t n = sites.size();
        sites.push_back(site);
        paths.emplace_back(path);
        meetsHolds.push_back(holds);
        if (!fault_) return 0;
        if (n == fault_->at) {
            failing = site;
            return fault_->code;
        }
        return fault_->forGood && failing && *failing == site ? fault_->code : 0;
    }
    std::wstring On(HANDLE handle) const {
        const auto it = opened_.find(handle);
        return it == opened_.end() ? L"(a handle of no recorded name)" : it->second;
    }

    // Whether the call fails; its code is then the last error.
    static bool Fails(Call call, std::wstring_view path, bool holds = false) {
        const DWORD code = current_->Next(call, path, holds);
        if (code) ::SetLastError(code);
        return code != 0;
    }
    static bool FailsOn(Call call, HANDLE handle) { return Fails(call, current_->On(handle)); }

    static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model) {
        if (current_->onCreate) current_->onCreate(path, disposition);
        constexpr DWORD kPassesHolds = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        if (Fails(Call::CreateFile, path, (access & ~kPassesHolds) != 0)) return INVALID_HANDLE_VALUE;
        const HANDLE handle = ::CreateFileW(path, access, share, security, disposition, flags, model);
        if (handle != INVALID_HANDLE_VALUE) current_->opened_[handle] = path;
        return handle;
    }
    static BOOL WINAPI ReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID a,
                                   LPVOID b) {
        return !Fails(Call::ReplaceFile, replaced, true) && ::ReplaceFileW(replaced, replacement, backup, flags, a, b);
    }
    static BOOL WINAPI MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
        const std::wstring both = std::wstring(from) + L" -> " + to;
        const DWORD code = current_->Next(
            Call::MoveFile, Masked(current_->Relative(from)) + L" -> " + Masked(current_->Relative(to)), both, true);
        if (code) return ::SetLastError(code), FALSE;
        return ::MoveFileExW(from, to, flags);
    }
    static BOOL WINAPI DeleteFile(LPCWSTR path) { return !Fails(Call::DeleteFile, path, true) && ::DeleteFileW(path); }
    static DWORD WINAPI GetFileAttributes(LPCWSTR path) {
        return Fails(Call::GetAttributes, path) ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path);
    }
    static BOOL WINAPI SetFileAttributes(LPCWSTR path, DWORD attributes) {
        return !Fails(Call::SetAttributes, path) && ::SetFileAttributesW(path, attributes);
    }
    static HANDLE WINAPI FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
        if (Fails(Call::FindFirst, pattern)) return INVALID_HANDLE_VALUE;
        const HANDLE search = ::FindFirstFileW(pattern, found);
        if (search != INVALID_HANDLE_VALUE) current_->opened_[search] = pattern;
        return search;
    }
    static BOOL WINAPI FindNextFile(HANDLE search, LPWIN32_FIND_DATAW found) {
        return !FailsOn(Call::FindNext, search) && ::FindNextFileW(search, found);
    }
    static BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                                    DWORD size) {
        return !FailsOn(Call::InfoEx, file) && ::GetFileInformationByHandleEx(file, kind, info, size);
    }
    static BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
        return !FailsOn(Call::Info, file) && ::GetFileInformationByHandle(file, info);
    }
    static BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                                  DWORD size) {
        return !FailsOn(Call::SetInfo, file) && ::SetFileInformationByHandle(file, kind, info, size);
    }
    static void WINAPI Sleep(DWORD milliseconds) { current_->waits.push_back(milliseconds); }

    std::wstring root_;
    std::optional<Fault> fault_;
    std::map<HANDLE, std::wstring> opened_;
    static inline Sweep* current_ = nullptr;
};

// --------------------------------------------------------- the operations

// The files of one run: made afresh for each.
struct Scene {
    TempDir dir;
    fs::path folder;                 // where the target is, and what is checked for leftovers
    fs::path target;
    std::optional<std::string> old;  // the target's bytes before the run; none: a first save
    std::string fresh;               // what the run writes
    // The target is another program's file (it replaced the file the run
    // read): it must keep its bytes, and no save may be told done.
    bool othersTarget = false;
    // Files in `folder` that others (or an earlier save's message) put
    // there: each must keep its bytes. A leftover of a killed save of this
    // tool may go, but only once the new bytes are in place.
    std::map<fs::path, std::string> others;
    std::optional<fs::path> killed;
    std::string killedBytes;
    std::optional<platform::FileStamp> read;
    std::optional<platform::Page> page;
    // How the next save of the file is made (the file's own leftovers are
    // taken then); none for a page copy.
    std::function<void()> laterSave;
};

// What the operation told.
struct Outcome {
    bool done = false;
    std::optional<Failure> failure;  // a save's
    Cause why = Cause::Other;        // a page copy's
};

struct Operation {
    const char* name;
    std::function<void(Scene&)> prepare;     // before the table is in place
    std::function<void(Scene&, Sweep&)> arm;  // what others do during the run
    std::function<Outcome(Scene&)> run;
};

constexpr const wchar_t* kContents = L"Table of Contents.hhc";

// The three characters that stand for the file's name in the temporary
// names of its saves, as a save in a folder of its own shows them.
std::wstring TagOfSavesOf(const std::wstring& name) {
    TempDir scratch;
    Sweep record(scratch.path(), std::nullopt);
    platform::SafeSave(ToU16(scratch.path() / name), "x");
    for (const std::wstring& path : record.paths) {
        const auto at = path.rfind(L"\\.~deriveriz-");
        if (at != std::wstring::npos && path.ends_with(L".tmp")) return path.substr(at + 13, 3);
    }
    throw std::logic_error("no temporary file was written");
}

// The contents file's folder as runs and earlier saves leave it: the copies
// an earlier failed save's message named (renamed out of this tool's names,
// or kept under them read-only), the leftover of a killed save, and a
// ".old" copy an earlier save left under the backup name that goes with the
// first temporary name this save draws, which it may neither take nor
// remove.
void PrepareContents(Scene& s) {
    static const std::wstring tag = TagOfSavesOf(kContents);
    s.folder = s.dir.path() / L"project";
    fs::create_directories(s.folder);
    s.target = s.folder / kContents;
    s.old = "the old contents\r\n";
    s.fresh = "the new contents, a little longer\r\n";
    WriteBytes(s.target, *s.old);
    s.read.emplace();
    platform::ReadWholeFile(ToU16(s.target), &*s.read);
    s.others[s.folder / L"Table of Contents.hhc.new"] = "an earlier save's new contents";
    s.others[s.folder / L"Table of Contents.hhc.old"] = "an earlier save's old contents";
    const fs::path named = s.folder / (L".~deriveriz-" + tag + L"Nam.tmp");
    s.others[named] = "new contents an earlier message named";
    s.killed = s.folder / (L".~deriveriz-" + tag + L"Kil.tmp");
    s.killedBytes = "a killed save's";
    for (const auto& [path, bytes] : s.others) WriteBytes(path, bytes);
    WriteBytes(*s.killed, s.killedBytes);
    ::SetFileAttributesW(named.c_str(), FILE_ATTRIBUTE_READONLY);
    s.laterSave = [&s] { platform::SafeSave(ToU16(s.target), "a later save's contents\r\n"); };
}

void LeaveAnOldCopyUnderTheFirstDrawnName(Scene& s, Sweep& sweep) {
    sweep.onCreate = [&s, made = false](std::wstring_view path, DWORD disposition) mutable {
        if (made || disposition != CREATE_NEW || !path.ends_with(L".tmp") ||
            path.find(L"\\.~deriveriz-") == std::wstring_view::npos)
            return;
        made = true;
        const fs::path old = std::wstring(path.substr(0, path.size() - 4)) + L".old";
        s.others[old] = "old contents an earlier message named";
        WriteBytes(old, s.others[old]);
    };
}

Outcome Save(const std::u16string& path, const std::string& bytes, const platform::FileStamp* read) {
    Outcome outcome;
    outcome.failure = DispatchFailure([&] { platform::SafeSave(path, bytes, read); });
    outcome.done = !outcome.failure;
    return outcome;
}

void PrepareSettings(Scene& s, bool there) {
    s.folder = s.dir.path() / L"work";
    fs::create_directories(s.folder);
    s.target = s.folder / L"deriveriz.ini";
    s.fresh = "C:\\projects\\help\r\n";
    if (there) {
        s.old = "C:\\projects\\old help\r\n";
        WriteBytes(s.target, *s.old);
    }
    s.others[s.folder / L"deriveriz.ini.new"] = "an earlier save's new settings";
    for (const auto& [path, bytes] : s.others) WriteBytes(path, bytes);
    s.laterSave = [&s] { platform::SafeSave(ToU16(s.target), "C:\\projects\\later\r\n"); };
}

Outcome SaveSettings(Scene& s) {
    const ScopedCurrentFolder work(s.folder);
    return Save(u"deriveriz.ini", s.fresh, nullptr);
}

const std::vector<std::u16string> kPagePlace = {u"rizad21", u"rizad21", u"frame", u"main.htm"};

void PreparePage(Scene& s, bool there) {
    const fs::path project = s.dir.path() / L"project";
    s.folder = project / L"rizad21" / L"rizad21" / L"frame";
    fs::create_directories(s.folder);
    fs::create_directories(s.dir.path() / L"work");
    s.target = s.folder / L"main.htm";
    s.fresh = "<html>the template page</html>\r\n";
    WriteBytes(s.dir.path() / L"work" / L"main.htm", s.fresh);
    if (there) {
        s.old = "<html>an old page</html>\r\n";
        WriteBytes(s.target, *s.old);
    }
    s.others[s.folder / L"frame.css"] = "another program's";
    for (const auto& [path, bytes] : s.others) WriteBytes(path, bytes);
    s.page = platform::ReadPage(ToU16(s.dir.path() / L"work" / L"main.htm"));
    if (!s.page) throw std::logic_error("the template page could not be read");
}

Outcome CopyPage(Scene& s) {
    Outcome outcome;
    outcome.done = platform::CopyPage(*s.page, ToU16(s.dir.path() / L"project"), kPagePlace, &outcome.why);
    return outcome;
}

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = {
        {"the contents file, as a run saves it", PrepareContents, LeaveAnOldCopyUnderTheFirstDrawnName,
         [](Scene& s) { return Save(ToU16(s.target), s.fresh, &*s.read); }},
        // Another program saved the file by a rename after the run read it.
        {"the contents file, replaced by another program after the run read it",
         [](Scene& s) {
             PrepareContents(s);
             const fs::path theirs = s.folder / L"their save.tmp";
             WriteBytes(theirs, "another program's contents\r\n");
             ::MoveFileExW(theirs.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING);
             s.old = "another program's contents\r\n";
             s.othersTarget = true;
         },
         LeaveAnOldCopyUnderTheFirstDrawnName, [](Scene& s) { return Save(ToU16(s.target), s.fresh, &*s.read); }},
        // ... or wrote into it in place: the same file ID, another size and
        // time.
        {"the contents file, rewritten in place by another program after the run read it",
         [](Scene& s) {
             PrepareContents(s);
             s.old = "another program's longer contents\r\n";
             WriteBytes(s.target, *s.old);
             s.othersTarget = true;
         },
         LeaveAnOldCopyUnderTheFirstDrawnName, [](Scene& s) { return Save(ToU16(s.target), s.fresh, &*s.read); }},
        {"the settings file at close", [](Scene& s) { PrepareSettings(s, true); }, nullptr, SaveSettings},
        {"the settings file, written the first time", [](Scene& s) { PrepareSettings(s, false); }, nullptr,
         SaveSettings},
        {"a page copy over an old page", [](Scene& s) { PreparePage(s, true); }, nullptr, CopyPage},
        {"a page copy into an empty frame folder", [](Scene& s) { PreparePage(s, false); }, nullptr, CopyPage},
    };
    return operations;
}

// ------------------------------------------------------------ the checks

// A file of the scene as complaints name it, the letters this tool draws
// masked, so that one complaint of many runs is one.
std::string Show(const fs::path& path, const Scene& s) {
    return U8(FromWide(Masked(path.lexically_relative(s.dir.path()).wstring())));
}

bool IsOurs(const fs::path& path, std::wstring_view ending) {
    const std::wstring name = path.filename().wstring();
    return name.size() == 12 + 6 + 4 && name.starts_with(L".~deriveriz-") && name.ends_with(ending);
}

std::optional<std::string> BytesOf(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return ReadBytes(path);
}

// What a message says a file it names holds.
enum class Holds { New, Old, MaybeOld };

// The files the failure's message names after its first name (the
// target), with what it says of each; a name it says nothing known of is a
// complaint.
std::map<fs::path, Holds> NamedIn(const std::string& message, std::vector<std::string>& complaints) {
    std::map<fs::path, Holds> named;
    std::size_t from = 0;
    bool first = true;
    for (;;) {
        const auto open = message.find('"', from);
        if (open == std::string::npos) break;
        const auto close = message.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::string before = message.substr(from, open - from);
        const std::string name = message.substr(open + 1, close - open - 1);
        from = close + 1;
        if (first) {
            first = false;
            continue;
        }
        const auto says = [&](std::string_view words) { return before.ends_with(words); };
        std::optional<Holds> holds;
        if (says("new contents are in ") || says("new contents are kept in ")) holds = Holds::New;
        if (says("old contents in ") || says("old contents are kept in ")) holds = Holds::Old;
        if (says("old contents may be in ")) holds = Holds::MaybeOld;
        if (!holds) {
            complaints.push_back("names \"" + name + "\" without saying what it holds");
            continue;
        }
        named[fs::path(Wide(U16(name)))] = *holds;
    }
    return named;
}

// The message with the test's folder left out, to compare runs in folders
// of their own.
std::string Unplaced(const std::string& message, const Scene& s) {
    std::string text = message;
    const std::string root = U8(platform::FullPath(ToU16(s.dir.path())));
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at + 3)) text.replace(at, root.size(), "{T}");
    return text;
}

// What was told, and the files, after one run: a complaint for each
// promise broken. `fault` is the failure made (none: the run with nothing
// failing), `baseline` what that run told (none: this is that run).
std::vector<std::string> Check(const Scene& s, const Outcome& outcome, const Sweep& sweep,
                               const std::optional<Fault>& fault, const std::optional<std::string>& baseline,
                               std::vector<fs::path>& unnamed) {
    std::vector<std::string> complaints;
    const std::optional<std::string> target = BytesOf(s.target);
    const std::string message = outcome.failure ? U8(outcome.failure->message) : "";
    std::map<fs::path, Holds> named;
    if (outcome.failure) {
        const std::string head = U8(platform::FullPath(ToU16(s.target)));
        if (message.find("\"" + head + "\"") == std::string::npos)
            complaints.push_back("the message does not name the file saved");
        named = NamedIn(message, complaints);
    }
    const bool newNamed = std::any_of(named.begin(), named.end(), [](const auto& n) { return n.second == Holds::New; });

    // The target: old or new, whole; another program's, untouched.
    if (s.othersTarget) {
        if (target != s.old) complaints.push_back("another program's file under the target's name was not kept");
        if (outcome.done) complaints.push_back("told done over another program's file");
        // Blocked, for the file (not for a new file in its folder), says
        // that the file there is the one the run read.
        const std::wstring name = s.target.lexically_relative(s.dir.path()).wstring();
        if (outcome.failure && outcome.failure->cause == Cause::Blocked && sweep.failing && sweep.failing->name == name)
            complaints.push_back("another program's file told as the one the run read, blocked: " + message);
    } else if (!target) {
        if (s.old && !newNamed) complaints.push_back("the target is gone, and no message says where its bytes are");
    } else if (*target != s.fresh && target != s.old) {
        complaints.push_back("the target holds neither its old nor its new bytes");
    }
    if (outcome.done && target != s.fresh) complaints.push_back("told done without the new bytes in place");
    if (!outcome.done && !s.othersTarget && target == s.fresh) complaints.push_back("told failed with the new bytes in place");

    // What the message names.
    for (const auto& [path, holds] : named) {
        const std::optional<std::string> bytes = BytesOf(path);
        const std::string what = Show(path, s);
        if (holds == Holds::New && bytes != s.fresh) complaints.push_back("\"" + what + "\" is named with the new bytes");
        if (holds == Holds::Old && bytes != s.old) complaints.push_back("\"" + what + "\" is named with the old bytes");
        if (holds == Holds::MaybeOld && bytes && bytes != s.old)
            complaints.push_back("\"" + what + "\" is named as maybe the old bytes");
        if (s.others.contains(path)) complaints.push_back("\"" + what + "\", another's file, is named as this save's");
    }

    // Others' files, and what is left.
    for (const auto& [path, bytes] : s.others)
        if (BytesOf(path) != bytes) complaints.push_back("\"" + Show(path, s) + "\", another's file, was changed or removed");
    if (s.killed) {
        const std::optional<std::string> bytes = BytesOf(*s.killed);
        if (bytes ? *bytes != s.killedBytes : target != s.fresh)
            complaints.push_back("a killed save's leftover was taken before the new bytes were in place");
        // Where this save did not take it, the next one must.
        if (bytes) unnamed.push_back(*s.killed);
    }
    for (const auto& entry : fs::directory_iterator(s.folder)) {
        const fs::path& path = entry.path();
        if (path == s.target || s.others.contains(path) || named.contains(path) || path == s.killed) continue;
        // A temporary file of this tool that its removal left (the removal
        // refused): the next save of the file takes it (checked after the
        // run, LeftoversGo). A page copy's has no such save.
        if (s.laterSave && IsOurs(path, L".tmp")) {
            unnamed.push_back(path);
            continue;
        }
        // The old bytes under the backup name, their removal refused once
        // the new bytes were in place: a copy, never the only one, which
        // stays as a killed save's does (see docs/reliability.md).
        if (IsOurs(path, L".old") && outcome.done && target == s.fresh && BytesOf(path) == s.old && fault &&
            sweep.failing && sweep.failing->call == Call::DeleteFile && IsOurs(fs::path(sweep.failing->name), L".old"))
            continue;
        complaints.push_back("\"" + Show(path, s) + "\" is left, and no message names it");
    }

    // The cause told, against the class injected: unless the failure made
    // no difference to what was told, the failure tells the injected code's
    // text (or that the file the run read is gone: changed) with a cause of
    // its class; a code no program's hold answers is never waited for, and
    // a hold, where one can refuse the call, is told only after the waits.
    if (!fault && !outcome.done && !s.othersTarget) complaints.push_back("not done with nothing failing: " + message);
    if (!fault || !sweep.failing) return complaints;
    const ErrorClass& injected = ClassOf(fault->code);
    if (!injected.mayWait && !sweep.waits.empty())
        complaints.push_back("waited " + std::to_string(sweep.Waited()) + " ms for a code that is no hold");
    const bool asWithout = baseline && Unplaced(message, s) == *baseline;
    if (outcome.failure && !asWithout) {
        const Cause cause = outcome.failure->cause;
        const bool told = message.find(Text(fault->code)) != std::string::npos;
        if (!injected.causes.contains(cause))
            complaints.push_back("told with cause " + std::to_string(static_cast<int>(cause)) + " for " + injected.name +
                                 ": " + Unplaced(message, s));
        else if (!told && !(cause == Cause::Changed && fault->code == ERROR_FILE_NOT_FOUND))
            complaints.push_back("told without the system's reason: " + Unplaced(message, s));
        if (injected.busy && sweep.meetsHolds[fault->at] && told && sweep.Waited() < win32::kHeldRetryBudget)
            complaints.push_back("a hold told after " + std::to_string(sweep.Waited()) + " ms of waiting: " +
                                 Unplaced(message, s));
    }
    // A hold of a moment, where it can refuse the call, is waited out.
    if (injected.busy && !fault->forGood && sweep.meetsHolds[fault->at] && baseline && baseline->empty() &&
        !outcome.done)
        complaints.push_back("a hold of a moment not waited out: " + Unplaced(message, s));
    if (outcome.why == Cause::Blocked && fault->code != ERROR_FILE_NOT_FOUND)
        complaints.push_back(std::string("a page copy told blocked by Controlled Folder Access for ") + injected.name);
    return complaints;
}

// ------------------------------------------------------------- the sweep

struct Tally {
    std::size_t runs = 0;
    std::size_t unreached = 0;  // runs that made fewer calls than the one with nothing failing
    std::vector<Site> calls;    // of the run with nothing failing
    // Each complaint, with the failures it followed (grouped, in order).
    std::vector<std::pair<std::string, std::vector<std::string>>> complaints;
    void Add(const std::string& complaint, const std::string& after) {
        for (auto& [text, afters] : complaints)
            if (text == complaint) return afters.push_back(after);
        complaints.push_back({complaint, {after}});
    }
};

std::string Describe(const Site& site, std::size_t at) {
    return "call " + std::to_string(at + 1) + ", " + NameOf(site.call) + "(" + U8(FromWide(site.name)) + ")";
}

Outcome RunOnce(const Operation& op, Scene& scene, Sweep& sweep) {
    if (op.arm) op.arm(scene, sweep);
    return op.run(scene);
}

// Whether the system could answer the code at that call. A look answers
// "not found" exactly when the name holds nothing: injected, it would
// either change nothing or say what is false (a name that empties between
// two steps is a file that went, which the save's own tests make).
bool Answerable(const Site& site, DWORD code) {
    return !(site.call == Call::GetAttributes && code == ERROR_FILE_NOT_FOUND);
}

// The temporary files a run left that no message names: the next save of
// the file, with nothing failing, must take them.
void LeftoversGo(const Scene& s, const std::vector<fs::path>& unnamed, std::vector<std::string>& complaints) {
    if (unnamed.empty()) return;
    if (const auto failure = Dispatch(s.laterSave)) {
        complaints.push_back("the next save failed: " + U8(*failure));
        return;
    }
    for (const fs::path& path : unnamed)
        if (BytesOf(path)) complaints.push_back("\"" + Show(path, s) + "\" is left, and not even the next save takes it");
}

Tally SweepOf(const Operation& op) {
    Tally tally;
    std::optional<std::string> baseline;
    {
        Scene scene;
        op.prepare(scene);
        std::vector<std::string> complaints;
        std::vector<fs::path> unnamed;
        {
            Sweep sweep(scene.dir.path(), std::nullopt);
            const Outcome outcome = RunOnce(op, scene, sweep);
            tally.calls = sweep.sites;
            baseline = outcome.failure ? Unplaced(U8(outcome.failure->message), scene) : "";
            complaints = Check(scene, outcome, sweep, std::nullopt, std::nullopt, unnamed);
        }
        LeftoversGo(scene, unnamed, complaints);
        for (const std::string& c : complaints) tally.Add(c, "nothing failing");
        ++tally.runs;
    }
    std::vector<DWORD> codes;
    for (const ErrorClass& c : Classes()) codes.insert(codes.end(), c.codes.begin(), c.codes.end());
    for (std::size_t at = 0; at < tally.calls.size(); ++at) {
        for (const DWORD code : codes) {
            if (!Answerable(tally.calls[at], code)) continue;
            for (const bool forGood : {false, true}) {
                const Fault fault{at, code, forGood};
                Scene scene;
                op.prepare(scene);
                std::vector<std::string> complaints;
                std::vector<fs::path> unnamed;
                // The call failed, as this run made it: the calls of a
                // listing may come in another order from run to run.
                std::optional<Site> failed;
                {
                    Sweep sweep(scene.dir.path(), fault);
                    const Outcome outcome = RunOnce(op, scene, sweep);
                    failed = sweep.failing;
                    complaints = Check(scene, outcome, sweep, fault, baseline, unnamed);
                }
                ++tally.runs;
                if (!failed) {
                    ++tally.unreached;
                    continue;
                }
                LeftoversGo(scene, unnamed, complaints);
                for (const std::string& c : complaints)
                    tally.Add(Describe(*failed, at) + ": " + c, std::to_string(code) + (forGood ? " for good" : " once"));
            }
        }
    }
    return tally;
}

void ExpectSweepHolds(const char* name) {
    const auto& ops = Operations();
    const auto op = std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return std::string(o.name) == name; });
    ASSERT_NE(op, ops.end());
    const Tally tally = SweepOf(*op);
    EXPECT_FALSE(tally.calls.empty());
    std::string shown;
    for (const auto& [complaint, afters] : tally.complaints) {
        shown += "\n  " + complaint + "\n    after:";
        for (const std::string& after : afters) shown += " " + after + ",";
        shown.pop_back();
    }
    if (!tally.complaints.empty()) {
        shown += "\n  the calls of the run with nothing failing:";
        for (std::size_t at = 0; at < tally.calls.size(); ++at) shown += "\n    " + Describe(tally.calls[at], at);
    }
    EXPECT_TRUE(tally.complaints.empty()) << tally.complaints.size() << " kinds of complaint in " << tally.runs
                                          << " runs" << shown;
    std::cout << "[ sweep    ] " << name << ": " << tally.calls.size() << " calls, " << tally.runs << " runs ("
              << tally.unreached << " ended before their failure)\n";
}

TEST(Win32SaveSweep, TheContentsFileAsARunSavesIt) { ExpectSweepHolds("the contents file, as a run saves it"); }

TEST(Win32SaveSweep, TheContentsFileReplacedByAnotherProgramAfterTheRunReadIt) {
    ExpectSweepHolds("the contents file, replaced by another program after the run read it");
}

TEST(Win32SaveSweep, TheContentsFileRewrittenInPlaceByAnotherProgramAfterTheRunReadIt) {
    ExpectSweepHolds("the contents file, rewritten in place by another program after the run read it");
}

TEST(Win32SaveSweep, TheSettingsFileAtClose) { ExpectSweepHolds("the settings file at close"); }

TEST(Win32SaveSweep, TheSettingsFileWrittenTheFirstTime) { ExpectSweepHolds("the settings file, written the first time"); }

TEST(Win32SaveSweep, APageCopyOverAnOldPage) { ExpectSweepHolds("a page copy over an old page"); }

TEST(Win32SaveSweep, APageCopyIntoAnEmptyFrameFolder) { ExpectSweepHolds("a page copy into an empty frame folder"); }

}  // namespace
}  // namespace deriveriz::test
