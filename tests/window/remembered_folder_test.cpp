// The remembered project folder: what start-up loads into the folder field
// and what a close writes, in every encoding a settings file may have, and a
// failed save that keeps the lines for the next close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform.h"
#include "remembered_folder.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

// A folder field that, like a real one, may hold less than it is given.
struct Field : window::FolderField {
    std::u16string text;
    std::size_t capacity = std::u16string::npos;
    std::u16string Text() const override { return text; }
    void SetText(const std::u16string& t) override { text = t.substr(0, capacity); }
};

enum class LoadOutcome { Loaded, Missing, NoLine, Unreadable };

struct SettingsCase {
    const char* name;
    std::optional<std::string> file;       // the settings file; nullopt: none
    LoadOutcome load;
    std::u16string field;                  // the folder field after start-up
    std::optional<std::u16string> typed;   // the field at close; nullopt: as it was
    std::optional<std::string> saved;      // the file after close; nullopt: not touched
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

std::string Utf16LE(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::optional<ino_t> Inode(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

class RememberedFolderCases : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RememberedFolderCases, LoadsAtStartAndWritesOnlyAChangedFolder) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    ScopedCurrentFolder cwd(dir.path());
    const fs::path ini = dir.path() / "deriveriz.ini";
    if (c.file) WriteBytes(ini, *c.file);
    const auto inodeBefore = Inode(ini);

    Field field;
    window::RememberedFolder remembered;
    std::string failure;
    try {
        remembered.Load(field);
    } catch (const Error& e) {
        failure = U8(e.message());
    }
    switch (c.load) {
        case LoadOutcome::Loaded: EXPECT_EQ(failure, ""); break;
        case LoadOutcome::Missing:
            EXPECT_EQ(failure, "Cannot open file \"" + ini.string() + "\". " + std::strerror(ENOENT));
            break;
        case LoadOutcome::NoLine: EXPECT_EQ(failure, "List index out of bounds (0)"); break;
        case LoadOutcome::Unreadable:
            EXPECT_EQ(failure.rfind("Cannot read file \"" + ini.string() + "\". ", 0), 0u) << failure;
            break;
    }
    EXPECT_EQ(U8(field.text), U8(c.field));
    EXPECT_EQ(U8(remembered.InitialFolder()), U8(c.field));
    ASSERT_NE(remembered.SettingsLines(), nullptr);

    if (c.typed) field.text = *c.typed;
    EXPECT_NO_THROW(remembered.SaveIfChanged(field));
    EXPECT_EQ(remembered.SettingsLines(), nullptr);

    if (c.saved) {
        EXPECT_EQ(ReadBytes(ini), *c.saved);
    } else if (c.file) {
        EXPECT_EQ(Inode(ini), inodeBefore) << "the file was rewritten";
        EXPECT_EQ(ReadBytes(ini), *c.file);
    } else {
        EXPECT_FALSE(fs::exists(ini));
    }
}

// "Проект" in Windows-1251.
const std::string kProjectAnsi = "\xCF\xF0\xEE\xE5\xEA\xF2";

INSTANTIATE_TEST_SUITE_P(
    SettingsFiles, RememberedFolderCases,
    ::testing::Values(
        SettingsCase{"AnsiUnchanged", "C:\\" + kProjectAnsi + "\r\nsecond\r\nthird\r\n", LoadOutcome::Loaded,
                     u"C:\\Проект", std::nullopt, std::nullopt},
        SettingsCase{"Utf16ThreeLinesUnchanged", Utf16LE(u"/a\r\n/b\r\n/c\r\n"), LoadOutcome::Loaded, u"/a",
                     std::nullopt, std::nullopt},
        SettingsCase{"LfWithoutLastBreakUnchanged", "/srv/p\nmore", LoadOutcome::Loaded, u"/srv/p", std::nullopt,
                     std::nullopt},
        SettingsCase{"SameTextTypedAgain", "/srv/p\r\n", LoadOutcome::Loaded, u"/srv/p", u"/srv/p", std::nullopt},
        SettingsCase{"ThreeLinesChanged", "/a\r\n/b\r\n/c\r\n", LoadOutcome::Loaded, u"/a", u"/new", "/new\r\n"},
        SettingsCase{"CaseOnlyIsAChange", "/srv/Project\r\n", LoadOutcome::Loaded, u"/srv/Project",
                     u"/srv/project", "/srv/project\r\n"},
        SettingsCase{"TrailingSpaceIsAChange", "/srv/p\r\n", LoadOutcome::Loaded, u"/srv/p", u"/srv/p ",
                     "/srv/p \r\n"},
        SettingsCase{"Utf8KeepsItsMark", "\xEF\xBB\xBF/a\r\n", LoadOutcome::Loaded, u"/a", u"/Ж",
                     "\xEF\xBB\xBF/\xD0\x96\r\n"},
        SettingsCase{"Utf16BigEndianKept", std::string("\xFE\xFF\0/\0a", 6), LoadOutcome::Loaded, u"/a", u"/b",
                     std::string("\xFE\xFF\0/\0b\0\r\0\n", 10)},
        SettingsCase{"Utf16TakesAnyCharacter", Utf16LE(u"/a"), LoadOutcome::Loaded, u"/a", u"/漢",
                     Utf16LE(u"/漢\r\n")},
        // Not ASCII: UTF-8 with its mark, so that it reads back the same
        // under any code page, although Windows-1251 holds it.
        SettingsCase{"AnsiCyrillicBecomesUtf8", "/a\r\n", LoadOutcome::Loaded, u"/a", u"/Проект",
                     "\xEF\xBB\xBF/\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82\r\n"},
        SettingsCase{"Utf8KeepsItsMarkForAscii", "\xEF\xBB\xBF/a\r\n", LoadOutcome::Loaded, u"/a", u"/b",
                     "\xEF\xBB\xBF/b\r\n"},
        SettingsCase{"AnsiCyrillicBackToAscii", "/" + kProjectAnsi + "\r\n", LoadOutcome::Loaded, u"/Проект",
                     u"/p", "/p\r\n"},
        SettingsCase{"AnsiCannotHoldHanSoUtf8", "/a\r\n", LoadOutcome::Loaded, u"/a", u"/srv/漢字",
                     "\xEF\xBB\xBF/srv/\xE6\xBC\xA2\xE5\xAD\x97\r\n"},
        // Windows-1251 would write "e" for it: a different folder.
        SettingsCase{"AnsiBestFitWouldChangeItSoUtf8", "/a\r\n", LoadOutcome::Loaded, u"/a", u"/café",
                     "\xEF\xBB\xBF/caf\xC3\xA9\r\n"},
        SettingsCase{"MissingLeftEmpty", std::nullopt, LoadOutcome::Missing, u"", std::nullopt, std::nullopt},
        SettingsCase{"MissingThenTypedIsCreatedInAnsi", std::nullopt, LoadOutcome::Missing, u"", u"/srv/p",
                     "/srv/p\r\n"},
        SettingsCase{"MissingThenTypedCyrillicIsCreatedInUtf8", std::nullopt, LoadOutcome::Missing, u"",
                     u"/" + std::u16string(u"Проект"),
                     "\xEF\xBB\xBF/\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82\r\n"},
        SettingsCase{"MissingThenTypedHan", std::nullopt, LoadOutcome::Missing, u"", u"/漢",
                     "\xEF\xBB\xBF/\xE6\xBC\xA2\r\n"},
        SettingsCase{"EmptyFileLeftEmpty", "", LoadOutcome::NoLine, u"", std::nullopt, std::nullopt},
        SettingsCase{"EmptyFileThenTyped", "", LoadOutcome::NoLine, u"", u"/x", "/x\r\n"},
        SettingsCase{"MarkAloneKeepsItsEncoding", "\xEF\xBB\xBF", LoadOutcome::NoLine, u"", u"/x",
                     "\xEF\xBB\xBF/x\r\n"},
        SettingsCase{"UnreadableIsReplacedInAnsi", "\xEF\xBB\xBF\xFF\r\n", LoadOutcome::Unreadable, u"", u"/x",
                     "/x\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(RememberedFolder, InitialFolderIsWhatTheFieldHolds) {
    TempDir dir;
    ScopedCurrentFolder cwd(dir.path());
    WriteBytes(dir.path() / "deriveriz.ini", "/abcdefgh\r\n");
    Field field;
    field.capacity = 5;
    window::RememberedFolder remembered;
    remembered.Load(field);
    EXPECT_EQ(U8(remembered.InitialFolder()), "/abcd");
    const auto before = Inode(dir.path() / "deriveriz.ini");
    remembered.SaveIfChanged(field);
    EXPECT_EQ(Inode(dir.path() / "deriveriz.ini"), before);
}

TEST(RememberedFolder, FailedSaveKeepsTheLinesAndTheNextCloseTriesAgain) {
    TempDir dir;
    ScopedCurrentFolder cwd(dir.path());
    const fs::path ini = dir.path() / "deriveriz.ini";
    fs::create_directory(ini);  // neither readable nor writable as a file
    Field field;
    window::RememberedFolder remembered;
    EXPECT_THROW(remembered.Load(field), Error);

    field.text = u"/srv/p";
    try {
        remembered.SaveIfChanged(field);
        FAIL() << "saved over a folder";
    } catch (const Error& e) {
        EXPECT_EQ(U8(e.message()), "Cannot create file \"" + ini.string() + "\". " + std::strerror(EISDIR));
    }
    ASSERT_NE(remembered.SettingsLines(), nullptr);

    // Back to the start-up text: nothing to write, the window may close.
    window::RememberedFolder restored;
    EXPECT_THROW(restored.Load(field), Error);
    field.text = u"/srv/p";
    EXPECT_THROW(restored.SaveIfChanged(field), Error);
    field.text = u"";
    EXPECT_NO_THROW(restored.SaveIfChanged(field));
    EXPECT_EQ(restored.SettingsLines(), nullptr);
    EXPECT_TRUE(fs::is_directory(ini));

    // Once it can be written, the next close writes it; after that a
    // further close does nothing.
    fs::remove(ini);
    field.text = u"/srv/p";
    EXPECT_NO_THROW(remembered.SaveIfChanged(field));
    EXPECT_EQ(ReadBytes(ini), "/srv/p\r\n");
    EXPECT_EQ(remembered.SettingsLines(), nullptr);
    field.text = u"/elsewhere";
    remembered.SaveIfChanged(field);
    EXPECT_EQ(ReadBytes(ini), "/srv/p\r\n");
}

TEST(RememberedFolder, FallbackToUtf8IsDecidedAfreshAtEveryAttempt) {
    TempDir dir;
    ScopedCurrentFolder cwd(dir.path());
    const fs::path ini = dir.path() / "deriveriz.ini";
    WriteBytes(ini, "/a\r\n");
    Field field;
    window::RememberedFolder remembered;
    remembered.Load(field);
    // The first attempt (a folder Windows-1251 cannot hold) fails ...
    fs::remove(ini);
    fs::create_directory(ini);
    field.text = u"/漢";
    EXPECT_THROW(remembered.SaveIfChanged(field), Error);
    // ... and the ASCII folder typed instead goes in the code page the
    // file was in.
    fs::remove(ini);
    field.text = u"/srv/p";
    remembered.SaveIfChanged(field);
    EXPECT_EQ(ReadBytes(ini), "/srv/p\r\n");
}

// The encoding a changed folder is written in, by the one it was read with.
TEST(RememberedFolder, OnlyAnAsciiFolderIsWrittenInTheAnsiCodePage) {
    using E = TextEncoding;
    struct Row {
        const char* name;
        E readWith;
        std::u16string folder;
        E written;
    };
    const Row rows[] = {
        {"ASCII in ANSI", E::Ansi, u"C:\\Projects\\p", E::Ansi},
        {"empty in ANSI", E::Ansi, u"", E::Ansi},
        {"Cyrillic in ANSI", E::Ansi, u"C:\\Журнал", E::Utf8},
        {"Latin-1 in ANSI", E::Ansi, u"C:\\café", E::Utf8},
        {"DEL is ASCII", E::Ansi, u"\x7F", E::Ansi},
        {"first beyond ASCII", E::Ansi, u"\x80", E::Utf8},
        {"ASCII in UTF-8", E::Utf8, u"/a", E::Utf8},
        {"Cyrillic in UTF-16", E::Utf16LE, u"/Журнал", E::Utf16LE},
        {"ASCII in UTF-16 BE", E::Utf16BE, u"/a", E::Utf16BE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(window::SettingsEncoding(row.readWith, row.folder), row.written);
    }
}

// What deriveriz.exe writes under code pages 1251, 932 and 65001 (the
// Windows suite compares its files with these bytes) reads back here as the
// same folder, and this program writes the same bytes.
TEST(RememberedFolder, ReadsWhatEveryCodePageWrites) {
    const fs::path fixtures = fs::path(DERIVERIZ_FIXTURES) / "remembered-folder";
    const std::pair<const char*, std::u16string> files[] = {
        {"ascii.ini", u"C:\\Projects\\Zuvuro\\rizad"},
        {"cyrillic.ini", u"C:\\Users\\Редактор\\Журнал"},
    };
    for (const auto& [file, folder] : files) {
        SCOPED_TRACE(file);
        TempDir dir;
        ScopedCurrentFolder cwd(dir.path());
        const std::string bytes = ReadBytes(fixtures / file);
        WriteBytes(dir.path() / "deriveriz.ini", bytes);
        Field field;
        window::RememberedFolder remembered;
        remembered.Load(field);
        EXPECT_EQ(U8(field.text), U8(folder));

        // Written afresh from a file without a line: the same bytes.
        WriteBytes(dir.path() / "deriveriz.ini", "");
        Field typed;
        window::RememberedFolder again;
        EXPECT_THROW(again.Load(typed), Error);
        typed.text = folder;
        again.SaveIfChanged(typed);
        EXPECT_EQ(ReadBytes(dir.path() / "deriveriz.ini"), bytes);
    }
}

}  // namespace
}  // namespace deriveriz::test
