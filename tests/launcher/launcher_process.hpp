// Starts the test build of the launcher as a child process with the environment a test gives it, keeps its
// standard output and error in files and waits for its exit status. A launcher still running when the
// object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pelko::test {

// Variable name to value; a missing value removes the variable from the child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class LauncherProcess {
 public:
  // `args` follow the program name; `cwd` is the working folder (the test's own when not given).
  explicit LauncherProcess(const EnvChanges& env, const std::vector<std::string>& args = {},
                           const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit` (128 + N after signal N); nothing otherwise.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  bool running();

  std::string standard_output() const;
  std::string standard_error() const;
  // Where a running launcher's threads are, for the message of a test that waited in vain: gdb's back
  // traces when gdb is there, else each thread's name and kernel wait channel.
  std::string where() const;
  // The lines of standard error, without their line ends.
  std::vector<std::string> error_lines() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace pelko::test
