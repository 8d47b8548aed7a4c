// Faults of the file system met by a whole run of deriveriz-cli: what the
// user is told, and everything left on disk, byte for byte.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fault_support.h"

namespace deriveriz::test {
namespace {

enum class Contents { Unchanged, Updated };

std::string Key(const Project& p, const fs::path& path) { return path.lexically_relative(p.root).string(); }

struct FaultCase {
    const char* name;
    std::function<void(Project&)> arrange;  // applied to the standard project
    CliFault fault;
    int status;
    std::vector<std::string> shown;         // new folders printed, sorted
    std::string error;                      // standard error; {contents} stands for its path,
                                            // {template} for the template page's
    Contents contents;
    std::vector<int> pages;                 // issues whose main.htm the run copies
    std::function<void(const Project&, Tree&)> expectMore;  // other changes the run makes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string Fill(std::string text, const Project& p) {
    const std::pair<std::string, std::string> keys[] = {
        {"{contents}", p.contents.string()},
        {"{template}", (fs::weakly_canonical(p.work) / "main.htm").string()},  // the working folder as the system tells it
    };
    for (const auto& [key, value] : keys)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Entries added, but the working folder has no page to copy into them.
const std::string kNoPageCopied =
    "deriveriz-cli: warning: no page was copied: the working folder holds no readable main.htm (looked for {template})\n";
// Issue 21 gets no page of its own; the run says so after adding it.
const char* const kNoPageFor21 =
    "deriveriz-cli: warning: the page could not be copied into the frame folder of: rizad21\n";

const std::vector<std::string> kNew = {"rizad20", "rizad21"};

// Issue 21's start page cannot be looked for.
const char* const kCannotLookIn21 =
    "deriveriz-cli: The new folders are not the next issues after issue 19: rizad21/rizad21/index.htm could not be "
    "looked for (Permission denied): make sure you may read \"rizad21\", then run again\n";

void Chmod(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

// Lets the unprivileged user write the frame folders, so that a page copied
// before the contents file is saved would be seen.
void OpenFrames(Project& p) {
    for (int n : {20, 21}) Chmod(p.PagePath(n).parent_path(), 0777);
}

// Lets the unprivileged user write the project and its contents file.
void OpenProject(Project& p) {
    OpenFrames(p);
    Chmod(p.project, 0777);
    Chmod(p.contents, 0666);
}

// The rewritten contents file keeps its mode 0666.
void UpdatedOpenContents(const Project& p, Tree& tree) {
    tree[Key(p, p.contents)] = FileEntry(JoinCrLf(ContentsAfterRun(19, 2)), 0666);
}

const std::vector<FaultCase> kCases = {
    {"ContentsFileReadOnly",
     [](Project& p) { OpenFrames(p); Chmod(p.contents, 0444); },
     {.unprivileged = true}, 1, kNew,
     "deriveriz-cli: Cannot create file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    {"ProjectFolderNotWritable",
     [](Project& p) { OpenFrames(p); Chmod(p.contents, 0666); },
     {.unprivileged = true}, 1, kNew,
     "deriveriz-cli: Cannot create file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    {"ProjectFolderUnreadable",
     [](Project& p) { Chmod(p.project, 0700); },
     {.unprivileged = true}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    // Can be entered but not listed: the scan finds nothing, the contents
    // load, and the rewrite is refused.
    {"ProjectFolderTraverseOnly",
     [](Project& p) { Chmod(p.project, 0711); },
     {.unprivileged = true}, 1, {},
     "deriveriz-cli: Cannot create file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    // Can be listed but not entered: the folders are seen, the contents
    // cannot be opened.
    {"ProjectFolderListOnly",
     [](Project& p) { Chmod(p.project, 0744); },
     {.unprivileged = true}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    {"ContentsFileUnreadable",
     [](Project& p) { Chmod(p.contents, 0200); },
     {.unprivileged = true}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". Permission denied\n", Contents::Unchanged, {}, {}},
    // Listed from the project folder all the same, but its start page cannot
    // be looked for: no entry that might point at nothing.
    {"IssueFolderWithoutPermission",
     [](Project& p) { OpenProject(p); Chmod(p.project / "rizad21", 0000); },
     {.unprivileged = true}, 1, kNew, kCannotLookIn21, Contents::Unchanged, {}, {}},
    {"NestedIssueFolderWithoutPermission",
     [](Project& p) { OpenProject(p); Chmod(p.project / "rizad21" / "rizad21", 0000); },
     {.unprivileged = true}, 1, kNew, kCannotLookIn21, Contents::Unchanged, {}, {}},
    // Found only by its other spelling, which cannot be entered.
    {"IssueFolderInCapitalsWithoutPermission",
     [](Project& p) {
         OpenProject(p);
         fs::rename(p.project / "rizad21", p.project / "RIZAD21");
         Chmod(p.project / "RIZAD21", 0000);
     },
     {.unprivileged = true}, 1, kNew,
     "deriveriz-cli: The new folders are not the next issues after issue 19: RIZAD21/rizad21/index.htm could not be "
     "looked for (Permission denied): make sure you may read \"RIZAD21\", then run again\n",
     Contents::Unchanged, {}, {}},
    {"FramePageReadOnly",
     [](Project& p) { OpenProject(p); WriteBytes(p.PagePath(21), "old page"); Chmod(p.PagePath(21), 0444); },
     {.unprivileged = true}, 0, kNew, kNoPageFor21, Contents::Unchanged, {20}, UpdatedOpenContents},
    {"FileSizeLimit",
     [](Project&) {}, {.fileSizeLimit = 2048}, 1, kNew, "deriveriz-cli: Stream write error\n",
     Contents::Unchanged, {}, {}},
    {"TemplatePageMissing",
     [](Project& p) { fs::remove(p.work / "main.htm"); }, {}, 0, kNew, kNoPageCopied, Contents::Updated, {}, {}},
    {"TemplatePageIsAFolder",
     [](Project& p) { fs::remove(p.work / "main.htm"); fs::create_directory(p.work / "main.htm"); },
     {}, 0, kNew, kNoPageCopied, Contents::Updated, {}, {}},
    {"NewIssueWithoutFrameFolder",
     [](Project& p) { fs::remove(p.PagePath(21).parent_path()); }, {}, 0, kNew, kNoPageFor21, Contents::Updated, {20}, {}},
    // Without the folder that holds its start page the issue is not whole.
    {"NewIssueWithoutItsNestedFolder",
     [](Project& p) { fs::remove_all(p.project / "rizad21" / "rizad21"); }, {}, 1, kNew,
     "deriveriz-cli: The new folders are not the next issues after issue 19: \"rizad21\" has no "
     "rizad21/rizad21/index.htm: copy issue 21 again whole\n", Contents::Unchanged, {}, {}},
    {"ContentsFileMissing",
     [](Project& p) { fs::remove(p.contents); }, {}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". No such file or directory\n", Contents::Unchanged, {}, {}},
    {"ContentsFileIsAFolder",
     [](Project& p) { fs::remove(p.contents); fs::create_directory(p.contents); }, {}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". Is a directory\n", Contents::Unchanged, {}, {}},
    {"ProjectFolderIsAFile",
     [](Project& p) { fs::remove_all(p.project); WriteBytes(p.project, "not a folder"); }, {}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". Not a directory\n", Contents::Unchanged, {}, {}},
    {"ProjectFolderMissing",
     [](Project& p) { fs::remove_all(p.project); }, {}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". No such file or directory\n", Contents::Unchanged, {}, {}},
    {"ContentsDanglingLink",
     [](Project& p) { fs::remove(p.contents); fs::create_symlink("gone.hhc", p.contents); }, {}, 1, {},
     "deriveriz-cli: Cannot open file \"{contents}\". No such file or directory\n", Contents::Unchanged, {}, {}},
    // The link stays a link and the file it points to is replaced.
    {"ContentsSymbolicLink",
     [](Project& p) {
         fs::create_directories(p.root / "shared");
         fs::rename(p.contents, p.root / "shared" / "toc.hhc");
         fs::create_symlink("../shared/toc.hhc", p.contents);
     },
     {}, 0, kNew, "", Contents::Unchanged, {20, 21},
     [](const Project& p, Tree& tree) {
         tree[Key(p, p.root / "shared" / "toc.hhc")] = FileEntry(JoinCrLf(ContentsAfterRun(19, 2)));
     }},
};

class RunUnderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RunUnderFault, TellsWhatHappenedAndLeavesTheFilesAsExpected) {
    const FaultCase& c = GetParam();
    // Rights are those of another user than the files' owner.
    if (c.fault.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    TempDir dir;
    Project p(dir.path());
    c.arrange(p);
    const Tree before = Snapshot(dir.path());

    const CliOutcome r = RunCli(p.work, {p.project.string()}, c.fault);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(SortedLines(r.out), c.shown);
    EXPECT_EQ(r.err, Fill(c.error, p));
    Tree expected = before;
    if (c.contents == Contents::Updated) expected[Key(p, p.contents)] = FileEntry(JoinCrLf(ContentsAfterRun(19, 2)));
    for (int n : c.pages) expected[Key(p, p.PagePath(n))] = FileEntry(p.page);
    if (c.expectMore) c.expectMore(p, expected);
    EXPECT_EQ(TreeDiff(expected, Snapshot(dir.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, RunUnderFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A child that cannot get to the program says so, naming the program, the
// user and the reason, instead of surfacing as a wrong exit status.
TEST(CliRunner, AChildThatCannotStartSaysWhy) {
    TempDir dir;
    const auto reason = [](const fs::path& cwd, const CliFault& fault) {
        try {
            RunCli(cwd, {"."}, fault);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("started");
    };
    const std::string missing = reason(dir.path() / "missing", {});
    EXPECT_NE(missing.find("cannot start " DERIVERIZ_CLI " in " + (dir.path() / "missing").string() + " as uid " +
                           std::to_string(::getuid())),
              std::string::npos)
        << missing;
    EXPECT_NE(missing.find("chdir: No such file or directory (errno 2)"), std::string::npos) << missing;

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    Chmod(dir.path(), 0755);
    Chmod(closed, 0700);
    const std::string denied = reason(closed, {.unprivileged = true});
    EXPECT_NE(denied.find(" as uid 65534 gid 65534: chdir: Permission denied (errno 13)"), std::string::npos) << denied;
    // The program it runs is a copy that this user can reach.
    EXPECT_EQ(RunCli(dir.path(), {"--version"}, {.unprivileged = true}).status, 0);
}

// A real full disk: a small file system of its own (a tmpfs in a mount
// namespace of a child process) holding the project. The new contents do
// not fit next to the old ones.
TEST(RunOnAFullDisk, StreamWriteErrorAndTheOldBytesKept) {
    TempDir dir;
    const std::string report = InChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip: cannot make a mount namespace";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: cannot make mounts private";
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) return "skip: cannot mount a tmpfs";
        Project p(dir.path(), /*listedFolders=*/false);  // the disk holds little besides the contents
        WriteBytes(p.contents, StandardContents(1200));  // about 190 KB: two copies do not fit
        for (int n : {1201, 1202}) MakeIssueFolder(p.project, n);
        const Tree before = Snapshot(dir.path());
        const CliOutcome r = RunCli(p.work, {p.project.string()});
        const Tree expected = before;  // no page either: they wait for the save
        std::ostringstream s;
        s << "status " << r.status << "\nshown " << SortedLines(r.out).size() << "\n" << r.err
          << TreeDiff(expected, Snapshot(dir.path()));
        ::umount(dir.path().c_str());
        return s.str();
    });
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report, "status 1\nshown 2\nderiveriz-cli: Stream write error\n");
}

}  // namespace
}  // namespace deriveriz::test
