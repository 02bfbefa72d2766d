// Starting a program without a shell, detached from the caller's descriptors and signal dispositions.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace pelko::runtime {

// posix_spawn of `program` with argv = {program} and exactly `env`; descriptors above 2 are closed in the
// child, signals start with default dispositions and an empty mask. Not waited for.
Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& env);

}  // namespace pelko::runtime
