// What the Windows save makes of each class of error a call can answer
// (a name not there, a name that could not be looked at), what its recovery
// after a partial ReplaceFileW may never do (take a name from another
// program's file), the folder lock that a killed save left, and the
// Controlled Folder Access line of a run whose page copies failed. Every
// failure comes from the table of calls (win32_calls.h), as wine never
// fails so.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "cli.h"
#include "messages.h"
#include "platform.h"
#include "support.h"
#include "update_run.h"
#include "utf.h"
#include "win32_calls.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

using Files = std::vector<std::pair<std::wstring, std::string>>;

// Every file of the folder with its bytes, sorted by name.
Files FilesIn(const fs::path& folder) {
    Files files;
    for (const auto& name : FolderNames(folder)) files.emplace_back(name, ReadBytes(folder / name));
    return files;
}

std::string Text(DWORD code) { return U8(platform::ErrorText(static_cast<int>(code))); }

// The names a save deals with, told apart by their ends.
bool Names(std::wstring_view path, std::wstring_view name) {
    return path.ends_with(std::wstring(L"\\") + std::wstring(name));
}
bool IsOurs(std::wstring_view path, std::wstring_view ending) {
    const auto slash = path.find_last_of(L'\\');
    return path.ends_with(ending) && path.substr(slash == std::wstring_view::npos ? 0 : slash + 1).starts_with(L".~deriveriz-");
}
bool IsTemporary(std::wstring_view path) { return IsOurs(path, L".tmp"); }
bool IsBackup(std::wstring_view path) { return IsOurs(path, L".old"); }

// Stands in for the system's file calls. For each call a test may say the
// error it fails with (0: the system's own call is made); the function may
// first change the files as the system or another program has by then.
// The waits between attempts are recorded, not waited.
class CallTable {
public:
    CallTable() {
        current_ = this;
        auto& calls = platform::win32::SystemCalls();
        calls.createFile = &CreateFile;
        calls.replaceFile = &ReplaceFile;
        calls.moveFileEx = &MoveFileEx;
        calls.getFileAttributes = &GetFileAttributes;
        calls.getFileInformationByHandle = &GetFileInformationByHandle;
        calls.sleep = &Sleep;
    }
    ~CallTable() {
        platform::win32::SystemCalls() = platform::win32::Calls{};
        current_ = nullptr;
    }
    CallTable(const CallTable&) = delete;
    CallTable& operator=(const CallTable&) = delete;

    std::function<DWORD(std::wstring_view path)> look;  // GetFileAttributesW
    std::function<DWORD(std::wstring_view path, DWORD disposition)> create;
    // CreateFileW too, by the rights asked for.
    std::function<DWORD(std::wstring_view path, DWORD access)> open;
    // GetFileInformationByHandle, by the path and rights the handle was
    // opened with.
    std::function<DWORD(std::wstring_view path, DWORD access)> info;
    std::function<DWORD(std::wstring_view replaced, std::wstring_view replacement, std::wstring_view backup)> replace;
    std::function<DWORD(std::wstring_view from, std::wstring_view to)> move;
    // What a look at a name that is not there answers.
    DWORD notThere = ERROR_FILE_NOT_FOUND;

    std::vector<DWORD> waits;
    std::vector<std::tuple<std::wstring, std::wstring, DWORD>> moves;  // from, to, flags

private:
    static DWORD WINAPI GetFileAttributes(LPCWSTR path) {
        if (const DWORD error = current_->look ? current_->look(path) : 0)
            return ::SetLastError(error), INVALID_FILE_ATTRIBUTES;
        const DWORD attributes = ::GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND)
            ::SetLastError(current_->notThere);
        return attributes;
    }
    static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model) {
        if (const DWORD error = current_->create ? current_->create(path, disposition) : 0)
            return ::SetLastError(error), INVALID_HANDLE_VALUE;
        if (const DWORD error = current_->open ? current_->open(path, access) : 0)
            return ::SetLastError(error), INVALID_HANDLE_VALUE;
        const HANDLE handle = ::CreateFileW(path, access, share, security, disposition, flags, model);
        if (handle != INVALID_HANDLE_VALUE) current_->opened_[handle] = {path, access};
        return handle;
    }
    static BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
        const auto opened = current_->opened_.find(file);
        if (opened != current_->opened_.end() && current_->info)
            if (const DWORD error = current_->info(opened->second.first, opened->second.second))
                return ::SetLastError(error), FALSE;
        return ::GetFileInformationByHandle(file, info);
    }
    static BOOL WINAPI ReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID a,
                                   LPVOID b) {
        if (const DWORD error = current_->replace ? current_->replace(replaced, replacement, backup ? backup : L"") : 0)
            return ::SetLastError(error), FALSE;
        return ::ReplaceFileW(replaced, replacement, backup, flags, a, b);
    }
    static BOOL WINAPI MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
        current_->moves.emplace_back(from, to, flags);
        if (const DWORD error = current_->move ? current_->move(from, to) : 0) return ::SetLastError(error), FALSE;
        return ::MoveFileExW(from, to, flags);
    }
    static void WINAPI Sleep(DWORD milliseconds) { current_->waits.push_back(milliseconds); }

    std::map<HANDLE, std::pair<std::wstring, DWORD>> opened_;  // path and rights of each handle opened
    static inline CallTable* current_ = nullptr;
};

