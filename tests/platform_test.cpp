#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform.h"
#include "support.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

// The code page table as published: byte -> character and character -> byte.
struct CodePage {
    std::map<int, char16_t> decode;
    std::map<char16_t, int> encode;
};

CodePage ReadCodePageTable() {
    CodePage table;
    std::ifstream in(DERIVERIZ_CODEPAGE_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string section, from, to;
        fields >> section >> from >> to;
        if (section == "decode") table.decode[std::stoi(from, nullptr, 16)] = static_cast<char16_t>(std::stoi(to.substr(2), nullptr, 16));
        if (section == "encode") table.encode[static_cast<char16_t>(std::stoi(from.substr(2), nullptr, 16))] = std::stoi(to, nullptr, 16);
    }
    return table;
}

TEST(AnsiCodePage, MatchesThePublishedTableForEveryByteAndCodeUnit) {
    const CodePage table = ReadCodePageTable();
    ASSERT_EQ(table.decode.size(), 128u);
    ASSERT_EQ(table.encode.size(), 512u);
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    const std::u16string decoded = platform::AnsiToUtf16(allBytes);
    ASSERT_EQ(decoded.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const char16_t expected = b < 0x80 ? static_cast<char16_t>(b) : table.decode.at(b);
        EXPECT_EQ(decoded[b], expected) << "byte " << b;
    }
    EXPECT_EQ(platform::Utf16ToAnsi(decoded), allBytes);

    std::u16string everyUnit;
    for (int u = 0; u < 0x10000; ++u) everyUnit.push_back(static_cast<char16_t>(u));
    const std::string encoded = platform::Utf16ToAnsi(everyUnit);
    ASSERT_EQ(encoded.size(), everyUnit.size());
    for (int u = 0; u < 0x10000; ++u) {
        int expected = '?';
        if (u < 0x80) expected = u;
        else if (auto it = table.encode.find(static_cast<char16_t>(u)); it != table.encode.end()) expected = it->second;
        ASSERT_EQ(static_cast<unsigned char>(encoded[u]), expected) << "unit " << u;
    }
    EXPECT_TRUE(platform::AnsiCanHold(u"Журнал №5"));
    EXPECT_FALSE(platform::AnsiCanHold(u"\u00C0"));  // best-fit to 'A' is not the same text
}

TEST(LowerCase, MapsEachCharacterAndKeepsTheLength) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"RIZAD21", u"rizad21"}, {u"ЖУРНАЛ Ёж", u"журнал ёж"}, {u"ΣΑΣ", u"σασ"},
        {u"\u0130", u"i"},  // dotted capital I: simple mapping, one unit
        {u"\U0001D400", u"\U0001D400"},  // a letter with no lower case stays
        {u"RIZAD\U00010400\U000104B0", u"rizad\U00010428\U000104D8"},  // Deseret, Osage: by character
        // Lone halves stay as they are.
        {std::u16string{char16_t{0xD801}, u'A', char16_t{0xDC00}}, std::u16string{char16_t{0xD801}, u'a', char16_t{0xDC00}}},
        {u"index.files", u"index.files"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::LowerCase(in), out) << U8(in);
}

// Folders come in the order Windows lists them on its own file system, so
// the new issues are shown alike on both: rizad19 before rizad20 before
// rizad3, letters compared in upper case (so "_" comes after every letter).
// Files are handed over too, as they are read.
TEST(ListFolder, GivesFoldersInTheOrderWindowsListsThemAndEveryFile) {
    TempDir dir;
    const std::vector<std::string> folders = {"rizad20", "Rizad3", "rizad1000", "rizad19", "rizad100", "Images", "_x",
                                              "rizad10000a", "Rizad10000B",
                                              "RIZAD2", "\xD1\x8F", "\xD0\xAF\xD0\xB0", "a", "\xFF"};
    const std::vector<std::string> files = {"b.txt", "rizad1", "Table of Contents.hhc"};
    for (const std::string& name : folders) fs::create_directory(dir.path() / name);
    for (const std::string& name : files) WriteBytes(dir.path() / name, "");
    std::vector<std::string> seenFolders, seenFiles;
    ASSERT_TRUE(platform::ListFolder(ToU16(dir.path()), [&](const platform::FolderEntry& entry) {
        if (entry.name == u"." || entry.name == u"..") return;
        (entry.directory ? seenFolders : seenFiles).push_back(U8(entry.name));
    }));
    // "я" (U+044F) upper-cases to "Я" (U+042F), which sorts before "Яа";
    // the byte 0xFF that is not UTF-8 travels as U+DCFF, after them.
    EXPECT_EQ(seenFolders, (std::vector<std::string>{"a", "Images", "rizad100", "rizad1000", "rizad10000a",
                                                     "Rizad10000B", "rizad19", "RIZAD2", "rizad20",
                                                     "Rizad3", "_x", "\xD1\x8F", "\xD0\xAF\xD0\xB0",
                                                     "\xEF\xBF\xBD"}));
    std::sort(seenFiles.begin(), seenFiles.end());
    EXPECT_EQ(seenFiles, (std::vector<std::string>{"Table of Contents.hhc", "b.txt", "rizad1"}));
}

