// Helpers for the Windows suites, beside those of support.h.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace deriveriz::test {

std::u16string FromWide(std::wstring_view text);
std::wstring Wide(std::u16string_view text);

// The names in the folder ("." and ".." left out), sorted.
std::vector<std::wstring> FolderNames(const std::filesystem::path& folder);

}  // namespace deriveriz::test
