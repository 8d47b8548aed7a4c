/*
 * Puts the home folder in place of a leading "~" by string work alone, without asking the file
 * system.
 */
#include "typed_folder.h"

namespace deriveriz::window {

bool BeginsAtHome(std::u16string_view typed) { return typed == u"~" || typed.starts_with(u"~/"); }

std::u16string TypedFolder(std::u16string_view typed, std::u16string_view home, bool namesAFolderAsTyped) {
    if (!BeginsAtHome(typed) || namesAFolderAsTyped || home.empty()) return std::u16string(typed);
    std::u16string_view below = typed.substr(1);  // "" or "/..."
    while (home.size() > 1 && home.back() == u'/') home.remove_suffix(1);
    // With home "/", "~/a" becomes "/a" rather than "//a", while "~" alone stays "/".
    if (home == u"/" && !below.empty()) home = {};
    return std::u16string(home) + std::u16string(below);
}

}  // namespace deriveriz::window
