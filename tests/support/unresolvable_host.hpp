// Host names that no lookup finds, for redirects whose target a failure text must not repeat.
#pragma once

#include <string>
#include <string_view>

namespace pelko::testing {

// `word`, padded to a first label longer than the 63 characters a name may have, under ".invalid": the
// resolver refuses it on its own, without asking a name server, so the failure is the same with or without
// a network.
inline std::string unresolvable_host(std::string_view word) {
  std::string label(word);
  label += '-';
  if (label.size() < 64) label.resize(64, 'x');
  return label + ".invalid";
}

}  // namespace pelko::testing
