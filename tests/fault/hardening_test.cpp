// What a project folder received from someone else can hold: links, FIFOs,
// devices, names that are not UTF-8 or that hold line breaks. Whole runs of
// deriveriz-cli over each, checking that nothing outside the intended files
// changes, that the run returns, and what the user is told.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "platform.h"
#include "update_run.h"
#include "utf.h"

namespace deriveriz::test {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

bool IsRegularFile(const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)); }

// A project, and beside it a folder "outside" whose every byte must stay.
class Hardening : public ::testing::Test {
public:
    Hardening() : p(dir_.path()) {
        fs::create_directories(outside());
        WriteBytes(outside() / "victim.txt", "the user's own file\n");
        fs::create_directories(outside() / "elsewhere" / "rizad21" / "frame");
        WriteBytes(outside() / "elsewhere" / "rizad21" / "index.htm", "someone else's issue\n");
        WriteBytes(outside() / "elsewhere" / "rizad21" / "frame" / "main.htm", "someone else's page\n");
        fs::create_directories(outside() / "frame");
    }
    fs::path outside() const { return dir_.path() / "outside"; }

    // A run that went through: both new folders shown, entries 20 and 21
    // added, nothing outside changed.
    void ExpectUpdated(const CliOutcome& r, const Tree& outsideBefore) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"rizad20", "rizad21"}));
        EXPECT_EQ(ReadBytes(p.contents), JoinCrLf(ContentsAfterRun(19, 2)));
        EXPECT_EQ(TreeDiff(outsideBefore, Snapshot(outside())), "");
    }

    TempDir dir_;
    Project p;
};

