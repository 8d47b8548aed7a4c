#include "messages.h"

#include "platform.h"

namespace deriveriz::window {

std::u16string FailureText(std::u16string_view message) {
    std::u16string text(message);
    if (!text.empty() && text.back() > u'.') text += u'.';
    return text;
}

std::u16string ApplicationTitle(std::u16string_view programFile) {
    const char16_t separators[] = {u'/', platform::PathSeparator(), u'\0'};
    if (const auto slash = programFile.find_last_of(separators); slash != std::u16string_view::npos)
        programFile.remove_prefix(slash + 1);
    programFile = programFile.substr(0, programFile.find(u'.'));
    if (programFile.empty()) return {};
    return std::u16string(programFile.substr(0, 1)) + platform::LowerCase(programFile.substr(1));
}

}  // namespace deriveriz::window
