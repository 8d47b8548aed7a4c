// The one failure type of deriveriz: a message text that unwinds to the face
// (window or command line), which shows it.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utf.h"

namespace deriveriz {

class Error : public std::runtime_error {
public:
    explicit Error(std::u16string message);

    // The message as the user sees it.
    const std::u16string& message() const noexcept { return message_; }

private:
    std::u16string message_;
};

// "List index out of bounds (%d)".
[[noreturn]] void ThrowIndexError(long long index);

// The file messages; `fullPath` is already the full path.
// "Cannot open file "%s". %s"
[[noreturn]] void ThrowOpenError(std::u16string_view fullPath, std::u16string_view reason);
// "Cannot create file "%s". %s"
[[noreturn]] void ThrowCreateError(std::u16string_view fullPath, std::u16string_view reason);
// "Stream write error"
[[noreturn]] void ThrowWriteError();
// A save refused because the file changed after the run read it.
[[noreturn]] void ThrowChangedError(std::u16string_view fullPath);

// The system's error text as the messages show it: every trailing character
// of code 32 or below and every trailing full stop removed.
std::u16string TrimErrorText(std::u16string text);

// Runs `handler` the way a face runs what the user asked for (the window's
// event dispatch, the command line's run): a failure ends it, and its
// message is what comes back; nothing when it went through.
template <typename Handler>
std::optional<std::u16string> Dispatch(Handler&& handler) {
    try {
        handler();
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        return DecodeUtf8Lenient(error.what());
    }
    return std::nullopt;
}

// The reason given for a FIFO, device, folder or socket where a regular
// file was expected.
inline constexpr std::u16string_view kNotRegularFile = u"It is not a regular file";

}  // namespace deriveriz
