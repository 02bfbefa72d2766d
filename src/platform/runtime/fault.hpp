// Faults: an exception that escapes the body of a task or a command. The process has one fault hook, which
// runs on the thread that faults (the start-up installs the one that records the fault and flushes it). A
// fault on a worker ends only that task; a fault on the main thread ends the process with status 101.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pelko::runtime {

inline constexpr int fault_exit_status = 101;

using FaultHook = std::function<void(std::string_view description)>;

// Installs the process's fault hook and gives back the one it replaces (empty: none was set). Without a hook a
// fault is only written to standard error.
FaultHook set_fault_hook(FaultHook hook);

// A fault on a worker thread: runs the hook; the caller goes on, its task over.
void worker_fault(std::string_view description);
// A fault on the main thread: runs the hook, then ends the process with `fault_exit_status`.
[[noreturn]] void main_thread_fault(std::string_view description);

// Inside a catch block: the text of the exception being handled, its what() when it has one.
std::string current_exception_text();

// Runs `task` as a thread's entry point: whatever it throws is a worker fault.
void run_task(const std::function<void()>& task) noexcept;

}  // namespace pelko::runtime
