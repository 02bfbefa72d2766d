#include "platform/shell/commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace pelko::shell {
namespace {

using nlohmann::json;

// Collects spawned work so a test decides when "the worker" runs it.
struct ManualWorkers {
  std::vector<std::function<void()>> queued;
  Spawn spawn() {
    return [this](std::function<void()> f) { queued.push_back(std::move(f)); };
  }
  void run_all() {
    for (auto& f : queued) f();
    queued.clear();
  }
};

struct Answers {
  std::vector<CommandResult> got;
  Answer answer() {
    return [this](CommandResult r) { got.push_back(std::move(r)); };
  }
};

CommandRegistry sample_registry(std::vector<std::string>& trace) {
  CommandRegistry r;
  r.add_sync("echo", [](const json& args) -> CommandResult { return args; });
  r.add_sync("refuse", [](const json&) -> CommandResult {
    return std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress");
  });
  r.add_sync("throws", [](const json&) -> CommandResult { throw std::runtime_error("boom"); });
  r.add_async("two_part", [&trace](const json& args) -> WorkerPart {
    trace.push_back("front");
    return [&trace, args]() -> CommandResult {
      trace.push_back("worker");
      return json{{"got", args}};
    };
  });
  r.add_async("front_only", [](const json&) -> WorkerPart { return {}; });
  r.add_async("worker_throws", on_worker([](const json&) -> CommandResult { throw 7; }));
  r.add_async("worker_fails", on_worker([](const json&) -> CommandResult { return std::unexpected("nope"); }));
  return r;
}

TEST(Commands, SyncCommandsAnswerBeforeReturning) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  ManualWorkers workers;
  struct Case {
    std::string_view name;
    json args;
    CommandResult want;
  };
  const Case cases[] = {
      {"echo", json{{"a", {1, 2}}}, json{{"a", {1, 2}}}},
      {"refuse", json::object(), std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress")},
      {"throws", json::object(), std::unexpected("command throws panicked")},
      {"missing", json::object(), std::unexpected("command missing not found")},
      {"ECHO", json::object(), std::unexpected("command ECHO not found")},
      {"front_only", json::object(), json(nullptr)},
  };
  for (const auto& c : cases) {
    Answers answers;
    run_command(registry, c.name, c.args, workers.spawn(), answers.answer());
    ASSERT_EQ(answers.got.size(), 1U) << c.name;
    EXPECT_EQ(answers.got[0], c.want) << c.name;
  }
  EXPECT_TRUE(workers.queued.empty());
  EXPECT_TRUE(trace.empty());
}

TEST(Commands, AsyncCommandsRunTheirFrontHereAndTheRestOnAWorker) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  ManualWorkers workers;
  Answers answers;
  run_command(registry, "two_part", json{{"x", 1}}, workers.spawn(), answers.answer());
  run_command(registry, "worker_throws", json::object(), workers.spawn(), answers.answer());
  run_command(registry, "worker_fails", json::object(), workers.spawn(), answers.answer());
  EXPECT_EQ(trace, std::vector<std::string>{"front"});
  EXPECT_TRUE(answers.got.empty());
  workers.run_all();
  EXPECT_EQ(trace, (std::vector<std::string>{"front", "worker"}));
  ASSERT_EQ(answers.got.size(), 3U);
  EXPECT_EQ(answers.got[0], (json{{"got", {{"x", 1}}}}));
  EXPECT_EQ(answers.got[1], CommandResult(std::unexpected("command worker_throws panicked")));
  EXPECT_EQ(answers.got[2], CommandResult(std::unexpected("nope")));
}

}  // namespace
}  // namespace pelko::shell
