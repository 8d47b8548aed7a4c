// The pages that the entries of a contents file lead to: which of them are
// not there. What is found is told; nothing is mended and no run refused.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line_list.h"
#include "platform.h"

namespace deriveriz {

// The marker of a Local line, matched as the Name marker is.
inline constexpr std::u16string_view kLocalMarker = u"<param name=\"Local\" value=\"";

// The names from the project folder down to the page that a Local value
// leads to: the value up to its first "#", cut at "\" and "/" alike, empty
// names left out. Nothing where the page is not the project's own to look
// at: a value with a scheme or a drive ("http:", "mk:@MSITStore:", "C:",
// any ":" before the first separator), one that goes into another compiled
// help ("::"), and one that names no page (empty, or an anchor alone).
std::optional<std::vector<std::u16string>> PageBelowProject(std::u16string_view local);

// One entry of the contents: an object with a Local value, and its Name
// value (empty when it has none), both as written.
struct ContentsEntry {
    std::u16string_view name;
    std::u16string_view local;
};

// Every entry of the lines that has a Local value, in file order: the
// values of one object (from "<OBJECT" to "</OBJECT>", in any case of
// letters, on one line or several). Objects without a Local value (the
// group items) are no entries. Lines kept as bytes are read in their bytes,
// as the registered entries are, and only the values are decoded. The
// views are valid during the call only.
void ForEachContentsEntry(const LineList& lines, const std::function<void(const ContentsEntry&)>& entry);

// An entry that leads to no page.
struct DeadEntry {
    std::u16string name;   // its Name value as written
    std::u16string local;  // its Local value as written
    // The system would not let the page be looked for (no right to a
    // folder on the way, a share gone): it may be there.
    bool cannotLook = false;
};

// Looks for the page below the project folder (platform::PageLooker).
using EntryPageLook = std::function<platform::PageLook(std::span<const std::u16string> below)>;

// Told of an entry that leads to no page; `cannotLook`: the system would
// not let its page be looked for. The entry's views are valid during the
// call only.
using DeadEntryFound = std::function<void(const ContentsEntry& entry, bool cannotLook)>;

// What the entries of the lines lead to: `dead` is called, in file order,
// for every entry whose page is missing or could not be looked for. Each
// distinct page (its names as PageBelowProject gives them) is looked for
// once, however many entries lead to it; `beforeLook` runs before each
// look. Returns the number of looks.
std::size_t FindDeadEntries(const LineList& lines, const EntryPageLook& look, const DeadEntryFound& dead,
                            const std::function<void()>& beforeLook = nullptr);

// How many dead entries a run names (the rest it counts).
inline constexpr std::size_t kDeadEntriesNamed = 10;

// What a run tells of the entries that lead to no page.
struct DeadEntries {
    long long missing = 0;     // pages not there
    long long cannotLook = 0;  // pages that could not be looked for
    // The first kDeadEntriesNamed of both kinds, in file order.
    std::vector<DeadEntry> named;

    long long Count() const { return missing + cannotLook; }
    void Add(const ContentsEntry& entry, bool cannotLook = false);
};

}  // namespace deriveriz
