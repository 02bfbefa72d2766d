// The process as it reads itself: its environment ("NAME=value" entries), and what the kernel says about where
// it runs from. Whoever needs the process's own view takes `current()`; tests pass their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::base {

struct Environment {
  Environment() = default;
  explicit Environment(std::vector<std::string> variables) : vars(std::move(variables)) {}

  std::vector<std::string> vars;
  // The text of /proc/self/mountinfo; unset: read when needed.
  std::optional<std::string> mount_table;
  // The program this process runs, as /proc/self/exe names it; unset: read when needed.
  std::optional<std::filesystem::path> executable;

  // The variables of this process; the two seams stay unset.
  static Environment current();
  // The value of the first entry named exactly `name`.
  std::optional<std::string_view> get(std::string_view name) const;
};

}  // namespace pelko::base