TEST(ErrorText, IsTheSystemsTextWithoutTrailingDots) {
    EXPECT_EQ(platform::ErrorText(ENOENT), u"No such file or directory");
    EXPECT_EQ(platform::ErrorText(EACCES), u"Permission denied");
}

std::optional<platform::Page> PageWith(const fs::path& file, const std::string& bytes) {
    WriteBytes(file, bytes);
    return platform::ReadPage(ToU16(file));
}

bool CopyTo(const platform::Page& page, const fs::path& folder, std::vector<std::u16string> below) {
    return platform::CopyPage(page, ToU16(folder), below);
}

TEST(CopyPage, MatchesNamesWithoutRegardToCaseAndCreatesNoFolder) {
    TempDir dir;
    const auto page = PageWith(dir.path() / "from", "new");
    ASSERT_TRUE(page);
    fs::create_directories(dir.path() / "Sub" / "DEEP");
    fs::create_directories(dir.path() / "sub2" / "deep");
    fs::create_directories(dir.path() / "Sub2" / "deep");
    WriteBytes(dir.path() / "Sub" / "DEEP" / "File.txt", "old, and longer than the page");
    EXPECT_TRUE(CopyTo(*page, dir.path(), {u"sub", u"deep", u"file.TXT"}));
    EXPECT_EQ(ReadBytes(dir.path() / "Sub" / "DEEP" / "File.txt"), "new");
    EXPECT_TRUE(CopyTo(*page, dir.path(), {u"sub", u"Deep", u"other"}));
    EXPECT_EQ(ReadBytes(dir.path() / "Sub" / "DEEP" / "other"), "new");
    // An empty page leaves nothing of the older one.
    const auto empty = PageWith(dir.path() / "empty", "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(CopyTo(*empty, dir.path(), {u"sub", u"deep", u"file.txt"}));
    EXPECT_EQ(ReadBytes(dir.path() / "Sub" / "DEEP" / "File.txt"), "");
    // The exact spelling wins over another that differs only in case.
    EXPECT_TRUE(CopyTo(*page, dir.path(), {u"Sub2", u"deep", u"x"}));
    EXPECT_EQ(ReadBytes(dir.path() / "Sub2" / "deep" / "x"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "sub2" / "deep" / "x"));
    EXPECT_FALSE(CopyTo(*page, dir.path(), {u"none", u"x"}));
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
    EXPECT_FALSE(platform::ReadPage(dir.u16() + u"/missing"));
    EXPECT_FALSE(platform::ReadPage(u""));
}

// The start-page look: a name spelled as given that is no file (a folder
// took the page's name) is a missing page, whatever the last failed call
// before the look left behind.
TEST(LookForPage, ANameThatIsNoFileIsMissingWhateverCameBefore) {
    TempDir dir;
    fs::create_directories(dir.path() / "rizad3" / "rizad3" / "index.htm");
    const std::vector<std::u16string> below = {u"rizad3", u"rizad3", u"index.htm"};
    for (const int before : {0, EACCES, EIO}) {
        errno = before;
        LookRefusal why;
        EXPECT_EQ(platform::LookForPage(dir.u16(), below, &why), platform::PageLook::Missing) << before;
    }
}

// The look at an entry's page: found as spelled, as the help compiler
// finds it on this system; a page there only under another spelling is
// missing; a folder that may not be searched is told as such.
TEST(PageLooker, FindsTheNamesAsSpelledAndTellsWhatCannotBeLookedAt) {
    TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    WriteBytes(dir.path() / "a" / "b" / "page.htm", "page");
    fs::create_directories(dir.path() / "a" / "folder.htm");
    fs::create_symlink(dir.path() / "a" / "b" / "page.htm", dir.path() / "a" / "link.htm");
    fs::create_symlink(dir.path() / "a" / "gone.htm", dir.path() / "a" / "dangling.htm");
    fs::create_directories(dir.path() / "Upper");
    WriteBytes(dir.path() / "Upper" / "page.htm", "page");
    // Names beyond ASCII, from the first character past it on.
    fs::create_directories(dir.path() / "\xC2\x80" / "\xD0\x96");
    WriteBytes(dir.path() / "\xC2\x80" / "\xD0\x96" / "page.htm", "page");
    using enum platform::PageLook;
    const std::vector<std::pair<std::vector<std::u16string>, platform::PageLook>> cases = {
        {{u"a", u"b", u"page.htm"}, There},
        {{u"a", u"link.htm"}, There},
        {{u"\u0080", u"Ж", u"page.htm"}, There},
        {{u"\u0080", u"ж", u"page.htm"}, Missing},
        {{u"a", u"B", u"page.htm"}, Missing},
        {{u"upper", u"page.htm"}, Missing},
        {{u"a", u"b", u"gone.htm"}, Missing},
        {{u"gone", u"page.htm"}, Missing},
        {{u"a", u"folder.htm"}, Missing},
        {{u"a", u"dangling.htm"}, Missing},
        {{u"a", u"b", u"page.htm", u"x"}, Missing},
        {{}, Missing},
    };
    // Below a folder held open, and below one that cannot be opened
    // (gone), where every page is missing.
    const platform::PageLooker looker(dir.u16());
    const platform::PageLooker gone(dir.u16() + u"/gone");
    for (const auto& [below, look] : cases) {
        std::string path;
        for (const auto& name : below) path += "/" + U8(name);
        EXPECT_EQ(looker.Look(below), look) << path;
        EXPECT_EQ(gone.Look(below), Missing) << path;
    }
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir.path() / "a").c_str(), 0);
    const std::string told = InChild([&] {
        if (!DropPrivileges()) return std::string("cannot drop privileges");
        const std::vector<std::u16string> below = {u"a", u"b", u"page.htm"};
        const std::vector<std::u16string> inside = {u"b", u"page.htm"};
        // Held open or not: the folder below it may not be searched, and
        // the folder itself may not be opened.
        const bool above = platform::PageLooker(dir.u16()).Look(below) == CannotLook;
        const bool at = platform::PageLooker(dir.u16() + u"/a").Look(inside) == CannotLook;
        return std::string(above && at ? "cannot look" : "looked");
    });
    ::chmod((dir.path() / "a").c_str(), 0755);
    EXPECT_EQ(told, "cannot look");
}

