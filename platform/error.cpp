/*
 * Words the standard failure messages in one place and throws them as Error, which keeps each text
 * twice: UTF-16 for message(), UTF-8 for what().
 */
#include "error.h"

#include "utf.h"

namespace deriveriz {

// The base class is initialised before message_, so U8 reads the text before the move empties it.
Error::Error(std::u16string message, Cause cause)
    : std::runtime_error(U8(message)), message_(std::move(message)), cause_(cause) {}

// Delegating ties the cause to the details; an Error built from Cause::NotNextIssues alone has a
// null refusal().
Error::Error(std::u16string message, Refusal refusal)
    : Error(std::move(message), Cause::NotNextIssues) {
    refusal_ = std::make_shared<const Refusal>(std::move(refusal));
}

Error::Error(std::u16string message, BrokenEnd brokenEnd)
    : Error(std::move(message), Cause::BrokenEnd) {
    brokenEnd_ = std::make_shared<const BrokenEnd>(std::move(brokenEnd));
}

void ThrowIndexError(long long index, Cause cause) {
    throw Error(U16("List index out of bounds (" + std::to_string(index) + ")"), cause);
}

void ThrowOpenError(std::u16string_view fullPath, std::u16string_view reason, Cause cause) {
    throw Error(u"Cannot open file \"" + std::u16string(fullPath) + u"\". " + std::u16string(reason), cause);
}

void ThrowCreateError(std::u16string_view fullPath, std::u16string_view reason, Cause cause) {
    throw Error(u"Cannot create file \"" + std::u16string(fullPath) + u"\". " + std::u16string(reason), cause);
}

// Works from the end only: "Access is denied. \r\n" becomes "Access is denied", inner stops stay,
// and a text of nothing but such characters comes back empty.
std::u16string TrimErrorText(std::u16string text) {
    while (!text.empty() && (text.back() <= 32 || text.back() == u'.')) text.pop_back();
    return text;
}

void ThrowWriteError() { throw Error(u"Stream write error"); }

// The text promises that nothing was written, so throw this only while the target still has its
// old bytes.
void ThrowChangedError(std::u16string_view fullPath) {
    throw Error(u"Cannot save file \"" + std::u16string(fullPath) +
                u"\": another program changed it after this run read it. Nothing was written; "
                u"run the update again.",
                Cause::Changed);
}

}  // namespace deriveriz
