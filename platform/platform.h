// The only door to the operating system. platform_posix.cpp and
// platform_win32.cpp implement it; the build compiles exactly one of them.
// Paths are UTF-16 on both sides of this interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"

namespace deriveriz::platform {

// '\\' on Windows, '/' elsewhere.
char16_t PathSeparator();

// The process's working folder, as the system reports it (no trailing
// separator except at a root). Empty if the system cannot tell.
std::u16string CurrentFolder();

struct FolderEntry {
    std::u16string name;
    bool directory = false;
};

// Every entry of the folder ("." and ".." included where the system reports
// them), hidden ones too, in the order the system delivers them. Returns
// false, having visited nothing, when the listing cannot be started.
bool ListFolder(const std::u16string& folder,
                const std::function<void(const FolderEntry&)>& visit);

// All bytes of an existing file. Failure: Error "Cannot open file "%s". %s".
std::string ReadWholeFile(const std::u16string& path);

// Replaces the file's bytes so that it holds either the old or the new
// bytes, never anything in between (temporary file in the same folder,
// flushed, then renamed over the target; a symbolic link is followed and
// kept). Failures: "Cannot create file "%s". %s" when the target cannot be
// written; "Stream write error" when writing or flushing fails. On failure
// the target keeps its old bytes and no temporary file is left. A temporary
// file left by a save that was killed is removed by the next save of the
// same file.
void SafeSave(const std::u16string& path, std::string_view bytes);

// Copies a file over an existing one; creates no folder. Where names are
// case-sensitive, each existing component of the target path is matched
// without regard to case. Returns whether it worked.
bool CopyFileOver(const std::u16string& from, const std::u16string& to);

// Opens a document with the program the desktop associates with it, and
// does not wait. The outcome is not reported.
void OpenDocument(const std::u16string& path);

// Opens a web address in the browser; the outcome is not reported.
void OpenAddress(const std::u16string& address);

// Lower case, code unit by code unit (Unicode simple mapping); the length
// never changes.
std::u16string LowerCase(std::u16string_view text);

// The ANSI code page: every byte maps to one character and back.
std::u16string AnsiToUtf16(std::string_view bytes);
// Characters the code page lacks become their best-fit equivalent, else '?'.
std::string Utf16ToAnsi(std::u16string_view text);
void AppendAnsi(std::string& out, std::u16string_view text);
// Whether the text survives Utf16ToAnsi unchanged.
bool AnsiCanHold(std::u16string_view text);

// The system's text for an error number, with trailing blanks, control
// characters and full stops removed.
std::u16string ErrorText(int code);

// A path made absolute against the working folder (for messages).
std::u16string FullPath(const std::u16string& path);

}  // namespace deriveriz::platform
