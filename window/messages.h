// How failures are put to the user: the text of the message box and its
// caption, the application title.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace deriveriz::window {

// The failure's message with a "." added when its last character has a
// code above that of "." (so nothing is added after ".", a space, ")" or
// "-", nor to an empty message).
std::u16string FailureText(std::u16string_view message);

// The program file's name without its folder, cut at its first ".", every
// character after the first lower-cased: "/usr/bin/Deriveriz.bin" gives
// "Deriveriz".
std::u16string ApplicationTitle(std::u16string_view programFile);

// What the window says after a run that added entries but copied no
// template page, because the working folder holds none (RunOutcome):
// `templatePath` is where the page was looked for, empty when the working
// folder could not be told. Shown with the warning icon.
std::u16string TemplateMissingText(std::u16string_view templatePath);

}  // namespace deriveriz::window
