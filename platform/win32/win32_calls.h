// The Windows calls that the platform layer makes where a file can be lost
// or a failure must be told right: opening, replacing, moving and removing
// files, looking at a name and marking it read-only, the reparse tag of a
// name, which file an open handle is (its volume and file ID), the wait
// between two attempts, and the shell's opening of a document. They go through this table so that a test can make one of
// them fail the way the system documents it (a sharing violation for a few
// attempts, ReplaceFileW's partial failures with the files left as Windows
// leaves them, a share that refuses ReplaceFileW or whose link drops, a
// cloud folder's reparse tag, a folder that Controlled Folder Access
// guards, another file renamed into a name, a file system that gives no
// file IDs, the shell's failures, any text the system may have for an
// error) and check what the user is left with. The
// program itself never changes the table.
//
// Besides the table, what the Windows face needs of the layer's waits:
// SetWaitHook, below.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace deriveriz::platform::win32 {

// The wait between two attempts of a held file: waits `milliseconds` in
// slices of at most kWaitSlice, calling the wait hook (SetWaitHook) before
// each slice. The table's `sleep` by default.
void WINAPI WaitBetweenAttempts(DWORD milliseconds);

struct Calls {
    decltype(&::CreateFileW) createFile = ::CreateFileW;
    decltype(&::ReplaceFileW) replaceFile = ::ReplaceFileW;
    decltype(&::MoveFileExW) moveFileEx = ::MoveFileExW;
    decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
    decltype(&::GetFileAttributesW) getFileAttributes = ::GetFileAttributesW;
    decltype(&::SetFileAttributesW) setFileAttributes = ::SetFileAttributesW;
    decltype(&::FindFirstFileW) findFirstFile = ::FindFirstFileW;
    decltype(&::FindNextFileW) findNextFile = ::FindNextFileW;
    // Asked for FileAttributeTagInfo: the reparse tag of a name opened with
    // FILE_FLAG_OPEN_REPARSE_POINT (only name surrogates are links); and for
    // FileIdInfo: which file a handle is open on (64-bit volume serial
    // number, 128-bit file ID), refused by some systems and redirectors.
    decltype(&::GetFileInformationByHandleEx) getFileInformationByHandleEx = ::GetFileInformationByHandleEx;
    // A handle's size, time and attributes, and, where FileIdInfo is
    // refused, which file it is (32-bit volume serial number, 64-bit file
    // index). Some file systems give a file ID of zero (the WebDAV
    // redirector, some network storage), some one ID to different files:
    // see Identify and SameFile.
    decltype(&::GetFileInformationByHandle) getFileInformationByHandle = ::GetFileInformationByHandle;
    // Asked for FileBasicInfo: the attributes a written page or contents
    // file is left with.
    decltype(&::SetFileInformationByHandle) setFileInformationByHandle = ::SetFileInformationByHandle;
    decltype(&::Sleep) sleep = &WaitBetweenAttempts;
    decltype(&::ShellExecuteExW) shellExecuteEx = ::ShellExecuteExW;
    // The system's text for an error code (asked with
    // FORMAT_MESSAGE_ALLOCATE_BUFFER and FORMAT_MESSAGE_IGNORE_INSERTS).
    decltype(&::FormatMessageW) formatMessage = ::FormatMessageW;
};

// The table in use. Tests assign to it and put the system's calls back
// (Calls{}) when they are done.
Calls& SystemCalls();

// How long, in all, a call that another program's brief hold makes fail is
// tried again before the failure is reported, in milliseconds. A hold is a
// sharing or lock violation, ReplaceFileW's "unable to remove the replaced
// file", or access denied on a file that exists while it refuses every
// open, even one for its attributes (a file being deleted answers so);
// never access denied when a new file is created, which is a folder that
// refuses it, nor on a file that still opens for its attributes, which
// refuses for good: both are reported at once. Virus scanners and sync
// clients hold a freshly written file for a second or two.
inline constexpr DWORD kHeldRetryBudget = 3500;

// How long, in all, a save waits for another save of this tool into the
// same folder (another window, deriveriz-cli in a script) to finish its
// last steps, in milliseconds, before it fails with a message that says
// so. The other save holds the folder's lock for its own waits on held
// files (kHeldRetryBudget for each of at most four steps) and, in a
// window, for as long as a box it shows from its wait hook stays open.
inline constexpr DWORD kOtherSaveBudget = 20000;

// The longest stretch of waiting between two calls of the wait hook.
inline constexpr DWORD kWaitSlice = 50;

// Sets what runs while a file operation of this layer waits for another
// program to let go of a file (a save, a page copy), or for another save of
// this tool into the same folder to finish: the Windows window hands its
// pending messages on here, so that it paints and answers while a save
// waits (up to kHeldRetryBudget for one file, kOtherSaveBudget for another
// save).
//
// Contract of the hook:
// - it is called on the thread that is saving, before every slice of a
//   wait (at least once per wait, then every kWaitSlice milliseconds at
//   most), and never outside a wait;
// - it returns promptly (it handles what is pending and does not block);
// - it does not throw;
// - it starts no file operation of this layer on that thread: while the
//   hook runs, a save or page copy is half done (no update run, no save of
//   the settings file; a window ignores Start and defers closing while a
//   run is going, as it does during the folder scan).
// Set it once, from the window's thread, before the first save; an empty
// function (the default) makes the waits plain sleeps.
void SetWaitHook(std::function<void()> hook);

// The name of the system mutex that keeps saves of this tool into one
// folder apart (Global\...), the same for every spelling of the folder: it
// is keyed by the folder's volume serial number and file ID (Identify: 128
// bits where the system gives them), so "Z:\proj" and
// "\\server\share\proj" are one lock. Where the folder cannot be opened
// for its ID, or the file system gives none, by its full path, whatever
// its case, so that folders without IDs never share one lock.
std::wstring FolderLockName(const std::u16string& folder);

}  // namespace deriveriz::platform::win32
