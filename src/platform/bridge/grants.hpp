// Window grants: which of the shell's own operations (operations.hpp) a window may call. The launcher's
// commands need none.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::bridge {

struct Grant {
  std::string operation;
  std::vector<std::string> windows;  // window labels, matched whole
  // When set, the call's "url" argument must be exactly one of these addresses.
  std::optional<std::vector<std::string>> url_allow;
};

struct OperationCall {
  std::string_view operation;
  std::string_view window;
  bool local_page = false;  // the caller is our own page on the asset scheme
  const nlohmann::json* args = nullptr;
};

bool is_granted(std::span<const Grant> grants, const OperationCall& call);

}  // namespace pelko::bridge
