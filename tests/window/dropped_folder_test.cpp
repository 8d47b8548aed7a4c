// The folder that a drop from the file manager puts into the project
// folder field.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dropped_folder.h"
#include "platform.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

using window::DroppedFolder;
using window::DroppedItem;

// Tests the drop rule by calling it directly, without creating a window. Each row of the table
// holds the dropped items, whether a run is going on and the expected folder; the parameterised
// test first compares whether a folder came back, then its text. A plain test adds drive roots and
// backslash paths, some of which count only on certain systems.
struct DropCase {
    const char* name;
    std::vector<DroppedItem> items;
    bool running;
    std::optional<std::u16string> folder;  // nothing: the drop is refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in DropCase's namespace;
// without it, failures would dump the struct's raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedFolderRule : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedFolderRule, GivesTheFolderOrRefusesTheDrop) {
    const auto got = DroppedFolder(GetParam().items, GetParam().running);
    // A mismatch ends the test here, so the expected folder is dereferenced below only when it has
    // a value.
    ASSERT_EQ(got.has_value(), GetParam().folder.has_value()) << (got ? U8(*got) : "refused");
    if (got) {
        EXPECT_EQ(U8(*got), U8(*GetParam().folder));
    }
}

// After the path come two flags: local, then folder.
const DroppedItem kProject{u"/home/ed/collection", true, true};
const DroppedItem kHhp{u"/home/ed/collection/rizad.hhp", true, false};

// The last separator decides for files: "/home/ed/collection/rizad.hhp" gives
// "/home/ed/collection", "/rizad.hhp" keeps "/", and "rizad.hhp" has none, so it is refused. Row
// names become test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedFolderRule,
    ::testing::Values(
        DropCase{"Folder", {kProject}, false, u"/home/ed/collection"},
        DropCase{"FolderWithTrailingSeparator", {{u"/home/ed/collection/", true, true}}, false,
                 u"/home/ed/collection"},
        DropCase{"FolderWithCyrillicName", {{u"/home/ed/Журналы", true, true}}, false, u"/home/ed/Журналы"},
        DropCase{"RootFolder", {{u"/", true, true}}, false, u"/"},
        DropCase{"FileGivesItsFolder", {kHhp}, false, u"/home/ed/collection"},
        DropCase{"FileWithSpaces", {{u"/home/ed/collection/Table of Contents.hhc", true, false}}, false,
                 u"/home/ed/collection"},
        DropCase{"FileInTheRoot", {{u"/rizad.hhp", true, false}}, false, u"/"},
        DropCase{"FileWithoutFolder", {{u"rizad.hhp", true, false}}, false, std::nullopt},
        DropCase{"DuringARun", {kProject}, true, std::nullopt},
        DropCase{"FileDuringARun", {kHhp}, true, std::nullopt},
        DropCase{"TwoFolders", {kProject, {u"/home/ed/other", true, true}}, false, std::nullopt},
        DropCase{"FolderAndFile", {kProject, kHhp}, false, std::nullopt},
        DropCase{"Nothing", {}, false, std::nullopt},
        DropCase{"NotALocalPath", {{u"", false, false}}, false, std::nullopt},
        DropCase{"RemoteWithAPath", {{u"/share/collection", false, true}}, false, std::nullopt},
        DropCase{"LocalWithoutAPath", {{u"", true, true}}, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(DroppedFolderRule, KnowsDriveRootsAndBothSeparators) {
    // A drive root keeps its separator; "/" separates everywhere, "\\" where
    // it is the system's separator.
    EXPECT_EQ(U8(DroppedFolder(std::vector<DroppedItem>{{u"C:/rizad.hhp", true, false}}, false)
                     .value_or(u"refused")),
              "C:/");
    // Elsewhere a backslash is an ordinary character in a file name.
    if (platform::PathSeparator() == u'\\') {
        EXPECT_EQ(U8(DroppedFolder(std::vector<DroppedItem>{{u"C:\\", true, true}}, false).value_or(u"refused")),
                  "C:\\");
        EXPECT_EQ(U8(DroppedFolder(std::vector<DroppedItem>{{u"C:\\Work\\rizad.hhp", true, false}}, false)
                         .value_or(u"refused")),
                  "C:\\Work");
        // The separator must survive the cut: on Windows "D:" alone means the current folder of
        // that drive.
        EXPECT_EQ(U8(DroppedFolder(std::vector<DroppedItem>{{u"D:\\rizad.hhp", true, false}}, false)
                         .value_or(u"refused")),
                  "D:\\");
        // Only the trailing separator goes; the two leading ones mark a network path.
        EXPECT_EQ(U8(DroppedFolder(std::vector<DroppedItem>{{u"\\\\server\\share\\Журналы\\", true, true}}, false)
                         .value_or(u"refused")),
                  "\\\\server\\share\\Журналы");
    }
}

}  // namespace
}  // namespace deriveriz::test
