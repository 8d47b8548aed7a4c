// A fixture for whole runs: a project folder and a working folder holding
// the template page, both in one temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "support.h"

namespace deriveriz::test {

class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        fs::create_directories(work());
        WriteBytes(work() / "main.htm", "<html><body>template page</body></html>\r\n");
    }

    fs::path project() const { return root_.path() / "project"; }
    fs::path work() const { return root_.path() / "work"; }
    fs::path contents() const { return project() / "Table of Contents.hhc"; }

    // Whether the temporary folder's file system tells "A" from "a".
    bool CaseSensitive() const {
        fs::create_directories(root_.path() / "Case");
        const bool sensitive = !fs::exists(root_.path() / "case");
        fs::remove(root_.path() / "Case");
        return sensitive;
    }

    TempDir root_;
};

}  // namespace deriveriz::test
