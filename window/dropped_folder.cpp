#include "dropped_folder.h"

#include "platform.h"

namespace deriveriz::window {
namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == platform::PathSeparator(); }

// The length of the path's root: "/", "\\", "C:\" or "C:/"; 0 when it has none.
std::size_t RootLength(std::u16string_view path) {
    if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2])) return 3;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// The path without separators at its end, a root kept whole.
std::u16string_view WithoutTrailingSeparators(std::u16string_view path) {
    const std::size_t root = RootLength(path);
    while (path.size() > root && IsSeparator(path.back())) path.remove_suffix(1);
    return path;
}

}  // namespace

std::optional<std::u16string> DroppedFolder(std::span<const DroppedItem> items, bool running) {
    if (running || items.size() != 1) return std::nullopt;
    const DroppedItem& item = items.front();
    if (!item.local || item.path.empty()) return std::nullopt;
    const std::u16string_view path = WithoutTrailingSeparators(item.path);
    if (item.folder) return std::u16string(path);

    // A file: the folder that holds it.
    const std::size_t root = RootLength(path);
    std::size_t cut = path.size();
    while (cut > root && !IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) return std::nullopt;  // a bare name holds no folder
    if (cut == path.size()) return std::nullopt;  // a root is no file
    return std::u16string(WithoutTrailingSeparators(path.substr(0, cut)));
}

}  // namespace deriveriz::window
