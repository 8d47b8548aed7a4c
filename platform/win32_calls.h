// The Windows file calls that the platform layer makes where a file can be
// lost: opening, replacing, moving and removing files, and the wait between
// two attempts. They go through this table so that a test can make one of
// them fail the way the system documents it (a sharing violation for a few
// attempts, ReplaceFileW's partial failures with the files left as Windows
// leaves them) and check what the user is left with. The program itself
// never changes the table.
#pragma once

#include <windows.h>

namespace deriveriz::platform::win32 {

struct Calls {
    decltype(&::CreateFileW) createFile = ::CreateFileW;
    decltype(&::ReplaceFileW) replaceFile = ::ReplaceFileW;
    decltype(&::MoveFileExW) moveFileEx = ::MoveFileExW;
    decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
    decltype(&::GetFileAttributesW) getFileAttributes = ::GetFileAttributesW;
    decltype(&::FindFirstFileW) findFirstFile = ::FindFirstFileW;
    decltype(&::Sleep) sleep = ::Sleep;
};

// The table in use. Tests assign to it and put the system's calls back
// (Calls{}) when they are done.
Calls& SystemCalls();

// How long, in all, a call that another program's brief hold makes fail
// (a sharing or lock violation, access denied) is tried again before the
// failure is reported, in milliseconds.
inline constexpr DWORD kHeldRetryBudget = 1000;

}  // namespace deriveriz::platform::win32
