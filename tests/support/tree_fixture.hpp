// A scratch folder per test, with an "install" folder and an "outside" folder that links may point into.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace pelko::test {

class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelko-tree-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    std::filesystem::create_directories(install());
    std::filesystem::create_directories(outside());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);  // does not follow links
  }

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path install() const { return base_ / "install"; }
  std::filesystem::path outside() const { return base_ / "outside"; }

 public:  // the file helpers are also used by the setup functions of case tables
  static void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void link(const std::filesystem::path& target, const std::filesystem::path& at) {
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
  }
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  static bool is_link(const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }

 private:
  std::filesystem::path base_;
};

}  // namespace pelko::test