// "{P}" in `text` replaced by the contents file's full path, "{R}" by the
// text of the replace's error, "{L}" by that of the look's.
std::string Expand(std::string text, const fs::path& file, DWORD replaceError, DWORD lookError) {
    const std::pair<std::string, std::string> fills[] = {
        {"{P}", U8(ToU16(file))}, {"{R}", Text(replaceError)}, {"{L}", Text(lookError)}};
    for (const auto& [mark, fill] : fills)
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + fill.size()))
            text.replace(at, mark.size(), fill);
    return text;
}

// What ReplaceFileW has done to the files when it fails.
enum class Replaced {
    Nothing,                  // both files under their names
    OldRemoved,               // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the replaced file gone
    OldToBackup,              // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: under the backup name
    OldToBackupAnotherThere,  // ... and another program has put a file under the name
};

void Leave(Replaced what, std::wstring_view replaced, std::wstring_view backup) {
    const std::wstring from(replaced), to(backup);
    switch (what) {
    case Replaced::Nothing: break;
    case Replaced::OldRemoved: ::DeleteFileW(from.c_str()); break;
    case Replaced::OldToBackup: ::MoveFileExW(from.c_str(), to.c_str(), 0); break;
    case Replaced::OldToBackupAnotherThere:
        ::MoveFileExW(from.c_str(), to.c_str(), 0);
        WriteBytes(fs::path(from), "another program's");
        break;
    }
}

constexpr const wchar_t* kContents = L"Table of Contents.hhc";

// ------------------------------------------------- a name not looked at

// What a look at a name answers when it tells nothing about the name: any
// failure but "not found". These are the ones the system gives for a file
// being deleted or held (access denied, a sharing violation) and for a
// share or drive that goes away, each way it reports one: the network path
// or name not found or no longer there, an unexpected network error, a
// busy or refusing network, a server that does not answer, a session
// cancelled, a device not ready or not connected, a network or host that
// cannot be reached, a connection aborted; and "path not found", which a
// look at a name answers only when a folder on its way is gone (the project
// folder, or its drive pulled out).
constexpr DWORD kCouldNotLook[] = {
    ERROR_PATH_NOT_FOUND,
    ERROR_ACCESS_DENIED,       ERROR_SHARING_VIOLATION,   ERROR_NOT_READY,
    ERROR_REM_NOT_LIST,        ERROR_BAD_NETPATH,         ERROR_NETWORK_BUSY,
    ERROR_DEV_NOT_EXIST,       ERROR_BAD_NET_RESP,        ERROR_UNEXP_NET_ERR,
    ERROR_NETNAME_DELETED,     ERROR_NETWORK_ACCESS_DENIED, ERROR_BAD_NET_NAME,
    ERROR_SEM_TIMEOUT,         ERROR_VC_DISCONNECTED,     ERROR_DEVICE_NOT_CONNECTED,
    ERROR_NO_NETWORK,          ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE,
    ERROR_CONNECTION_ABORTED,
};