std::size_t EntriesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

std::string SaveMessage(const fs::path& target, const std::string& bytes) {
    try {
        platform::SafeSave(ToU16(target), bytes);
    } catch (const Error& e) {
        return U8(e.message());
    }
    return "saved";
}

TEST(SafeSave, KeepsPermissionsAndFollowsSymbolicLinks) {
    TempDir dir;
    const fs::path real = dir.path() / "real.hhc";
    WriteBytes(real, "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("real.hhc", dir.path() / "link.hhc");
    platform::SafeSave(ToU16(dir.path() / "link.hhc"), "new");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.hhc"));
    EXPECT_EQ(ReadBytes(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);

    // A file shared through its group, with the set-group-ID bit, saved by a
    // member of that group who does not own it. Root keeps every bit
    // anyway, so root saves as an unprivileged member.
    const fs::path shared = dir.path() / "shared.hhc";
    WriteBytes(shared, "old");
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        group = 4711;
        ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    }
    ASSERT_EQ(::chmod(shared.c_str(), 02660), 0);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 02660u);
    const std::string message = InChild([&] {
        if (::geteuid() == 0) {
            const gid_t groups[] = {group};
            if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return std::string("could not become a member of the group");
        }
        return SaveMessage(shared, "new");
    });
    ASSERT_EQ(message, "saved");
    EXPECT_EQ(ReadBytes(shared), "new");
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02660u);
    EXPECT_EQ(st.st_gid, group);
}

