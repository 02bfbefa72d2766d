// How the launcher ends on purpose once the game or an updated launcher runs: queued reports get a short
// chance to leave, then `_exit`, so running workers cannot crash the exit.
#pragma once

#include <chrono>

namespace pelko::core {

inline constexpr std::chrono::milliseconds exit_flush_limit{2000};

// Flushes the reporting client for at most `exit_flush_limit`, then ends the process with `status`.
[[noreturn]] void end_process(int status);

}  // namespace pelko::core