TEST_F(Hardening, PageCopiesNeverWriteOutsideTheIssue) {
    struct Case {
        const char* name;
        std::function<void(Hardening&)> prepare;
        std::function<void(Hardening&)> check;
    };
    const std::vector<Case> cases = {
        {"main.htm links to a file outside",
         [](Hardening& t) { fs::create_symlink(t.outside() / "victim.txt", t.p.PagePath(20)); },
         [](Hardening& t) {
             EXPECT_TRUE(IsRegularFile(t.p.PagePath(20)));
             EXPECT_EQ(ReadBytes(t.p.PagePath(20)), t.p.page);
         }},
        {"main.htm is a dangling link",
         [](Hardening& t) { fs::create_symlink(t.outside() / "new.txt", t.p.PagePath(20)); },
         [](Hardening& t) {
             EXPECT_FALSE(fs::exists(t.outside() / "new.txt"));
             EXPECT_EQ(ReadBytes(t.p.PagePath(20)), t.p.page);
         }},
        {"main.htm is a hard link to a file outside",
         [](Hardening& t) { fs::create_hard_link(t.outside() / "victim.txt", t.p.PagePath(20)); },
         [](Hardening& t) { EXPECT_EQ(ReadBytes(t.p.PagePath(20)), t.p.page); }},
        {"the issue folder links to a folder outside",
         [](Hardening& t) {
             fs::remove_all(t.p.project / "rizad21");
             fs::create_directories(t.p.project / "rizad21");
             fs::create_symlink(t.outside() / "elsewhere" / "rizad21", t.p.project / "rizad21" / "rizad21");
         },
         [](Hardening&) {}},
        {"the frame folder links to a folder outside",
         [](Hardening& t) {
             fs::remove_all(t.p.PagePath(20).parent_path());
             fs::create_symlink(t.outside() / "frame", t.p.PagePath(20).parent_path());
         },
         [](Hardening& t) { EXPECT_FALSE(fs::exists(t.outside() / "frame" / "main.htm")); }},
        // Links that stay inside the project, which a check for "beneath
        // the project folder" alone lets through: another issue's page must
        // keep its bytes.
        {"the frame folder links to another issue's frame folder",
         [](Hardening& t) {
             WriteBytes(t.p.PagePath(19), "issue 19's own page\n");
             fs::remove_all(t.p.PagePath(20).parent_path());
             fs::create_directory_symlink("../../rizad19/rizad19/frame", t.p.PagePath(20).parent_path());
         },
         [](Hardening& t) {
             EXPECT_EQ(ReadBytes(t.p.PagePath(19)), "issue 19's own page\n");
             EXPECT_TRUE(fs::is_symlink(t.p.PagePath(20).parent_path()));
         }},
        {"the nested issue folder links to another issue's",
         [](Hardening& t) {
             WriteBytes(t.p.PagePath(19), "issue 19's own page\n");
             fs::remove_all(t.p.project / "rizad21" / "rizad21");
             fs::create_directory_symlink("../rizad19/rizad19", t.p.project / "rizad21" / "rizad21");
         },
         [](Hardening& t) {
             EXPECT_EQ(ReadBytes(t.p.PagePath(19)), "issue 19's own page\n");
             EXPECT_EQ(ReadBytes(t.p.PagePath(20)), t.p.page);
         }},
        {"main.htm is a FIFO",
         [](Hardening& t) { ASSERT_EQ(::mkfifo(t.p.PagePath(20).c_str(), 0644), 0); },
         [](Hardening& t) {
             EXPECT_TRUE(fs::is_fifo(t.p.PagePath(20)));
             EXPECT_EQ(ReadBytes(t.p.PagePath(21)), t.p.page);
         }},
        {"the template page is a FIFO",
         [](Hardening& t) {
             fs::remove(t.p.work / "main.htm");
             ASSERT_EQ(::mkfifo((t.p.work / "main.htm").c_str(), 0644), 0);
         },
         [](Hardening& t) { EXPECT_FALSE(fs::exists(t.p.PagePath(21))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        Hardening& t = *this;
        t.p = Project(root.path());
        fs::create_directories(t.p.PagePath(20).parent_path());
        c.prepare(t);
        const Tree before = Snapshot(outside());
        ExpectUpdated(RunCli(t.p.work, {t.p.project.string()}), before);
        c.check(t);
    }
}

// The template page and the page being replaced can be one file: the run
// started in an issue's own frame folder, or main.htm there a link to one.
TEST_F(Hardening, CopyingAPageOntoItselfChangesNothing) {
    const fs::path own = p.PagePath(21);
    fs::create_directories(own.parent_path());
    WriteBytes(own, "the issue's own page\n");
    const auto written = fs::last_write_time(own) - std::chrono::hours(1);
    fs::last_write_time(own, written);

    CliOutcome r = RunCli(own.parent_path(), {p.project.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(own), "the issue's own page\n");
    EXPECT_EQ(fs::last_write_time(own), written) << "the page was written over";
    EXPECT_EQ(ReadBytes(p.PagePath(20)), "the issue's own page\n");

    TempDir again;
    Project q(again.path());
    fs::create_directories(q.PagePath(21).parent_path());
    WriteBytes(q.PagePath(21), "linked page\n");
    fs::remove(q.work / "main.htm");
    fs::create_symlink(q.PagePath(21), q.work / "main.htm");
    r = RunCli(q.work, {q.project.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(q.PagePath(21)), "linked page\n");
    EXPECT_TRUE(fs::is_symlink(q.work / "main.htm"));
    EXPECT_EQ(ReadBytes(q.PagePath(20)), "linked page\n");
}

TEST_F(Hardening, OnlyARegularContentsFileIsReadOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& c) { fs::create_symlink("/dev/zero", c); }},
        {"a link to /dev/null", [](const fs::path& c) { fs::create_symlink("/dev/null", c); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        Project q(root.path());
        fs::remove(q.contents);
        c.make(q.contents);
        const CliOutcome r = RunCli(q.work, {q.project.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "deriveriz-cli: Cannot open file \"" + q.contents.string() + "\". It is not a regular file\n");
        EXPECT_EQ(SaveLeftovers(q.project), std::vector<std::string>{});
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A save through a link to a device leaves the device alone.
    fs::create_symlink("/dev/null", dir_.path() / "device.hhc");
    try {
        platform::SafeSave(ToU16(dir_.path() / "device.hhc"), "x");
        ADD_FAILURE() << "saved over a device";
    } catch (const Error& e) {
        EXPECT_EQ(U8(e.message()),
                  "Cannot create file \"" + (dir_.path() / "device.hhc").string() + "\". It is not a regular file");
    }
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Folder names from older systems hold Windows-1251 bytes that are not
// UTF-8; they must name the same folders when the run uses them.
TEST(FileNames, NamesThatAreNotUtf8StillNameTheirFolders) {
    const std::string cyrillic1251 = "\xCF\xF0\xEE\xE5\xEA\xF2";  // "Проект"
    {
        SCOPED_TRACE("working folder");
        TempDir root;
        Project p(root.path());
        const fs::path work = root.path() / ("work " + cyrillic1251);
        fs::rename(p.work, work);
        const CliOutcome r = RunCli(work, {p.project.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(p.PagePath(20)), p.page);
        EXPECT_EQ(ReadBytes(p.PagePath(21)), p.page);
    }
    {
        SCOPED_TRACE("project folder");
        TempDir root;
        Project p(root.path());
        const fs::path project = root.path() / cyrillic1251;
        fs::rename(p.project, project);
        const CliOutcome r = RunCli(p.work, {project.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(project / "Table of Contents.hhc"), JoinCrLf(ContentsAfterRun(19, 2)));
        EXPECT_EQ(ReadBytes(project / "rizad21" / "rizad21" / "frame" / "main.htm"), p.page);
    }
    {
        SCOPED_TRACE("issue folder");
        TempDir root;
        Project p(root.path());
        fs::remove_all(p.project / "rizad21");
        fs::create_directories(p.project / ("rizad" + cyrillic1251));
        const std::string before = ReadBytes(p.contents);
        const CliOutcome r = RunCli(p.work, {p.project.string()});
        // Shown lossily, counted once, and refused: it is not issue 21.
        const std::string shown = "rizad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"rizad20", shown}));
        EXPECT_NE(r.err.find("\"" + shown + "\" is not an issue folder: move it out of the project folder\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadBytes(p.contents), before);
    }
}

// One folder is one line of the list and of the message that refuses it
// (it is no issue), whatever its name holds.
TEST(FileNames, AFolderNameWithALineBreakIsOneLineAndOneEntry) {
    // The list shows the names lower-cased; the message names each folder
    // as it is called (Cyrillic capitals stay).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"new\nissue", "new\xE2\x90\x8Aissue"},           // LF -> U+240A
        {"new\rissue", "new\xE2\x90\x8Dissue"},           // CR -> U+240D
        {"new\r\nissue", "new\xE2\x90\x8D\xE2\x90\x8Aissue"},
        {"new\xE2\x80\xA8issue", "new\xEF\xBF\xBDissue"},  // U+2028
        {"new\xE2\x80\xA9issue", "new\xEF\xBF\xBDissue"},  // U+2029
        {"new\xC2\x85issue", "new\xEF\xBF\xBDissue"},      // U+0085
        {"tab\there", "tab\xE2\x90\x89here"},         // a tab is a control character too: U+2409
        // Only control characters become pictures: spaces stay as named.
        {"new issue", "new issue"},
        {"новая папка", "новая папка"},
        {"новая\xC2\xA0папка", "новая\xC2\xA0папка"},  // U+00A0, right after the C1 controls
        {" lead and trail ", " lead and trail "},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        TempDir root;
        Project p(root.path());
        fs::remove_all(p.project / "rizad21");
        fs::create_directories(p.project / name);
        const std::string before = ReadBytes(p.contents);
        const CliOutcome r = RunCli(p.work, {p.project.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(SortedLines(r.out), Sorted({"rizad20", shown}));
        EXPECT_EQ(r.err, "deriveriz-cli: The new folders are not the next issues after issue 19: \"" + shown +
                             "\" is not an issue folder: move it out of the project folder\n");
        EXPECT_EQ(ReadBytes(p.contents), before);

        // The window's list gets the same single line.
        RecordingHost host(ToU16(p.project));
        {
            ScopedCurrentFolder cwd(p.work);
            EXPECT_TRUE(DispatchFailure([&] { RunUpdate(host, RunMode::DryRun); }));
        }
        std::vector<std::string> listed;
        for (const auto& n : host.newFolders) listed.push_back(U8(n));
        EXPECT_EQ(Sorted(listed), Sorted({"rizad20", shown}));
    }
}

// The temporary name does not grow with the target's: a contents file
// reached through a link to a name of 250 bytes is saved.
TEST(FileNames, ALongContentsFileNameCanBeSaved) {
    TempDir root;
    Project p(root.path());
    const fs::path longName = p.project / (std::string(246, 'x') + ".hhc");
    fs::rename(p.contents, longName);
    fs::create_symlink(longName.filename(), p.contents);
    const CliOutcome r = RunCli(p.work, {p.project.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(p.contents));
    EXPECT_EQ(ReadBytes(longName), JoinCrLf(ContentsAfterRun(19, 2)));
}

// With no working folder there is no template folder: no page is copied,
// and nothing is read from the root instead. Run in a root of its own, so
// that a "/main.htm" there would be found.
TEST(NoWorkingFolder, NoPageIsCopiedAndNothingIsReadElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
    TempDir root;
    Project p(root.path());
    WriteBytes(root.path() / "main.htm", "read from the root\n");
    const std::string message = InChild([&] {
        if (::chroot(root.path().c_str()) != 0) return std::string("chroot failed");
        if (::mkdir("/gone", 0755) != 0 || ::chdir("/gone") != 0 || ::rmdir("/gone") != 0)
            return std::string("could not lose the working folder");
        if (!platform::CurrentFolder().empty()) return std::string("a working folder was reported");
        RecordingHost host(u"/project");
        try {
            RunUpdate(host);
        } catch (const Error& e) {
            return U8(e.message());
        }
        return std::to_string(host.newFolders.size()) + " new";
    });
    EXPECT_EQ(message, "2 new");
    EXPECT_EQ(ReadBytes(p.contents), JoinCrLf(ContentsAfterRun(19, 2)));
    EXPECT_FALSE(fs::exists(p.PagePath(20)));
    EXPECT_FALSE(fs::exists(p.PagePath(21)));
}

std::string Xattr(const fs::path& file, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    return n < 0 ? std::string("<none>") : value.substr(0, static_cast<std::size_t>(n));
}

// A shared editorial folder: the file belongs to one editor and to the
// team's group, with an ACL entry for a third user and a note in an
// extended attribute. Another member of the group saves it.
TEST(Saves, KeepTheGroupTheAclAndTheExtendedAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up owners";
    constexpr gid_t kTeam = 4711;
    TempDir root;
    const fs::path folder = root.path() / "shared";
    fs::create_directories(folder);
    const fs::path file = folder / "Table of Contents.hhc";
    WriteBytes(file, "old\r\n");
    ASSERT_EQ(::chown(folder.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);  // no set-group-ID: new files get the saver's group
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(file.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    if (::setxattr(file.c_str(), "user.note", "issue list", 10, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << root.path();
    if (std::system(("setfacl -m u:65532:rw '" + file.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no ACLs here (setfacl from the acl package)";
    const std::string acl = Xattr(file, "system.posix_acl_access");
    ASSERT_NE(acl, "<none>");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const std::string message = InChild([&] {
        const gid_t groups[] = {kTeam};
        if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return std::string("could not become a member of the team");
        try {
            platform::SafeSave(ToU16(file), "new\r\n");
        } catch (const Error& e) {
            return U8(e.message());
        }
        return std::string("saved");
    });
    ASSERT_EQ(message, "saved");
    EXPECT_EQ(ReadBytes(file), "new\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);  // only root could keep the owner
    EXPECT_EQ(after.st_gid, kTeam);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(Xattr(file, "system.posix_acl_access"), acl);
    EXPECT_EQ(Xattr(file, "user.note"), "issue list");
}

// The disk refuses to flush: the save fails before the rename and the old
// bytes stay.
TEST(Saves, AFailedFlushIsAWriteErrorAndKeepsTheOldBytes) {
    TempDir root;
    Project p(root.path());
    const std::string before = ReadBytes(p.contents);
    const char* oldAsan = std::getenv("ASAN_OPTIONS");
    const std::string asan = oldAsan ? oldAsan : "";
    CliOutcome r;
    {
        const ScopedEnv preload("LD_PRELOAD", DERIVERIZ_FAIL_FSYNC);
        const ScopedEnv asanOptions("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
        r = RunCli(p.work, {p.project.string()});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "deriveriz-cli: Stream write error\n");
    EXPECT_EQ(ReadBytes(p.contents), before);
    EXPECT_EQ(SaveLeftovers(p.project), std::vector<std::string>{});
}

TEST(Saves, ANewFileFollowsTheUmask) {
    TempDir root;
    const fs::path file = root.path() / "new.hhc";
    const std::string message = InChild([&] {
        ::umask(027);
        platform::SafeSave(ToU16(file), "x");
        return std::to_string(::umask(0));  // still what it was
    });
    EXPECT_EQ(message, std::to_string(027));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A stand-in xdg-open on PATH that records its arguments, makes noise and
// ends with `status`. With `pathEntry`, PATH is that alone instead.
class FakeOpener {
public:
    explicit FakeOpener(const fs::path& folder, int status = 0, std::optional<std::string> pathEntry = {})
        : log_(folder / "opened.txt"),
          path_("PATH", pathEntry ? *pathEntry : (folder / "bin").string() + ":" + std::getenv("PATH")) {
        const fs::path bin = folder / "bin";
        fs::create_directories(bin);
        // It notes its arguments and where its input and output lead.
        WriteBytes(bin / "xdg-open",
                   "#!/bin/sh\nfds=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                   "{ printf '%s\\n' \"$@\"; printf '%s\\n' \"$fds\"; } > '" +
                       log_.string() + ".part'\nmv '" + log_.string() + ".part' '" + log_.string() +
                       "'\necho 'opener noise on stdout'\n"
                       "echo \"xdg-open: file '$1' does not exist\" >&2\nexit " + std::to_string(status) + "\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    }
    // What it was given; empty when it did not run within a few seconds.
    std::string Opened() const {
        for (int i = 0; i < 500 && !fs::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(log_) ? ReadBytes(log_) : std::string();
    }

private:
    fs::path log_;
    ScopedEnv path_;  // the stand-in first on the search path
};

TEST(Launching, TheOpenedProgramIsSilentAndGetsAnAbsolutePath) {
    TempDir root;
    Project p(root.path());
    FakeOpener opener(root.path());
    // A project folder called "-x", typed relative to the working folder.
    fs::rename(p.project, p.work / "-x");
    const CliOutcome r = RunCli(p.work, {"--compile", "--", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"rizad20", "rizad21"}));
    EXPECT_EQ(opener.Opened(), (p.work / "-x" / "rizad.hhp").string() + "\n/dev/null\n/dev/null\n/dev/null\n");
}

// An "xdg-open" in an earlier folder of PATH that is no program (a folder,
// a file that may not be run) is passed over for the program further on.
TEST(Launching, WhatIsNoProgramOnThePathIsPassedOver) {
    TempDir root;
    Project p(root.path());
    const fs::path folder = root.path() / "folder", plain = root.path() / "plain";
    fs::create_directories(folder / "xdg-open");
    fs::create_directories(plain);
    WriteBytes(plain / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(plain / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    FakeOpener opener(root.path(), 0,
                      folder.string() + ":" + plain.string() + ":" + (root.path() / "bin").string() + ":/usr/bin:/bin");
    const CliOutcome r = RunCli(p.work, {"--compile", p.project.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(opener.Opened(), (p.project / "rizad.hhp").string() + "\n/dev/null\n/dev/null\n/dev/null\n");
}

// An opener that fails, or none, is told after the run, which still
// succeeds; an opener in the working folder is never started.
TEST(Launching, AFailedOpenIsToldAndNothingIsStartedFromTheWorkingFolder) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> pathEntry;  // PATH, when not the stand-in's folder first
        const char* told;                      // after "the project file could not be opened: "
        bool runs;
    };
    const std::vector<Case> cases = {
        {"opener fails", 2, {}, "xdg-open ended with status 2", true},
        {"no handler for the file", 3, {}, "xdg-open ended with status 3", true},
        {"no opener at all", 0, std::string("/nonexistent"), "xdg-open was not found", false},
        // "bin" and the empty entry both mean the working folder, which
        // holds bin/xdg-open and a copy of it.
        {"opener only in the working folder", 0, std::string("bin::/nonexistent"), "xdg-open was not found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        Project p(root.path());
        FakeOpener opener(p.work, c.status, c.pathEntry);
        fs::copy_file(p.work / "bin" / "xdg-open", p.work / "xdg-open");
        const CliOutcome r = RunCli(p.work, {"--compile", p.project.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::string("deriveriz-cli: warning: the project file could not be opened: ") + c.told + "\n");
        EXPECT_EQ(SortedLines(r.out), (std::vector<std::string>{"rizad20", "rizad21"}));
        if (c.runs) {
            EXPECT_EQ(opener.Opened(), (p.project / "rizad.hhp").string() + "\n/dev/null\n/dev/null\n/dev/null\n");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(p.work / "opened.txt"));
        }
    }
}

TEST(Messages, NameTheFullPathWithoutDotsAndWithoutDoubledSeparators) {
    TempDir root;
    Project p(root.path());
    const std::string expected = "deriveriz-cli: Cannot open file \"" + (root.path() / "nope").string() +
                                 "/Table of Contents.hhc\". No such file or directory\n";
    for (const std::string typed : {"../nope", "./../work/../nope/.", "..//nope/"}) {
        SCOPED_TRACE(typed);
        const CliOutcome r = RunCli(p.work, {typed});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, expected);
    }
}

}  // namespace
}  // namespace deriveriz::test
