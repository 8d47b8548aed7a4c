// The middle of an update run over fuzzed contents in memory: the folders
// that no entry lists are shown, and the contents come out as the input with
// one run of group and entry blocks in front of the line before the last
// "</UL>" line -- or the run fails with its message and leaves the lines as
// they were: numbers past the limit, new folders that are not exactly the
// next issues, no "</UL>" to add after, a place that is not the end of the
// last group's list, in that order: every run that adds entries puts them
// inside that list. Saving and loading the result gives the same lines back.
//
// Input: byte 0 gives the number of issue folders (0-7), the next bytes one
// folder each (rizad0 to rizad199, others "extra" folders), the rest is the
// contents file.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "line_list.h"
#include "oracle.h"
#include "platform.h"
#include "update_run.h"

namespace {

using namespace deriveriz;

class MemoryHost : public RunHost {
public:
    std::u16string FolderText() override { return u"/project"; }
    void ClearNewFolders() override { shown.clear(); }
    void AddNewFolder(const std::u16string& name) override { shown.push_back(name); }
    long long CountNewFolders() override { return static_cast<long long>(shown.size()); }
    bool LaunchCompiler() override { return false; }
    void ProcessMessages() override {}
    std::vector<std::u16string> shown;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t folders = data[0] % 8u;
    if (size < 1 + folders) return 0;
    std::vector<std::u16string> folderNames;
    for (std::size_t i = 0; i < folders; ++i) {
        const int b = data[1 + i];
        folderNames.push_back((b < 200 ? u"rizad" : u"extra") + oracle::Number(b < 200 ? b : b - 200));
    }
    const std::string bytes(reinterpret_cast<const char*>(data + 1 + folders), size - 1 - folders);

    MemoryHost host;
    UpdateRun run(host);
    for (const auto& name : folderNames) run.FolderNames.Add(name);
    try {
        run.ContentsLines.LoadFromBytes(bytes, u"/project/Table of Contents.hhc");
    } catch (const Error&) {
        return 0;
    }
    const std::vector<std::u16string> before = run.ContentsLines.Lines();

    // What the run must do, worked out line by line.
    std::unordered_set<std::u16string> registered;
    std::int64_t last = 0;
    for (const auto& line : before) {
        const auto value = oracle::EntryValue(line);
        if (!value) continue;
        registered.insert(platform::LowerCase(u"rizad" + *value));
        if (const auto n = oracle::NameNumber(*value)) last = *n;
    }
    std::vector<std::u16string> fresh;
    for (const auto& name : folderNames)
        if (!registered.count(name)) fresh.push_back(name);
    long long closing = -1;
    for (std::size_t j = before.size(); j-- > 0;) {
        if (before[j].find(u"</UL>") != std::u16string::npos) {
            closing = static_cast<long long>(j);
            break;
        }
    }
    std::vector<std::u16string> blocks;
    std::u16string tooHigh;  // the first block whose numbers would pass the limit
    for (std::int64_t n = last; n < last + static_cast<std::int64_t>(fresh.size()); ++n) {
        const bool group = n % 10 == 0;
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        if (tooHigh.empty() && group && n + 10 > kMax)
            tooHigh = u"group " + oracle::Number(n + 1) + u"-" + oracle::Number(n + 10);
        if (tooHigh.empty() && n + 1 > kMax) tooHigh = u"issue " + oracle::Number(n + 1);
        if (group) for (auto& l : oracle::GroupBlock(n + 1)) blocks.push_back(l);
        for (auto& l : oracle::EntryBlock(n + 1)) blocks.push_back(l);
    }

    // The new folders must be the issues their entries will name.
    std::vector<std::u16string> next;
    for (std::int64_t n = last + 1; n <= last + static_cast<std::int64_t>(fresh.size()); ++n)
        next.push_back(u"rizad" + oracle::Number(n));
    std::vector<std::u16string> freshSorted = fresh;
    std::sort(freshSorted.begin(), freshSorted.end());
    std::sort(next.begin(), next.end());
    const bool continues = freshSorted == next;

    try {
        AddNewIssues(run);
    } catch (const Error& e) {
        FUZZ_CHECK(!fresh.empty());
        if (!tooHigh.empty()) {
            FUZZ_CHECK(e.message() == u"Cannot add " + tooHigh + u": issue numbers end at 2147483647");
        } else if (!continues) {
            FUZZ_CHECK(e.cause() == Cause::NotNextIssues);
            FUZZ_CHECK(e.message().starts_with(u"The new folders are not the next issues after issue " +
                                               oracle::Number(last) + u": "));
            FUZZ_CHECK(e.refusal() && !e.refusal()->folders.empty());
        } else if (closing <= 0) {
            FUZZ_CHECK(e.message() == u"List index out of bounds (-1)");
        } else {
            FUZZ_CHECK(!oracle::EntriesFitAt(before, closing));
            FUZZ_CHECK(e.cause() == Cause::BrokenEnd && e.brokenEnd());
            FUZZ_CHECK(e.brokenEnd()->line >= 1 && e.brokenEnd()->line <= static_cast<std::int64_t>(before.size()));
            FUZZ_CHECK(e.message() == BrokenEndMessage(*e.brokenEnd()));
        }
        FUZZ_CHECK(run.ContentsLines.Lines() == before);
        FUZZ_CHECK(host.shown == fresh);
        return 0;
    }
    FUZZ_CHECK(host.shown == fresh);
    FUZZ_CHECK(tooHigh.empty());
    FUZZ_CHECK(continues);
    FUZZ_CHECK(fresh.empty() || oracle::EntriesFitAt(before, closing));
    FUZZ_CHECK(run.LastNumber == last + static_cast<std::int64_t>(fresh.size()));
    std::vector<std::u16string> expected = before;
    if (!fresh.empty()) expected.insert(expected.begin() + (closing - 1), blocks.begin(), blocks.end());
    FUZZ_CHECK(run.ContentsLines.Lines() == expected);

    LineList reloaded;
    reloaded.LoadFromBytes(run.ContentsLines.SaveToBytes(), u"again.hhc");
    FUZZ_CHECK(reloaded.Lines() == expected);
    FUZZ_CHECK(reloaded.Encoding() == run.ContentsLines.Encoding());
    return 0;
}