// A look that cannot be made tells nothing about the name, wherever the
// save looks: before anything is written the save is refused with the
// look's reason (it is no first save); after a failed replace nothing is
// taken for gone. A link that drops for the look and is back for the moves
// still leaves both copies kept and named, the editor's own old file never
// called another program's; a backup name that could not be looked at is
// never taken as free: the old contents may be there, and the message says
// so.
TEST(Win32SaveErrorClasses, ALookThatCannotBeMadeTellsNothingAboutTheName) {
    struct Way {
        const char* name;
        DWORD replaceError;  // 0: the replace is not reached
        Replaced replaced;
        int nameLooks;    // looks at the contents file's name that fail: after the replace, or (-1) all
        int backupLooks;  // looks at the backup name that fail after the replace
        bool newMoveRefused, oldMoveRefused;  // moves to the contents file's name refused
        Cause cause;  // Other: the cause of the error told
        const char* message;
        Files files;
    };
    const std::wstring p = kContents;
    const std::vector<Way> ways = {
        {"the look before anything is written", 0, Replaced::Nothing, -1, 0, false, false, Cause::Other,
         "Cannot create file \"{P}\". {L}", {{p, "old"}}},
        {"the replace did nothing, the look at the name fails once", ERROR_UNEXP_NET_ERR, Replaced::Nothing, 1, 0,
         false, false, Cause::Unchecked,
         "Cannot create file \"{P}\". {R}. Whether the file is still there could not be checked ({L}): its new "
         "contents are kept in \"{P}.new\"",
         {{p, "old"}, {p + L".new", "the new contents"}}},
        {"the old file under the backup name, the look at the name fails once", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, 1, 0, false, false, Cause::Unchecked,
         "Cannot create file \"{P}\". {R}. Whether the file is still there could not be checked ({L}): its new "
         "contents are kept in \"{P}.new\", its old contents in \"{P}.old\"",
         {{p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"the looks at the name and at the backup name fail once", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, 1, 1, false, false, Cause::Unchecked,
         "Cannot create file \"{P}\". {R}. Whether the file is still there could not be checked ({L}): its new "
         "contents are kept in \"{P}.new\", its old contents may be in \"{P}.old\"",
         {{p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"the name gone, no move to it, the look at the backup name fails once", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, 0, 1, true, true, Cause::NotInPlace,
         "Cannot create file \"{P}\". {R}. The file is not there now: its new contents are in \"{P}.new\", its old "
         "contents may be in \"{P}.old\"",
         {{p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"the name gone, the new file cannot move, the look at the backup fails: the old file goes back",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Replaced::OldToBackup, 0, 1, true, false, Cause::Other,
         "Cannot create file \"{P}\". {R}", {{p, "old"}}},
        {"another program's file under the name, the look at the backup name fails once",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Replaced::OldToBackupAnotherThere, 0, 1, false, false, Cause::Other,
         "Cannot create file \"{P}\". {R}. Its old contents may be in \"{P}.old\"",
         {{p, "another program's"}, {p + L".old", "old"}}},
    };
    for (const DWORD lookError : kCouldNotLook) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::to_string(lookError) + ": " + way.name);
            TempDir dir;
            const fs::path file = dir.path() / kContents;
            WriteBytes(file, "old");
            CallTable table;
            bool replaceFailed = false;
            int nameLooks = way.nameLooks, backupLooks = way.backupLooks;
            table.look = [&](std::wstring_view path) -> DWORD {
                if (Names(path, kContents) && (nameLooks < 0 || (replaceFailed && nameLooks > 0))) {
                    if (nameLooks > 0) --nameLooks;
                    return lookError;
                }
                if (IsBackup(path) && replaceFailed && backupLooks > 0) {
                    --backupLooks;
                    return lookError;
                }
                return 0;
            };
            table.replace = [&](std::wstring_view replaced, std::wstring_view, std::wstring_view backup) -> DWORD {
                Leave(way.replaced, replaced, backup);
                replaceFailed = true;
                return way.replaceError;
            };
            table.move = [&](std::wstring_view from, std::wstring_view to) -> DWORD {
                if (!Names(to, kContents)) return 0;
                if (IsTemporary(from) && way.newMoveRefused) return ERROR_WRITE_PROTECT;
                if (IsBackup(from) && way.oldMoveRefused) return ERROR_WRITE_PROTECT;
                return 0;
            };
            const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
            if (!failure) {
                ADD_FAILURE() << "saved";
                continue;
            }
            EXPECT_EQ(U8(failure->message), Expand(way.message, file, way.replaceError, lookError));
            if (way.cause != Cause::Other) {
                EXPECT_EQ(failure->cause, way.cause);
            } else {
                EXPECT_NE(failure->cause, Cause::Unchecked);
                EXPECT_NE(failure->cause, Cause::NotInPlace);
            }
            EXPECT_EQ(FilesIn(dir.path()), way.files);
        }
    }
}

// The backup name that goes with a drawn temporary name holds a ".old"
// copy an earlier save left, the one its message named as holding the old
// contents, and the look at that name cannot be made, once or every time.
// The name is neither taken as free (ReplaceFileW would write over the
// copy, and the save remove it) nor as taken (the save would draw again
// and again, and tell "The file exists"): the save is refused at once with
// the look's reason, the copy and the contents file keep their bytes, and
// its one temporary file is gone.
TEST(Win32SaveErrorClasses, ABackupNameThatCannotBeLookedAtIsNeitherTakenNorDrawnAgain) {
    for (const DWORD lookError : kCouldNotLook) {
        for (const bool forGood : {false, true}) {
            SCOPED_TRACE(std::to_string(lookError) + (forGood ? " for good" : " once"));
            TempDir dir;
            const fs::path file = dir.path() / kContents;
            WriteBytes(file, "old");
            CallTable table;
            std::vector<std::wstring> temporaries;
            std::wstring leftover;
            table.create = [&](std::wstring_view path, DWORD disposition) -> DWORD {
                if (disposition != CREATE_NEW || !IsTemporary(path)) return 0;
                temporaries.emplace_back(path);
                if (leftover.empty()) {
                    const auto slash = path.find_last_of(L'\\');
                    leftover = std::wstring(path.substr(slash + 1, path.size() - slash - 5)) + L".old";
                    WriteBytes(dir.path() / leftover, "kept from an earlier save");
                }
                return 0;
            };
            int looks = 0;
            table.look = [&](std::wstring_view path) -> DWORD {
                return IsBackup(path) && (forGood || looks++ == 0) ? lookError : 0;
            };
            const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
            if (!failure) {
                ADD_FAILURE() << "saved";
            } else {
                EXPECT_EQ(U8(failure->message), Expand("Cannot create file \"{P}\". {L}", file, 0, lookError));
            }
            EXPECT_EQ(temporaries.size(), 1u);
            Files kept = {{kContents, "old"}, {leftover, "kept from an earlier save"}};
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(FilesIn(dir.path()), kept);
        }
    }
}

// What the save could not learn of the file it is about to replace (which
// file the open for writing reached, or, just before the replace, which
// file holds the name) is told with the system's reason, whatever the
// reason: never as "not a regular file", never as a file another program
// changed. Nothing is written, and no temporary file is left.
TEST(Win32SaveErrorClasses, WhatTheSaveCouldNotLearnOfTheFileIsToldWithTheSystemsReason) {
    enum class At { WhichFileTheWriteOpenReached, WhichFileHoldsTheNameAtTheLastCheck, TheLastChecksOpen };
    const std::pair<At, const char*> steps[] = {
        {At::WhichFileTheWriteOpenReached, "which file the open for writing reached"},
        {At::WhichFileHoldsTheNameAtTheLastCheck, "which file holds the name at the last check"},
        {At::TheLastChecksOpen, "the last check's open"},
    };
    for (const auto& [at, step] : steps) {
        for (const DWORD error : kCouldNotLook) {
            SCOPED_TRACE(std::string(step) + ", " + std::to_string(error));
            TempDir dir;
            const fs::path file = dir.path() / kContents;
            WriteBytes(file, "old");
            platform::FileStamp read;
            platform::ReadWholeFile(ToU16(file), &read);
            CallTable table;
            // With the run's stamp, the only open for its attributes is
            // the last check's.
            const auto ofTheFile = [&](std::wstring_view path, DWORD access, DWORD rights) {
                return Names(path, kContents) && access == rights;
            };
            if (at == At::WhichFileTheWriteOpenReached)
                table.info = [&](std::wstring_view path, DWORD access) {
                    return ofTheFile(path, access, GENERIC_WRITE) ? error : 0;
                };
            if (at == At::WhichFileHoldsTheNameAtTheLastCheck)
                table.info = [&](std::wstring_view path, DWORD access) {
                    return ofTheFile(path, access, FILE_READ_ATTRIBUTES) ? error : 0;
                };
            if (at == At::TheLastChecksOpen)
                table.open = [&](std::wstring_view path, DWORD access) {
                    return ofTheFile(path, access, FILE_READ_ATTRIBUTES) ? error : 0;
                };
            const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents", &read); });
            if (!failure) {
                ADD_FAILURE() << "saved";
                continue;
            }
            EXPECT_EQ(U8(failure->message), Expand("Cannot create file \"{P}\". {L}", file, 0, error));
            EXPECT_NE(failure->cause, Cause::Changed);
            EXPECT_EQ(FilesIn(dir.path()), (Files{{kContents, "old"}}));
        }
    }
}

// ------------------------------------------------------- a name not there

// A name holds nothing when the system says so: "file not found". After a
// failed replace the new file
// then takes the free name, or, where no move can, the message says that
// the file is not there and names the copies that are: never "could not be
// checked", never an old copy that is not there.
TEST(Win32SaveErrorClasses, ANameTheSystemSaysIsNotThereIsFree) {
    struct Way {
        const char* name;
        DWORD replaceError;
        Replaced replaced;
        bool movesRefused;  // every move to the contents file's name
        const char* message;  // empty: saved
        Files files;
    };
    const std::wstring p = kContents;
    const std::vector<Way> ways = {
        {"the old file gone: the new one takes the name", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Replaced::OldRemoved,
         false, "", {{p, "the new contents"}}},
        {"the old file under the backup name: the new one takes the name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, false, "", {{p, "the new contents"}}},
        {"the old file gone, no move to the name", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Replaced::OldRemoved, true,
         "Cannot create file \"{P}\". {R}. The file is not there now: its new contents are in \"{P}.new\"",
         {{p + L".new", "the new contents"}}},
        {"the old file under the backup name, no move to the name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, true,
         "Cannot create file \"{P}\". {R}. The file is not there now: its new contents are in \"{P}.new\", its old "
         "contents in \"{P}.old\"",
         {{p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"both files under their names, no backup made", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Replaced::Nothing, false,
         "Cannot create file \"{P}\". {R}", {{p, "old"}}},
    };
    for (const DWORD notThere : {ERROR_FILE_NOT_FOUND}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::to_string(notThere) + ": " + way.name);
            TempDir dir;
            const fs::path file = dir.path() / kContents;
            WriteBytes(file, "old");
            CallTable table;
            table.notThere = notThere;
            table.replace = [&](std::wstring_view replaced, std::wstring_view, std::wstring_view backup) -> DWORD {
                Leave(way.replaced, replaced, backup);
                return way.replaceError;
            };
            table.move = [&](std::wstring_view, std::wstring_view to) -> DWORD {
                return way.movesRefused && Names(to, kContents) ? ERROR_WRITE_PROTECT : 0;
            };
            const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
            if (*way.message) {
                if (!failure) {
                    ADD_FAILURE() << "saved";
                    continue;
                }
                EXPECT_EQ(U8(failure->message), Expand(way.message, file, way.replaceError, 0));
                EXPECT_NE(failure->cause, Cause::Unchecked);
            } else {
                EXPECT_FALSE(failure) << U8(failure->message);
            }
            EXPECT_EQ(FilesIn(dir.path()), way.files);
        }
    }
}

// ------------------------------------------------- another program's file

// ReplaceFileW failed part way and left the name free; between the save's
// look and its moves another program puts a file under the name. Neither
// the new file's move nor the old file's move back may take the name from
// it: that file stays, and both copies are kept and named.
// ------------------------------------------------- a file held a moment

// What the save takes for a file another program holds for a moment (a
// scanner, an indexer, a sync client): every code of that class, at each
// step that meets it, is waited out and the save goes through; the same
// code for good is told with its reason after the wait, the file keeping
// its bytes and no temporary file left; a code outside the class is told
// at once, without a wait.
TEST(Win32SaveErrorClasses, AFileHeldForAMomentIsWaitedOutAtEveryStep) {
    enum class At { Target, Temporary, Replace };
    const struct {
        const char* name;
        At at;
        std::vector<DWORD> held;
        DWORD refused;  // a code of no such class at that step
    } steps[] = {
        // Access denied while every open of the file is refused: a file
        // being deleted, or one a scanner opened without sharing.
        {"the contents file's open", At::Target, {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED},
         ERROR_WRITE_PROTECT},
        {"the temporary file's creation", At::Temporary, {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION},
         ERROR_DISK_FULL},
        // (Not one of the codes that make the save move instead: a file
        // system without the replace.)
        {"the replace", At::Replace, {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED},
         ERROR_WRITE_PROTECT},
    };
    for (const auto& step : steps) {
        std::vector<std::pair<DWORD, bool>> tries;  // the code, and whether it answers for good
        for (const DWORD code : step.held) {
            tries.emplace_back(code, false);
            tries.emplace_back(code, true);
        }
        tries.emplace_back(step.refused, true);
        for (const auto& [code, forGood] : tries) {
            SCOPED_TRACE(std::string(step.name) + ", " + std::to_string(code) + (forGood ? " for good" : " a moment"));
            TempDir dir;
            const fs::path file = dir.path() / kContents;
            WriteBytes(file, "old");
            CallTable calls;
            // A moment: until the save has waited twice, every call of that
            // step is refused (a file held refuses every open meanwhile).
            const auto fails = [&]() -> DWORD { return forGood || calls.waits.size() < 2 ? code : 0; };
            switch (step.at) {
            case At::Target:
                calls.create = [&](std::wstring_view path, DWORD) { return Names(path, kContents) ? fails() : 0; };
                break;
            case At::Temporary:
                calls.create = [&](std::wstring_view path, DWORD disposition) {
                    return IsTemporary(path) && disposition == CREATE_NEW ? fails() : 0;
                };
                break;
            case At::Replace:
                calls.replace = [&](std::wstring_view, std::wstring_view, std::wstring_view) { return fails(); };
                break;
            }
            const auto failure = Dispatch([&] { platform::SafeSave(ToU16(file), "new"); });
            const bool held = code != step.refused;
            if (!forGood) {
                EXPECT_FALSE(failure) << U8(*failure);
                EXPECT_EQ(FilesIn(dir.path()), (Files{{kContents, "new"}}));
                EXPECT_FALSE(calls.waits.empty());
                continue;
            }
            ASSERT_TRUE(failure);
            EXPECT_NE(U8(*failure).find(Text(code)), std::string::npos) << U8(*failure);
            EXPECT_EQ(FilesIn(dir.path()), (Files{{kContents, "old"}}));
            EXPECT_EQ(calls.waits.empty(), !held);
        }
    }
}

TEST(Win32SaveRecovery, NoMoveTakesTheNameFromAFileAnotherProgramJustPutThere) {
    struct Way {
        const char* name;
        DWORD replaceError;
        Replaced replaced;
        bool beforeMoveBack;  // the file appears before the move back (the new file's move failed otherwise)
        const char* message;
        Files files;
    };
    const std::wstring p = kContents;
    const std::vector<Way> ways = {
        {"before the new file's move, the old file under the backup name", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, false,
         "Cannot create file \"{P}\". {R}. Another program has put a file under its name: its new contents are in "
         "\"{P}.new\", its old contents in \"{P}.old\"",
         {{p, "another program's"}, {p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"before the move back, the new file's move having failed", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Replaced::OldToBackup, true,
         "Cannot create file \"{P}\". {R}. Another program has put a file under its name: its new contents are in "
         "\"{P}.new\", its old contents in \"{P}.old\"",
         {{p, "another program's"}, {p + L".new", "the new contents"}, {p + L".old", "old"}}},
        {"before the new file's move, the old file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Replaced::OldRemoved,
         false,
         "Cannot create file \"{P}\". {R}. Another program has put a file under its name: its new contents are in "
         "\"{P}.new\"",
         {{p, "another program's"}, {p + L".new", "the new contents"}}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        const fs::path file = dir.path() / kContents;
        WriteBytes(file, "old");
        CallTable table;
        table.replace = [&](std::wstring_view replaced, std::wstring_view, std::wstring_view backup) -> DWORD {
            Leave(way.replaced, replaced, backup);
            return way.replaceError;
        };
        bool appeared = false;
        table.move = [&](std::wstring_view from, std::wstring_view to) -> DWORD {
            if (!Names(to, kContents)) return 0;
            if (IsTemporary(from) && way.beforeMoveBack) return ERROR_WRITE_PROTECT;
            if (!appeared) {
                WriteBytes(file, "another program's");
                appeared = true;
            }
            return 0;
        };
        const auto failure = DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); });
        if (!failure) {
            ADD_FAILURE() << "saved";
            continue;
        }
        EXPECT_EQ(U8(failure->message), Expand(way.message, file, way.replaceError, 0));
        EXPECT_EQ(failure->cause, Cause::NotInPlace);
        EXPECT_EQ(FilesIn(dir.path()), way.files);
        EXPECT_TRUE(appeared);
        for (const auto& [from, to, flags] : table.moves) {
            if (Names(to, kContents)) {
                EXPECT_EQ(flags & MOVEFILE_REPLACE_EXISTING, 0u) << U8(FromWide(from)) << " may replace";
            }
        }
    }
}

// ------------------------------------------------ a lock a killed save left

// The folder's lock, opened as a save of this tool opens it.
HANDLE OpenFolderLock(const std::wstring& name) {
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    return mutex ? mutex : ::CreateMutexW(nullptr, FALSE, name.c_str() + 7);
}

// Whether another thread (as another deriveriz would) gets the lock at
// once; it lets it go again.
bool FreeForOthers(const std::wstring& name) {
    bool got = false;
    std::thread([&] {
        const HANDLE mutex = OpenFolderLock(name);
        const DWORD result = ::WaitForSingleObject(mutex, 0);
        got = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (got) ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }).join();
    return got;
}

// A save killed while it held the folder's lock leaves it abandoned, while
// another deriveriz still has it open (it was waiting for it). The next
// save takes it as its own at once, holds it for its last steps, and lets
// it go: later saves into the folder, from anywhere, neither wait nor are
// told that another deriveriz is saving.
TEST(Win32SaveLock, ALockThatAKilledSaveLeftIsTakenAtOnceAndGivenBack) {
    TempDir dir;
    const fs::path file = dir.path() / kContents;
    WriteBytes(file, "old");
    const std::wstring name = platform::win32::FolderLockName(ToU16(dir.path()));
    const HANDLE kept = OpenFolderLock(name);  // the other deriveriz's
    ASSERT_TRUE(kept);
    bool taken = false;
    std::thread([&] {
        const HANDLE mutex = OpenFolderLock(name);
        taken = ::WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        ::CloseHandle(mutex);  // the thread ends holding it
    }).join();
    ASSERT_TRUE(taken);

    CallTable table;
    bool heldWhileReplacing = false;
    table.replace = [&](std::wstring_view, std::wstring_view, std::wstring_view) -> DWORD {
        heldWhileReplacing = !FreeForOthers(name);
        return 0;
    };
    EXPECT_EQ(DispatchFailure([&] { platform::SafeSave(ToU16(file), "the new contents"); }), std::nullopt);
    EXPECT_TRUE(table.waits.empty()) << "waited " << table.waits.size() << " times";
    EXPECT_TRUE(heldWhileReplacing) << "the save did not hold the lock it took over";
    EXPECT_EQ(ReadBytes(file), "the new contents");

    // Given back: another thread's save goes through without a wait.
    EXPECT_TRUE(FreeForOthers(name));
    std::optional<Failure> later;
    std::thread([&] { later = DispatchFailure([&] { platform::SafeSave(ToU16(file), "a later save's"); }); }).join();
    EXPECT_FALSE(later) << U8(later->message);
    EXPECT_TRUE(table.waits.empty()) << "waited " << table.waits.size() << " times";
    EXPECT_EQ(ReadBytes(file), "a later save's");
    ::CloseHandle(kept);
}

// ----------------------------------------- pages Windows refused in a run

// How one issue's page copy ends.
enum class Page {
    Copied,
    Blocked,  // Controlled Folder Access: "not found" for a new file in the frame folder, which is there
    Refused,  // the frame folder refuses new files
    NoRoom,   // the disk is full
    NoFrame,  // no frame folder
};

class Recorder : public cli::Console {
public:
    void Write(cli::Stream stream, std::u16string_view text) override {
        (stream == cli::Stream::Out ? out : err) += U8(std::u16string(text));
    }
    void Flush(cli::Stream) override {}
    std::string out, err;
};

// When any of a run's failed page copies was refused by Controlled Folder
// Access, the run says what to do about it (the window in its notice, the
// command line on standard error), whatever the other copies' failures and
// whichever copy came last; when none was, it does not.
TEST(Win32RunPages, ControlledFolderAccessIsToldWhenAnyFailedCopyWasRefusedByIt) {
    using enum Page;
    const std::vector<std::vector<Page>> runs = {
        {Blocked, Refused},           {Blocked, NoFrame},         {Blocked, NoRoom, Copied},
        {Refused, Blocked, NoRoom},   {Copied, Refused, Blocked}, {NoFrame, Blocked},
        {Blocked, Blocked, Refused},  {Refused, NoRoom},          {NoFrame, Copied, Refused},
    };
    const std::string cliRemedy =
        "deriveriz-cli: Windows refused to write in some of these folders, which are there: if Windows Security "
        "reported a blocked change, allow deriveriz-cli.exe under Controlled folder access\n";
    for (const auto& pages : runs) {
        std::string name;
        for (const Page page : pages) name += std::to_string(static_cast<int>(page)) + " ";
        SCOPED_TRACE("pages " + name);
        bool blocked = false;
        std::vector<std::u16string> notCopied;
        std::vector<std::string> folders;
        std::string issues;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string issue = "rizad" + std::to_string(21 + i);
            folders.push_back(issue);
            blocked = blocked || pages[i] == Blocked;
            if (pages[i] == Copied) continue;
            notCopied.push_back(U16(issue));
            issues += (issues.empty() ? "" : ", ") + issue;
        }
        for (const bool fromTheCommandLine : {false, true}) {
            SCOPED_TRACE(fromTheCommandLine ? "deriveriz-cli" : "the window");
            TempDir dir;
            const fs::path project = dir.path() / L"project";
            fs::create_directories(project);
            WriteBytes(project / kContents, StandardContents(20));
            for (int n = 1; n <= 20; ++n) MakeIssueFolder(project, n);
            for (std::size_t i = 0; i < pages.size(); ++i) MakeIssueFolder(project, 21 + static_cast<int>(i), pages[i] != NoFrame);
            fs::create_directories(dir.path() / L"work");
            WriteBytes(dir.path() / L"work" / L"main.htm", "page");
            CallTable table;
            table.create = [&](std::wstring_view path, DWORD disposition) -> DWORD {
                if (disposition != CREATE_NEW || !IsTemporary(path)) return 0;
                for (std::size_t i = 0; i < pages.size(); ++i) {
                    const std::wstring issue = L"rizad" + std::to_wstring(21 + i);
                    if (path.find(L"\\" + issue + L"\\" + issue + L"\\frame\\") == std::wstring_view::npos) continue;
                    switch (pages[i]) {
                    case Blocked: return ERROR_FILE_NOT_FOUND;
                    case Refused: return ERROR_ACCESS_DENIED;
                    case NoRoom: return ERROR_DISK_FULL;
                    default: return 0;
                    }
                }
                return 0;
            };
            const ScopedCurrentFolder work(dir.path() / L"work");
            if (fromTheCommandLine) {
                Recorder console;
                const std::vector<std::u16string> args = {ToU16(project)};
                EXPECT_EQ(cli::Run(args, console), 0) << console.err;
                // The new folders in the order the folder lists them.
                std::vector<std::string> lines;
                for (std::size_t at = 0, end; (end = console.out.find('\n', at)) != std::string::npos; at = end + 1)
                    lines.push_back(console.out.substr(at, end - at));
                std::sort(lines.begin(), lines.end());
                EXPECT_EQ(lines, folders);
                EXPECT_EQ(console.err, "deriveriz-cli: warning: the page could not be copied into the frame folder of: " +
                                           issues + "\n" + (blocked ? cliRemedy : ""));
            } else {
                RecordingHost host(ToU16(project));
                RunOutcome outcome;
                const auto failure = DispatchFailure([&] { outcome = RunUpdate(host); });
                if (failure) {
                    ADD_FAILURE() << U8(failure->message);
                    continue;
                }
                EXPECT_EQ(outcome.pagesNotCopied, notCopied);
                EXPECT_EQ(outcome.pagesBlocked, blocked);
                window::ReportMemory memory;
                const window::RunReport report =
                    window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Windows);
                EXPECT_EQ(report.notices.size(), 1u);
                EXPECT_EQ(report.notices.empty() ? u"" : report.notices[0], window::PagesNotCopiedText(notCopied, false) +
                                                 (blocked ? u"\n\n" + window::RemedyText(Cause::Blocked, window::Desktop::Windows) : u""));
            }
            for (std::size_t i = 0; i < pages.size(); ++i) {
                if (pages[i] == NoFrame) continue;
                const std::string issue = "rizad" + std::to_string(21 + i);
                const fs::path frame = project / issue / issue / "frame";
                const Files copied = {{L"main.htm", "page"}};
                EXPECT_EQ(FilesIn(frame), pages[i] == Copied ? copied : Files{}) << issue;
            }
        }
    }
}

}  // namespace
}  // namespace deriveriz::test
