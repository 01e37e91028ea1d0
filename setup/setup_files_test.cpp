#include "setup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ambrell {
namespace {

// What a person is told about a file that cannot be used, for each way the read can end.
class ReadText : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/setup_files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ReadText, ReadsARegularFileWhole) {
  const TextFile f = read_text(write("a.json", "{}\n"), 3);
  EXPECT_EQ(f.state, FileState::present);
  EXPECT_EQ(f.text, "{}\n");
  EXPECT_EQ(f.problem, "");
}

TEST_F(ReadText, SaysWhyItCannot) {
  const TextFile missing = read_text(dir_ + "/none.json");
  EXPECT_EQ(missing.state, FileState::absent);
  EXPECT_EQ(missing.problem, "No such file or directory");
  const TextFile below_a_file = read_text(write("f", "x") + "/settings.json");
  EXPECT_EQ(below_a_file.state, FileState::absent);
  EXPECT_EQ(below_a_file.problem, "Not a directory");
  const TextFile folder = read_text(dir_);
  EXPECT_EQ(folder.state, FileState::unreadable);
  EXPECT_EQ(folder.problem, "not a regular file");
  const TextFile large = read_text(write("b.json", "{}\n"), 2);
  EXPECT_EQ(large.state, FileState::unreadable);
  EXPECT_EQ(large.problem, "larger than 2 bytes");
  EXPECT_EQ(large.text, "");
}

}  // namespace
}  // namespace ambrell
