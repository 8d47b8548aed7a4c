// Shared helpers for the tests: temporary folders, files, fixture projects
// and a host that records what a run shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "update_run.h"

namespace deriveriz::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::u16string u16() const;

private:
    fs::path path_;
};

void WriteBytes(const fs::path& file, const std::string& bytes);
std::string ReadBytes(const fs::path& file);
std::u16string ToU16(const fs::path& path);

// The working folder changed for the lifetime of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const fs::path& folder);
    ~ScopedCurrentFolder();

private:
    fs::path previous_;
};

// Contents file in the shape the HTML Help tools write: head, outer list,
// entries 1..lastIssue in groups of ten; CR LF line breaks.
std::string StandardContents(int lastIssue);

// Every cause a failure can have, for what must hold for each. A cause
// added to error.h stops support.cpp compiling until it is listed here.
std::vector<Cause> EveryCause();

// The lines of an entry and a group block (tab-indented, no line break).
std::vector<std::string> EntryLines(int n);
std::vector<std::string> GroupLines(int first, int last);
std::string JoinCrLf(const std::vector<std::string>& lines);
// The lines of a contents file of issues 1..last (StandardContents' shape),
// and the same with the blocks a run adds for `added` new issues.
std::vector<std::string> ContentsLines(int last);
std::vector<std::string> ContentsAfterRun(int last, int added);

// Issue folder rizadN/rizadN inside the project, with its start page
// index.htm and (withFrame) its frame folder.
void MakeIssueFolder(const fs::path& project, int n, bool withFrame = true);

// Runs `body` in a forked child and returns what it returned (the child's
// exit without a word gives "child died").
std::string InChild(const std::function<std::string()>& body);

// Drops to uid/gid 65534 with no extra groups (when root); false on failure.
bool DropPrivileges();

// A variable of the environment set for the lifetime of the object; its old
// value (or its absence) comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A host that keeps the new folders in a list, as the window's memo would.
class RecordingHost : public RunHost {
public:
    explicit RecordingHost(std::u16string folderText, bool launchFlag = false)
        : folder(std::move(folderText)), launch(launchFlag) {}

    std::u16string FolderText() override;
    void ClearNewFolders() override { newFolders.clear(); }
    void AddNewFolder(const std::u16string& name) override { newFolders.push_back(name); }
    long long CountNewFolders() override { return static_cast<long long>(newFolders.size()); }
    bool LaunchCompiler() override { return launch; }
    void ProcessMessages() override;

    std::u16string folder;
    bool launch;
    std::vector<std::u16string> newFolders;
    int folderReads = 0;
    int pumps = 0;
    std::function<void()> onPump;  // runs inside ProcessMessages
};

// The names as UTF-8, sorted: the new folders of a run whatever the order
// they were listed in.
std::vector<std::string> SortedUtf8(const std::vector<std::u16string>& names);

// One update run with the working folder set to `work`: the failure's
// message, or "" when the run went through.
std::string RunFailureText(RecordingHost& host, RunMode mode, const fs::path& work);

}  // namespace deriveriz::test