TEST(SafeSave, CannotCreateNamesTheTarget) {
    TempDir dir;
    fs::create_directories(dir.path() / "folder.hhc");
    const std::u16string inMissing = dir.u16() + u"/missing/x.hhc";
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {inMissing, u"Cannot create file \"" + inMissing + u"\". No such file or directory"},
        {dir.u16() + u"/folder.hhc", u"Cannot create file \"" + dir.u16() + u"/folder.hhc\". Is a directory"},
    };
    for (const auto& [path, message] : cases) {
        try {
            platform::SafeSave(path, "x");
            ADD_FAILURE() << "saved " << U8(path);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A save killed part way leaves ".~deriveriz-XXXXXX.tmp"; the next save in
// the folder removes such leftovers, but never the temporary file of a save
// still writing (it holds a lock), nor any other file: not a hidden backup
// of the same shape as the old names, not a name with non-ASCII letters,
// not one of the same length with another ending.
// A save right after a listing of the folder (as in a run, which scans the
// folder it saves into) goes by what the listing saw; otherwise it looks
// itself. Either way the same files go.
TEST(SafeSave, RemovesLeftoversOfKilledSavesOnly) {
  for (const bool listedFirst : {false, true}) {
    SCOPED_TRACE(listedFirst ? "after a listing" : "without a listing");
    TempDir dir;
    const fs::path target = dir.path() / "x.hhc";
    WriteBytes(target, "old");
    for (const char* name : {".~deriveriz-AbC123.tmp", ".~deriveriz-Held01.tmp", ".~deriveriz-toolong7.tmp",
                             ".~deriveriz-Ab-123.tmp", ".~deriveriz-Ab" "\xC3\xA9" "123.tmp", ".~deriveriz-AbC123.tm",
                             ".~deriveriz-AbC123.bak", ".x.hhc.backup", ".x.hhc.AbC123", "x.hhc.AbC123"})
        WriteBytes(dir.path() / name, "leftover");
    fs::create_directory(dir.path() / ".~deriveriz-Dir123.tmp");
    fs::create_symlink("x.hhc", dir.path() / ".~deriveriz-Lnk123.tmp");
    const int held = ::open((dir.path() / ".~deriveriz-Held01.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a save in progress holds it
    if (listedFirst) {
        ASSERT_TRUE(platform::ListFolder(ToU16(dir.path()), [](const platform::FolderEntry&) {}));
        TempDir other;  // a save elsewhere meanwhile neither uses nor drops what was seen here
        WriteBytes(other.path() / "x.hhc", "old");
        platform::SafeSave(ToU16(other.path() / "x.hhc"), "new");
    }

    platform::SafeSave(ToU16(target), "new");
    ::close(held);

    EXPECT_EQ(ReadBytes(target), "new");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".x.hhc.AbC123", ".x.hhc.backup", ".~deriveriz-Ab-123.tmp",
                                              ".~deriveriz-AbC123.bak", ".~deriveriz-AbC123.tm",
                                              ".~deriveriz-Ab" "\xC3\xA9" "123.tmp",
                                              ".~deriveriz-Dir123.tmp", ".~deriveriz-Held01.tmp",
                                              ".~deriveriz-Lnk123.tmp", ".~deriveriz-toolong7.tmp", "x.hhc",
                                              "x.hhc.AbC123"}));
    // What a listing saw serves one save only: a leftover made after it is
    // found by the next save looking itself.
    WriteBytes(dir.path() / ".~deriveriz-Later1.tmp", "leftover");
    platform::SafeSave(ToU16(target), "newer");
    EXPECT_FALSE(fs::exists(dir.path() / ".~deriveriz-Later1.tmp"));
  }
}

TEST(SafeSave, FailedWriteKeepsTheOldBytes) {
    TempDir dir;
    const fs::path file = dir.path() / "Table of Contents.hhc";
    const std::string old(100000, 'o');
    WriteBytes(file, old);
    const std::string message = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return SaveMessage(file, std::string(200000, 'n'));
    });
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(SafeSave, ReadOnlyTargetOrFolderGivesCannotCreate) {
    TempDir dir;
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    WriteBytes(locked / "in-locked.hhc", "old");
    WriteBytes(dir.path() / "read-only.hhc", "old");
    ::chmod((dir.path() / "read-only.hhc").c_str(), 0444);
    ::chmod(locked.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0777);
    for (const fs::path& target : {dir.path() / "read-only.hhc", locked / "in-locked.hhc"}) {
        const std::string message = InChild([&] {
            // Permissions do not hold for root: drop to an unprivileged user.
            if (!DropPrivileges()) return std::string("setuid failed");
            return SaveMessage(target, "new");
        });
        EXPECT_EQ(message, "Cannot create file \"" + target.string() + "\". Permission denied");
        EXPECT_EQ(ReadBytes(target), "old");
    }
    EXPECT_EQ(EntriesIn(locked), 1u);
    ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace deriveriz::test
