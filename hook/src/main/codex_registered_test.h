// The fixture of the tests that need Codex's hooks.json on disk: a scoped directory, removed
// with everything in it even when a check stops the test, that holds HOME and the Codex
// directories of one case. The registration tests and the routing tests share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "registration.h"

namespace ambrell {

class CodexRegistered : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "codex-registered-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative)) << text;
  }
  // hooks.json registering `exe`, in directory `dir` (relative to the root).
  void register_in(const std::string& dir, const std::string& exe) const {
    write(dir + "/hooks.json", R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":")" +
                                   *codex_command(exe) + R"("}]}]}})");
  }

  std::filesystem::path root_;
};

}  // namespace ambrell
