#include "platform/runtime/fault.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace pelko::runtime {
namespace {

std::mutex hook_mutex;
FaultHook& hook_slot() {
  static FaultHook hook;
  return hook;
}

void record(std::string_view description) noexcept {
  try {
    FaultHook hook;
    {
      const std::lock_guard lock(hook_mutex);
      hook = hook_slot();
    }
    if (hook) return hook(description);
    std::fprintf(stderr, "fault: %.*s\n", static_cast<int>(description.size()), description.data());
    std::fflush(stderr);
  } catch (...) {
    // A hook that fails cannot report itself; the faulting task ends all the same.
  }
}

}  // namespace

FaultHook set_fault_hook(FaultHook hook) {
  const std::lock_guard lock(hook_mutex);
  return std::exchange(hook_slot(), std::move(hook));
}

void worker_fault(std::string_view description) { record(description); }

void main_thread_fault(std::string_view description) {
  record(description);
  _exit(fault_exit_status);
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

void run_task(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    worker_fault(current_exception_text());
  }
}

}  // namespace pelko::runtime
