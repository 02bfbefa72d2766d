// Folder creation for install trees.
#pragma once

#include <filesystem>

#include "error/error.hpp"

namespace pelko::platform_fs {

// This system's folder creation: one recursive creation, one attempt, the first error as the system gave it.
struct HostPlatform {
  static Result<void> create_dir_all(const std::filesystem::path& path);
};

template <class Platform>
Result<void> create_dir_all_with(const std::filesystem::path& path) {
  return Platform::create_dir_all(path);
}

// Creates the folder and every missing ancestor with bits 0777 before the file-creation mask. A folder that
// exists already, also one reached through a symbolic link, is success. Errors carry no context.
Result<void> create_dir_all_robust(const std::filesystem::path& path);

}  // namespace pelko::platform_fs
