// The folder that the text of the project folder field names, free of any
// toolkit: the field keeps what was typed, and the run reads this.
#pragma once

#include <string>
#include <string_view>

namespace deriveriz::window {

// The text as typed, except where it begins with "~/" (or is "~") and names
// no folder as typed: then the same below `home`, as file dialogs take it
// ("~/collection" is $HOME/collection). `namesAFolderAsTyped` says whether
// the text as typed names an existing folder (a folder called "~" in the
// working folder), which then wins. Nothing is taken from an empty home,
// nor from "~user/...".
std::u16string TypedFolder(std::u16string_view typed, std::u16string_view home, bool namesAFolderAsTyped);

// Whether TypedFolder may read the text below the home folder: it is "~" or
// begins with "~/" (the only texts for which a face need look whether they
// name a folder as typed).
bool BeginsAtHome(std::u16string_view typed);

}  // namespace deriveriz::window
