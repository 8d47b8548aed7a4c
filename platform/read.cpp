// What both platforms build on their own ReadFile: a whole file in one
// string, and the template page with its stamp.
#include "platform.h"

namespace deriveriz::platform {

std::string ReadWholeFile(const std::u16string& path, FileStamp* stamp) {
    std::string bytes;
    const FileStamp read = ReadFile(
        path, [&](std::string_view piece) { bytes.append(piece); }, [&](std::uint64_t size) { bytes.reserve(size); });
    if (stamp) *stamp = read;
    return bytes;
}

std::optional<Page> ReadPage(const std::u16string& path) {
    if (path.empty()) return std::nullopt;
    try {
        Page page;
        page.path = path;
        page.bytes = ReadWholeFile(path, &page.stamp);
        return page;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace deriveriz::platform
