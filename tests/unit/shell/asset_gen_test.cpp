// The asset-table generator as the build runs it: a listed file that is missing, or a script count other
// than the expected one, fails the build and leaves no table behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AssetGen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pelko-asset-gen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ui" / "fonts");
    write("index.html", "<!doctype html>");
    write("a.js", "a()");
    write("b.js", "b()");
    write("fonts/f.ttf", "font");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / "ui" / rel) << text; }

  // Runs the generator; returns its exit status and leaves its standard error in `err_`.
  int run(int scripts, const std::vector<std::string>& paths) {
    std::string cmd = std::string(PELKO_ASSET_GEN) + " --root '" + (dir_ / "ui").string() + "' --out '" +
                      out().string() + "' --symbol test::table --scripts " + std::to_string(scripts);
    for (const auto& p : paths) cmd += " '" + p + "'";
    cmd += " 2>'" + (dir_ / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir_ / "err");
    std::ostringstream s;
    s << in.rdbuf();
    err_ = s.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path out() const { return dir_ / "table.cpp"; }

  fs::path dir_;
  std::string err_;
};

TEST_F(AssetGen, WritesTheTableForACompleteList) {
  ASSERT_EQ(run(2, {"/index.html", "/b.js", "/a.js", "/fonts/f.ttf"}), 0) << err_;
  std::ifstream in(out());
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_LT(text.find("\"/a.js\""), text.find("\"/b.js\"")) << "entries sorted by path";
  EXPECT_NE(text.find("\"font/ttf\""), std::string::npos);
  EXPECT_NE(text.find("'sha256-"), std::string::npos);
  EXPECT_NE(text.find("namespace test {"), std::string::npos);
}

TEST_F(AssetGen, FailsWithoutOutput) {
  struct Case {
    std::string name;
    int scripts;
    std::vector<std::string> paths;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", 2, {"/index.html", "/a.js", "/b.js", "/missing.css"}, "listed asset is missing"},
      {"folder in place of a file", 2, {"/index.html", "/a.js", "/b.js", "/fonts"}, "no content type"},
      {"listed folder named like a file", 0, {"/fonts.css"}, "listed asset is missing"},
      {"too few scripts", 3, {"/index.html", "/a.js", "/b.js"}, "expected 3 script hashes, found 2"},
      {"too many scripts", 1, {"/a.js", "/b.js"}, "expected 1 script hashes, found 2"},
      {"unknown type", 0, {"/fonts/f.ttf", "/index.html", "/data.bin"}, "no content type for /data.bin"},
      {"listed twice", 2, {"/a.js", "/a.js"}, "listed twice"},
      {"listed twice, no scripts", 0, {"/index.html", "/index.html"}, "listed twice"},
      {"path outside the root", 0, {"/../secret.html"}, "bad asset path"},
  };
  fs::create_directories(dir_ / "ui" / "fonts.css");
  write("data.bin", "x");
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.scripts, c.paths), 1) << c.name;
    EXPECT_NE(err_.find(c.message), std::string::npos) << c.name << ": " << err_;
    EXPECT_FALSE(fs::exists(out())) << c.name;
  }
}

}  // namespace
