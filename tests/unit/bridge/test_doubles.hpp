// Stand-ins for the bridge's tests: a window, workers that run when the test says, and a record of answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/bridge/call_table.hpp"
#include "platform/bridge/operations.hpp"
#include "platform/runtime/worker_pool.hpp"

namespace pelko::bridge::test {

// Records what the operations did to it, and fails where told to.
class FakeWindow final : public WindowOperations {
 public:
  std::vector<std::string> done;  // one line per action, in order
  bool button_held = true;        // start_dragging fails without it
  std::string open_failure;       // open_url fails with this text when it is set

  std::string app_name() const override { return "Pelko"; }
  std::string app_version() const override { return "1.1.2"; }
  void close() override { done.emplace_back("close"); }
  void minimize() override { done.emplace_back("minimize"); }
  Result<void> start_dragging() override {
    if (!button_held) return fail_msg("no mouse button is held on the window");
    done.emplace_back("drag");
    return {};
  }
  void set_progress(ProgressStatus status, int percent) override {
    static constexpr const char* names[] = {"none", "normal", "indeterminate", "paused", "error"};
    done.push_back("progress " + std::string(names[static_cast<int>(status)]) + " " + std::to_string(percent));
  }
  Result<void> open_url(std::string_view url) override {
    if (!open_failure.empty()) return fail_msg(open_failure);
    done.push_back("open " + std::string(url));
    return {};
  }
};

// Collects spawned work so a test decides when "the worker" runs it.
struct ManualWorkers {
  std::vector<std::function<void()>> queued;
  runtime::Spawn spawn() {
    return [this](std::function<void()> f) { queued.push_back(std::move(f)); };
  }
  void run_all() {
    for (auto& f : queued) f();
    queued.clear();
  }
};

struct Answers {
  std::vector<CallResult> got;
  Answer answer() {
    return [this](CallResult r) { got.push_back(std::move(r)); };
  }
};

}  // namespace pelko::bridge::test
