// The remembered folder on Windows, under the code page the program was
// started with (wine takes it from LC_ALL): an ASCII folder is written in
// the ANSI code page, any other as UTF-8 with its mark, so that what one
// code page wrote reads back the same under every other.
// remembered_folder_code_pages.sh saves under 1251, 932 and 65001 and
// loads each under each; on their own the tests compare with the files in
// tests/fixtures/remembered-folder, which the Linux suite reads too.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"
#include "remembered_folder.h"
#include "support.h"
#include "utf.h"
#include "win32_support.h"

namespace deriveriz::test {
namespace {

struct Field : window::FolderField {
    std::u16string text;
    std::u16string Text() const override { return text; }
    void SetText(const std::u16string& t) override { text = t; }
};

struct Folder {
    const char* file;  // in tests/fixtures/remembered-folder
    std::u16string path;
};
const std::vector<Folder>& Folders() {
    static const std::vector<Folder> folders = {
        {"ascii.ini", u"C:\\Projects\\Zuvuro\\rizad"},
        {"cyrillic.ini", u"C:\\Users\\Редактор\\Журнал"},
    };
    return folders;
}

// The Linux source tree, as wine shows it.
fs::path Fixtures() {
    std::wstring path = L"Z:" + Wide(U16(DERIVERIZ_FIXTURES));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return fs::path(path) / L"remembered-folder";
}

// The folder typed over an ASCII one that was read in the ANSI code page,
// saved into `folder`\deriveriz.ini at close.
void SaveChanged(const fs::path& folder, const std::u16string& typed) {
    fs::create_directories(folder);
    ScopedCurrentFolder cwd(folder);
    WriteBytes(folder / L"deriveriz.ini", "C:\\old\r\n");
    Field field;
    window::RememberedFolder remembered;
    remembered.Load(field);
    field.text = typed;
    remembered.SaveIfChanged(field);
}

std::u16string Loaded(const fs::path& folder) {
    ScopedCurrentFolder cwd(folder);
    Field field;
    window::RememberedFolder remembered;
    remembered.Load(field);
    return field.text;
}

// Saved under this code page: the bytes of the fixture, whatever the code
// page. With DERIVERIZ_SETTINGS_SAVE_TO, the files stay there, one folder
// per fixture.
TEST(RememberedFolderInThisCodePage, WritesAsciiInAnsiAndAnyOtherFolderAsUtf8WithItsMark) {
    TempDir temp;
    const char* to = std::getenv("DERIVERIZ_SETTINGS_SAVE_TO");
    const fs::path root = to ? fs::path(to) : temp.path();
    for (const Folder& folder : Folders()) {
        SCOPED_TRACE(std::string(folder.file) + " in code page " + std::to_string(::GetACP()));
        const fs::path dir = root / fs::path(folder.file).stem();
        SaveChanged(dir, folder.path);
        EXPECT_EQ(ReadBytes(dir / L"deriveriz.ini"), ReadBytes(Fixtures() / folder.file));
    }
}

// Read under this code page: what any code page wrote (the folders of
// DERIVERIZ_SETTINGS_READ_FROM, separated by ";", each holding one folder
// per fixture; else the fixtures themselves) is the folder that was saved.
TEST(RememberedFolderInThisCodePage, ReadsWhatAnyCodePageWrote) {
    std::vector<fs::path> roots;
    if (const char* from = std::getenv("DERIVERIZ_SETTINGS_READ_FROM")) {
        std::string list = from;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(';', at), list.size());
            if (end > at) roots.emplace_back(list.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_FALSE(roots.empty());
    }
    for (const Folder& folder : Folders()) {
        SCOPED_TRACE(std::string(folder.file) + " in code page " + std::to_string(::GetACP()));
        if (roots.empty()) {
            TempDir temp;
            WriteBytes(temp.path() / L"deriveriz.ini", ReadBytes(Fixtures() / folder.file));
            EXPECT_EQ(U8(Loaded(temp.path())), U8(folder.path));
        }
        for (const fs::path& root : roots) {
            SCOPED_TRACE(root.string());
            EXPECT_EQ(U8(Loaded(root / fs::path(folder.file).stem())), U8(folder.path));
        }
    }
}

// A file without a mark, as one written before, is read in the ANSI code
// page; an ASCII change to it keeps it there, any other makes it UTF-8.
TEST(RememberedFolderInThisCodePage, AFileWithoutAMarkIsReadInTheAnsiCodePage) {
    const std::u16string folder = u"C:\\Журнал";
    if (!platform::AnsiCanHold(folder)) GTEST_SKIP() << "code page " << ::GetACP() << " lacks Cyrillic";
    TempDir temp;
    const std::string ansi = platform::Utf16ToAnsi(folder) + "\r\n";
    WriteBytes(temp.path() / L"deriveriz.ini", ansi);
    EXPECT_EQ(U8(Loaded(temp.path())), U8(folder));
    {
        ScopedCurrentFolder cwd(temp.path());
        Field field;
        window::RememberedFolder remembered;
        remembered.Load(field);
        remembered.SaveIfChanged(field);  // unchanged: not touched
        EXPECT_EQ(ReadBytes(temp.path() / L"deriveriz.ini"), ansi);
    }
    SaveChanged(temp.path(), u"C:\\Журнал 2");
    EXPECT_EQ(ReadBytes(temp.path() / L"deriveriz.ini"), "\xEF\xBB\xBF" + U8(u"C:\\Журнал 2") + "\r\n");
}

}  // namespace
}  // namespace deriveriz::test
