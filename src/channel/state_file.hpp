// The launcher's small state files in the install root: one member of a JSON object read leniently, and a
// write that replaces the file whole. Nothing here is cached, logged or repaired.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json_members.hpp"
#include "error/error.hpp"

namespace pelko::channel {

// The member `key` of the state file at `path` (links followed), or nothing when the file is missing, not a
// regular file, unreadable or unusable: not UTF-8, a byte-order mark, not one object, anything but white
// space after it, `key` twice or of another kind. Other keys are skipped whatever they hold.
std::optional<base::JsonValue> read_state_member(const std::filesystem::path& path, std::string_view key,
                                                 base::JsonKind kind);

// Creates `folder` with its missing parents (0777 less the umask), then replaces `folder/name` with `bytes`
// through a temporary file beside it, made durable before the rename, so that a crash or a full disk leaves
// the previous file whole; a link at the name is replaced, not followed. The failure is the operating
// system's error, or the install tree's link text for a link or special file at the temporary name.
Result<void> write_state_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

}  // namespace pelko::channel
