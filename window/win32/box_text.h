// The text of a box too tall for its screen: a read-only text that scrolls
// in the box's place for it, drawn as the box draws its own text.
#pragma once

#include <windows.h>

#include <string>

namespace deriveriz::box_text {

// A child of `box` at `place` (its client coordinates) that shows `text`
// in `font`, broken into lines at the words and, where a word is wider
// than the text, inside it. It scrolls when the text is taller than it:
// with its scroll bar and the mouse wheel, and, once Tab or a click has
// given it the focus, with the arrow keys, Page Up, Page Down, Home and
// End (Tab, Enter and Escape stay the box's). Screen readers meet it as
// read-only static text named by the whole text. The font stays the
// caller's. nullptr where it cannot be made.
HWND Create(HWND box, const RECT& place, const std::wstring& text, HFONT font);

}  // namespace deriveriz::box_text
