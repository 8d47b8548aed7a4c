// The one failure type of deriveriz: a message text that unwinds to the face
// (window or command line), which shows it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf.h"

namespace deriveriz {

// Where a failure comes from, as far as what the user can do about it
// differs. Set where it is known; Other everywhere else.
enum class Cause {
    Other,
    NoFolderGiven,  // the project folder field is empty
    FolderMissing,  // the project folder does not exist (or cannot be listed)
    FileMissing,    // the file does not exist
    ReadOnly,       // the file or its folder may not be written (read-only, no rights)
    Held,           // another program holds the file open
    NoClosingList,  // the contents have no "</UL>" to add after
    Changed,        // another program changed the file after this run read it
    NotInPlace,     // the save failed and the file's name holds neither version
    NotNextIssues,  // the new folders are not the issues that the entries would name
    Blocked,        // Windows refused to write where the file and its folder are (Controlled Folder Access)
    Unchecked,      // the save failed and what the file's name holds could not be looked at (a dropped share)
    FolderBusy,     // another run of this tool is saving into the same folder
    BrokenLink,     // the file's name is a link that leads to no file
    BrokenEnd,      // the contents do not end where the new entries go as a list's end does
};

// Why the system would not let a look be made (at a start page), for a face
// to say what to do: the system's code and its own text, and what the user
// can do about it where that is known.
struct LookRefusal {
    enum class Remedy {
        Other,        // the system refused for a reason of its own: told by its code and text
        Rights,       // no right to a folder on the way
        Gone,         // a disk, drive or network share on the way is not there (any more)
        CloudClient,  // a cloud folder on the way whose sync client is not running
    };
    Remedy remedy = Remedy::Other;
    std::int64_t code = 0;  // the system's error code
    std::u16string text;    // the system's text for it (ErrorText)
    friend bool operator==(const LookRefusal&, const LookRefusal&) = default;
};

// One new folder of a refused run (Cause::NotNextIssues), and what is wrong
// with it, for a face to tell in its own words.
struct RefusedFolder {
    enum class Kind {
        Stray,       // its name is no issue name ("rizad" and a number): move it out
        Filed,       // an issue name, not listed, at or below the last issue filed
        Misnamed,    // "rizad" and a number with leading zeros: rename it to `detail`
        Twice,       // one issue under two spellings: keep `folder` (the one spelled right, where one is), move `detail` out
        Missing,     // the issue `folder` (rizadN) is not there, `detail` (above it) is: copy it in
        Incomplete,  // the issue has no start page `detail` (below the project folder): copy it again whole
        Unreadable,  // the system would not let the run look for the start page `detail`: `why`
        Misspelled,  // `folder` (the issue folder, its inner folder or start page, the path from the project
                     // folder) differs from what the entry names only in case: rename it to `detail`
        BothMisnamed,  // leading zeros in `folder` and in its inner folder `detail` (the path): rename both
    };
    static constexpr std::size_t kKinds = 9;
    Kind kind = Kind::Stray;
    std::u16string folder;  // as it is called on disk; Missing: the issue's folder name
    std::u16string detail;
    std::int64_t number = 0;  // the issue's number, where the name gives one
    LookRefusal why{};        // Unreadable: why the look could not be made
    friend bool operator==(const RefusedFolder&, const RefusedFolder&) = default;
};

// What a refused run found wrong: the new folders that keep the run from
// filing the next issues, and the issues missing below them, in the order
// they are told (issues by number, then the other folders by name).
struct Refusal {
    std::int32_t lastNumber = 0;  // the last issue the contents file lists
    std::vector<RefusedFolder> folders;  // ten of each kind at most
    std::int64_t untold = 0;             // the folders and missing issues beyond those
};

// Where the contents file does not end as the new entries need
// (Cause::BrokenEnd): what is wrong there and at which line, for a face to
// tell in its own words.
struct BrokenEnd {
    enum class Kind {
        GroupNotClosed,  // `line`, the last entry's end, is not followed by the last group's "</UL>": add "\t</UL>" after it
        OnOneLine,       // `line` closes the last group's list and the outer one: put them on two lines
        NothingClosed,   // no list is closed after the last entry, `line`: add "\t</UL>" and "</UL>" after it
        LowerCase,       // `line` closes the outer list as "</ul>", which the insertion does not see: write "</UL>"
        Other,           // the new entries would go at `line`, which is not the last group's end
    };
    Kind kind = Kind::Other;
    std::int64_t line = 0;  // 1-based, as a text editor counts
    std::u16string text;    // that line as it stands, cut short when long
    friend bool operator==(const BrokenEnd&, const BrokenEnd&) = default;
};

class Error : public std::runtime_error {
public:
    explicit Error(std::u16string message, Cause cause = Cause::Other);
    Error(std::u16string message, Refusal refusal);
    Error(std::u16string message, BrokenEnd brokenEnd);

