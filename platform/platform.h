// The only door to the operating system. The files of posix/ and those of
// win32/ implement it, one file per concern with the same names on both
// sides; the build compiles one side or the other.
// Paths are UTF-16 on both sides of this interface. On POSIX a file name's
// bytes that are not UTF-8 travel as the lone surrogates U+DC80..U+DCFF
// (see DecodeFileName in utf.h), so every existing name round-trips.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace deriveriz::platform {

// '\\' on Windows, '/' elsewhere.
char16_t PathSeparator();

// The process's working folder, as the system reports it (no trailing
// separator except at a root). Empty when there is none (it was removed).
// Fails with Error when the system reports a folder this tool cannot use
// (Windows: longer than 260 characters) rather than cutting it short.
std::u16string CurrentFolder();

struct FolderEntry {
    std::u16string name;
    bool directory = false;
};

// Every entry of the folder ("." and ".." included where the system reports
// them), hidden ones too. Folders come in the order Windows lists a folder
// on its own file system: by name, letters compared in upper case (Windows
// delivers them so; POSIX sorts them, after handing over the other entries
// as it reads them). Returns false, having visited nothing, when the
// listing cannot be started.
bool ListFolder(const std::u16string& folder,
                const std::function<void(const FolderEntry&)>& visit);

// What identifies a file's contents as read: the file (device and inode, or
// volume serial and file ID, up to 128 bits on Windows), its size and its
// modification time. Two stamps are equal when nothing tells the files
// apart.
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t fileHigh = 0;  // the upper half of a 128-bit file ID; 0 elsewhere
    std::int64_t size = -1;
    std::int64_t modified = 0;  // nanoseconds, or 100 ns units on Windows
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Reads an existing regular file from start to end, handing its bytes to
// `chunk` in order, in pieces of any size. A symbolic link is followed. The
// open never blocks (a FIFO or device is refused, not waited on) and, on
// Windows, lets others read but not write the file. Failures: Error
// "Cannot open file "%s". %s" (full path, the system's reason, or a clear
// one for a file that is not a regular file). Returns the stamp of the file
// that was read. `sized`, when given, is told the file's size as it was
// opened, before the first piece (the file may still change while read).
FileStamp ReadFile(const std::u16string& path, const std::function<void(std::string_view)>& chunk,
                   const std::function<void(std::uint64_t size)>& sized = nullptr);

// ReadFile, gathered into one string.
std::string ReadWholeFile(const std::u16string& path, FileStamp* stamp = nullptr);

// Where a save writes its bytes; buffers them.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

// Replaces the file's bytes so that it holds either the old or the new
// bytes, never anything in between: a temporary file of this tool's own
// name in the target's folder is written by `produce` (called once),
// flushed to disk and renamed over the target. A symbolic link to the
// target is followed and kept; the target's permissions, group, ACL
// entries and extended attributes are kept where the system allows. Only
// a regular file (or no file yet) is replaced.
//
// When `unchangedSince` is given, the target must still be the file that
// was read with that stamp: it is compared just before the rename, under
// a lock that keeps other saves of this tool in that folder waiting, and a
// changed file is left alone (ThrowChangedError).
//
// Failures: "Cannot create file "%s". %s" when the target cannot be
// written (read-only, locked, not a regular file, folder not writable);
// "Stream write error" when writing or flushing fails. On any failure the
// target keeps its old bytes and the temporary file is removed, except
// where the system's own failure has already taken the target away and
// neither version can be put back (Windows): then both are kept under the
// names the message gives, and no later save removes them. Temporary files
// of this tool left by a save that was killed are removed by a later save
// into the same folder; no other file is ever removed.
void SafeSave(const std::u16string& path, const std::function<void(ByteSink&)>& produce,
              const FileStamp* unchangedSince = nullptr);
void SafeSave(const std::u16string& path, std::string_view bytes,
              const FileStamp* unchangedSince = nullptr);

// What CopyPage keeps open between copies (the platform's own).
struct CopyBase;

// The template page, read once and copied many times.
struct Page {
    std::u16string path;  // where it was read
    std::string bytes;
    FileStamp stamp;
    // Kept by CopyPage between copies: the folder they go below, open.
    mutable std::shared_ptr<CopyBase> copyBase;
};

// Reads the page; nullopt when it cannot be read (missing, unreadable, not
// a regular file). Never blocks.
std::optional<Page> ReadPage(const std::u16string& path);

