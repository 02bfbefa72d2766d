// The launcher's small state files in the install root: lenient strict-ish reading of one member of a JSON
// object, and plain in-place writing. Nothing here is cached, logged or repaired.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::channel {

enum class MemberKind { boolean, string };

struct Member {
  bool present = false;
  bool boolean = false;
  std::string text;
};

// The member `key` of the one JSON object in `bytes`, or nothing when the file is unusable: not UTF-8, a
// byte-order mark, not an object, text after it, `key` twice or of another kind. Other keys are skipped.
std::optional<Member> read_state_member(std::string_view bytes, std::string_view key, MemberKind kind);

// The whole file, or nothing on any failure (missing, a folder, unreadable).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `folder` with its missing parents (0777 less the umask), then creates or truncates `folder/name`
// and writes `bytes` in place. The failure is the operating system's error.
Result<void> write_state_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

}  // namespace pelko::channel
