// The one failure type of deriveriz: a message text that unwinds to the face
// (window or command line), which shows it.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace deriveriz