// Puts a copy of the page at folder/below[0]/.../below[n-1]. `folder` is
// used as given. Where names are case-sensitive, each name below it is
// matched against what exists without regard to case (the exact spelling
// wins). Symbolic links below `folder` are never followed: a link on the
// way means no copy, and a link in the last place is replaced by the page
// (what it pointed to stays untouched). Creates no folder; replaces only a
// regular file; when the target is the page's own file nothing changes.
// Returns whether the target now holds the page. When it does not, `why`
// (when given) is set to Cause::Blocked where the system refused to write
// in a folder that is there (Windows: Controlled Folder Access), and left
// alone otherwise.
bool CopyPage(const Page& page, const std::u16string& folder, std::span<const std::u16string> below,
              Cause* why = nullptr);

// Whether folder/below[0]/.../below[n-1] is a page, as the help compiler
// finds it: each name as spelled (where names are case-sensitive, exactly
// so); links are followed (this only looks); the last name a regular file.
// Missing where the system says a name on the way is not there (or is no
// folder, or the last is no file); CannotLook where it refused to look (no
// right to a folder on the way, a share or disk gone, a folder on the way
// gone meanwhile), and then `why` (when given) gets the system's code, its
// text and what can be done; OtherCase where names are case-sensitive and
// the page is there only under names of which some differ from those asked
// for in case alone (a help compiler that looks names up as they are
// spelled does not find it; Windows never gives it). Never blocks.
enum class PageLook { There, Missing, CannotLook, OtherCase };
PageLook LookForPage(const std::u16string& folder, std::span<const std::u16string> below,
                     LookRefusal* why = nullptr);

// Looks for many pages below one folder (taken once, as given) where all
// that counts is whether the help compiler finds each: where names are
// case-sensitive, each name exactly as spelled, so that a page there only
// under other spellings is Missing and a missing page costs one look (no
// folder is read for other spellings); where names ignore case, as
// LookForPage. Links are followed. Never blocks.
class PageLooker {
public:
    explicit PageLooker(const std::u16string& folder);
    ~PageLooker();
    PageLooker(const PageLooker&) = delete;
    PageLooker& operator=(const PageLooker&) = delete;
    PageLook Look(std::span<const std::u16string> below) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Opens a document with the program the desktop associates with it. The
// path is made absolute first, so that it is never taken for an option. No
// program is started by a bare name from the working folder. The program's
// output goes nowhere. Returns the reason when the system could not open it
// (no program to open it with, none associated, the opener failed at once);
// nothing when it was handed over. The opened program is not waited for.
std::optional<OpenFailure> OpenDocument(const std::u16string& path);

// Opens a web address in the browser, as OpenDocument does a document.
std::optional<OpenFailure> OpenAddress(const std::u16string& address);

// Tells the system that a large block of memory (from malloc or realloc)
// is about to be filled whole, so that it may back it with large pages:
// far fewer page faults for the text of a large file. Does nothing where
// the system has no such thing.
void AdviseLargeBlock(void* data, std::size_t bytes);

// Lower case, character by character (Unicode simple mapping; a character
// beyond U+FFFF is its pair of units); the length never changes.
std::u16string LowerCase(std::u16string_view text);
void LowerCaseInPlace(std::u16string& text);

// The ANSI code page: one byte per character (every byte maps to one
// character and back), two as on East Asian systems, or UTF-8. Bytes that
// form no character decode as the system decodes them (U+FFFD in UTF-8).
std::u16string AnsiToUtf16(std::string_view bytes);
// The same, appended to `out`: one line at a time, whole, so that no
// character is cut in two.
void AppendAnsiDecoded(std::u16string& out, std::string_view bytes);
// Characters the code page lacks become their best-fit equivalent, else '?'.
std::string Utf16ToAnsi(std::u16string_view text);
void AppendAnsi(std::string& out, std::u16string_view text);
// The code page as 256 characters, one for each byte (what AnsiToUtf16
// gives for that byte alone), when it has one byte per character and keeps
// ASCII as it is; nullptr for other code pages.
const char16_t* AnsiByteTable();
// Whether the text survives Utf16ToAnsi unchanged.
bool AnsiCanHold(std::u16string_view text);

// The system's text for an error number, with trailing blanks, control
// characters and full stops removed.
std::u16string ErrorText(int code);

// The full path, for messages: made absolute against the working folder,
// with "." and ".." components and doubled separators removed by looking at
// the text alone (links are not resolved).
std::u16string FullPath(const std::u16string& path);

}  // namespace deriveriz::platform