    // The message as the user sees it.
    const std::u16string& message() const noexcept { return message_; }
    Cause cause() const noexcept { return cause_; }
    // Set for Cause::NotNextIssues.
    const std::shared_ptr<const Refusal>& refusal() const noexcept { return refusal_; }
    // Set for Cause::BrokenEnd.
    const std::shared_ptr<const BrokenEnd>& brokenEnd() const noexcept { return brokenEnd_; }

private:
    std::u16string message_;
    Cause cause_;
    std::shared_ptr<const Refusal> refusal_;
    std::shared_ptr<const BrokenEnd> brokenEnd_;
};

// "List index out of bounds (%d)".
[[noreturn]] void ThrowIndexError(long long index, Cause cause = Cause::Other);

// The file messages; `fullPath` is already the full path.
// "Cannot open file "%s". %s"
[[noreturn]] void ThrowOpenError(std::u16string_view fullPath, std::u16string_view reason,
                                 Cause cause = Cause::Other);
// "Cannot create file "%s". %s"
[[noreturn]] void ThrowCreateError(std::u16string_view fullPath, std::u16string_view reason,
                                   Cause cause = Cause::Other);
// "Stream write error"
[[noreturn]] void ThrowWriteError();
// A save refused because the file changed after the run read it.
[[noreturn]] void ThrowChangedError(std::u16string_view fullPath);

// The system's error text as the messages show it: every trailing character
// of code 32 or below and every trailing full stop removed.
std::u16string TrimErrorText(std::u16string text);

// A failure as a face shows it.
struct Failure {
    std::u16string message;
    Cause cause = Cause::Other;
    std::shared_ptr<const Refusal> refusal{};  // Cause::NotNextIssues: what each folder needs
    std::shared_ptr<const BrokenEnd> brokenEnd{};  // Cause::BrokenEnd: where the file's end is wrong
};

// Runs `handler` the way a face runs what the user asked for (the window's
// event dispatch, the command line's run): a failure ends it, and its
// message and cause are what comes back; nothing when it went through.
template <typename Handler>
std::optional<Failure> DispatchFailure(Handler&& handler) {
    try {
        handler();
    } catch (const Error& error) {
        return Failure{error.message(), error.cause(), error.refusal(), error.brokenEnd()};
    } catch (const std::exception& error) {
        return Failure{DecodeUtf8Lenient(error.what()), Cause::Other};
    }
    return std::nullopt;
}

// The same, the message alone.
template <typename Handler>
std::optional<std::u16string> Dispatch(Handler&& handler) {
    if (auto failure = DispatchFailure(std::forward<Handler>(handler))) return std::move(failure->message);
    return std::nullopt;
}

// Why a document or a web address could not be opened. Where the system
// opens it through a program of this system's (Linux: xdg-open), what that
// program came to, so that a window can say it in the user's language;
// where the system opens it itself (Windows' shell), its own text, which is
// in the language of the system already.
struct OpenFailure {
    enum class Kind {
        System,      // the system's reason, `text`
        NoOpener,    // `program` is not there
        NotStarted,  // `program` could not be started: `code` is the error number
        Ended,       // `program` ended with the exit status `code`
        Killed,      // `program` was ended by the signal `code`
    };
    Kind kind = Kind::System;
    std::u16string program;
    int code = 0;
    // The reason in English words ("xdg-open was not found") or, Kind::System,
    // the system's: what the command line prints.
    std::u16string text;
};

// The reason given for a FIFO, device, folder or socket where a regular
// file was expected.
inline constexpr std::u16string_view kNotRegularFile = u"It is not a regular file";

}  // namespace deriveriz
