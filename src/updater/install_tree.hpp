// Keeps game downloads from writing through symbolic links planted inside an install folder, and the small
// file helpers the download run and the object download share.
//
// `ensure_safe_install_path` is a check by path names; a link can still appear between it and a write.
// The writes themselves therefore go through `InstallDir` (install_dir.hpp), which refuses links at the
// moment of each operation with the same text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "error/error.hpp"

namespace pelko::updater {

inline constexpr std::string_view unsafe_outside_root_text = "UNSAFE_INSTALL_LINK: path is outside install root";
// The link text is made where files are opened, in the base layer, since the launcher's state files in the
// install root refuse links with it too.
using base::link_in_tree_error;
using base::unsafe_link_text;
inline constexpr std::string_view inspect_tree_context = "inspect install tree";
inline constexpr std::string_view partial_suffix = ".pelko_dl";

Error outside_root_error();
// True for the outside-root error and the link error: complete texts that callers pass on without a context.
bool is_unsafe_install_error(const Error& e);
// `e` under `context`, except that those two texts stay bare: the page and the reporter match them whole.
Error context_unless_unsafe(Error e, std::string context);

// The components of `path` below `install_dir`, compared lexically and whole (empty and "." components are
// skipped); the outside-root error when `path` does not begin with every component of `install_dir`.
Result<std::vector<std::string>> components_under(const std::filesystem::path& install_dir,
                                                  const std::filesystem::path& path);

// Succeeds when no existing component between `install_dir` (trusted, may itself be a link) and `path` is a
// symbolic link. Stops at the first missing component. Other inspection errors: "inspect install tree: ...".
Result<void> ensure_safe_install_path(const std::filesystem::path& install_dir, const std::filesystem::path& path);

// True for final names ending in ".sh" and the game's three executables; case-sensitive, UTF-8 only.
bool needs_execute_bit(const std::filesystem::path& path);

// Adds 0111 to the bits of a file that needs them (links followed). Every error is ignored.
void restore_execute_bit(const std::filesystem::path& path);

// The partial file of a destination: ".pelko_dl" appended to its last name.
std::filesystem::path tmp_path(const std::filesystem::path& dest);

// Length of the file at `path` (links followed); 0 when missing or not inspectable.
std::uint64_t partial_len(const std::filesystem::path& path);

}  // namespace pelko::updater
