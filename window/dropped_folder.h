// What a drop from the file manager puts into the project folder field,
// free of any toolkit: each window turns its drop (a list of file URLs, or
// the names of WM_DROPFILES) into items and lets this decide.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace deriveriz::window {

struct DroppedItem {
    std::u16string path;  // the item's path in the file system; empty when it has none
    bool local = false;   // a path of this machine's file system (a file URL), not a web or network address
    bool folder = false;  // the path names a folder (not a file, not missing)
};

// The folder that the drop puts into the field: a dropped folder itself, or
// the folder that holds a dropped file, with no separator at its end unless
// it is a root ("/", "C:\"). Nothing, and the drop is refused, while a run
// is going on, when more or less than one item is dropped, and when the
// item is not a local path.
std::optional<std::u16string> DroppedFolder(std::span<const DroppedItem> items, bool running);

}  // namespace deriveriz::window
