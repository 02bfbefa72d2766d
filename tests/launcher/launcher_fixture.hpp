// What every launcher process test starts from: an empty data folder of its own (XDG_DATA_HOME), a report
// collector the launcher reports to, and the launcher's X desktop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher_process.hpp"
#include "support/report_collector.hpp"
#include "support/temp_dir.hpp"
#include "x_desktop.hpp"

namespace pelko::test {

using namespace std::chrono_literals;

class LauncherTest : public ::testing::Test {
 protected:
  // The environment of a launcher of this test; `more` adds or removes variables.
  EnvChanges env(const EnvChanges& more = {}) const {
    EnvChanges out{
        {"XDG_DATA_HOME", data.path().string()},
        {"PELKO_TEST_REPORTING_ADDRESS", collector.dsn()},
        {"NO_AT_BRIDGE", "1"},  // no accessibility bus in tests
    };
    for (const auto& [name, value] : more) out[name] = value;
    return out;
  }

  std::filesystem::path install_root() const { return data.path() / "Pelko"; }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TempDir data;
  ReportCollector collector;
};

}  // namespace pelko::test
