// deriveriz-cli: the update run from the command line, for scripted builds.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "error.h"
#include "update_run.h"
#include "utf.h"

#ifndef DERIVERIZ_VERSION
#define DERIVERIZ_VERSION "0.0.0"
#endif

namespace {

using namespace deriveriz;

constexpr const char* kUsage =
    "Usage: deriveriz-cli [--compile] [--dry-run] PROJECT_FOLDER\n"
    "Adds the issue folders of PROJECT_FOLDER that \"Table of Contents.hhc\" does not\n"
    "list yet, copies main.htm from the current folder into each new issue and\n"
    "writes the contents file back. Prints the new folders, one per line.\n"
    "\n"
    "  --compile   open rizad.hhp afterwards with its associated program\n"
    "  --dry-run   after the new folders, report the groups and entries that would\n"
    "              be added; write and copy nothing\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n";

class ConsoleHost : public RunHost {
public:
    ConsoleHost(std::u16string folder, bool compile, bool dryRun)
        : folder_(std::move(folder)), compile_(compile), dryRun_(dryRun) {}

    std::u16string FolderText() override { return folder_; }
    void ClearNewFolders() override { names_.clear(); }
    void AddNewFolder(const std::u16string& name) override {
        // Shown at once, so that a run failing later still shows what it found.
        std::cout << U8(name) << '\n' << std::flush;
        names_.push_back(name);
    }
    long long CountNewFolders() override { return static_cast<long long>(names_.size()); }
    bool LaunchCompiler() override { return compile_; }
    void ProcessMessages() override {}
    void GroupAdded(std::int32_t first, std::int32_t last) override {
        if (dryRun_) std::cout << "would add group " << first << '-' << last << '\n';
    }
    void EntryAdded(std::int32_t number) override {
        // What the entry says: its number and the page it points at, whatever
        // the new folder is called.
        if (dryRun_)
            std::cout << "would add entry " << number << " (rizad" << number << "\\rizad" << number
                      << "\\index.htm)\n";
    }

private:
    std::u16string folder_;
    bool compile_;
    bool dryRun_;
    std::vector<std::u16string> names_;
};

int Usage(const char* problem) {
    std::cerr << "deriveriz-cli: " << problem << '\n' << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool compile = false;
    bool dryRun = false;
    bool optionsEnded = false;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (!optionsEnded && arg == "--version") {
            std::cout << "deriveriz-cli " << DERIVERIZ_VERSION << '\n';
            return 0;
        } else if (!optionsEnded && arg == "--compile") {
            compile = true;
        } else if (!optionsEnded && arg == "--dry-run") {
            dryRun = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() != 1) return Usage(folders.empty() ? "no project folder given" : "more than one project folder given");

    // Taken byte for byte: a folder name that is not UTF-8 still names it.
    ConsoleHost host(DecodeFileName(folders.front()), compile, dryRun);
    try {
        RunUpdate(host, dryRun ? RunMode::DryRun : RunMode::Update);
    } catch (const Error& error) {
        std::cout.flush();
        std::cerr << "deriveriz-cli: " << U8(error.message()) << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "deriveriz-cli: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
