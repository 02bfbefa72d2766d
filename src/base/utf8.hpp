#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelko::base {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD, one replacement per offending byte.
std::string to_utf8_lossy(std::string_view bytes);

// A path as error texts show it: its bytes, with what is not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace pelko::base
