#include "platform/bridge/call_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/fault.hpp"
#include "unit/bridge/test_doubles.hpp"

namespace pelko::bridge {
namespace {

using nlohmann::json;
using test::Answers;
using test::ManualWorkers;

CallTable sample_registry(std::vector<std::string>& trace) {
  CallTable r;
  r.add_sync("echo", [](const json& args) -> CallResult { return args; });
  r.add_sync("refuse", [](const json&) -> CallResult {
    return std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress");
  });
  r.add_sync("throws", [](const json&) -> CallResult { throw std::runtime_error("boom"); });
  r.add_async("two_part", [&trace](const json& args) -> WorkerPart {
    trace.push_back("front");
    return [&trace, args]() -> CallResult {
      trace.push_back("worker");
      return json{{"got", args}};
    };
  });
  r.add_async("front_only", [](const json&) -> WorkerPart { return {}; });
  r.add_async("answered_in_front", [&trace](const json&) -> FrontPart {
    trace.push_back("front");
    return CallResult(std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress"));
  });
  r.add_async("front_throws", [](const json&) -> FrontPart { throw std::logic_error("front"); });
  r.add_async("worker_throws", on_worker([](const json&) -> CallResult { throw 7; }));
  r.add_async("worker_throws_json", on_worker([](const json&) -> CallResult { return json::parse("{"); }));
  r.add_async("worker_fails", on_worker([](const json&) -> CallResult { return std::unexpected("nope"); }));
  return r;
}

TEST(Commands, SyncCommandsAnswerBeforeReturning) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  ManualWorkers workers;
  struct Case {
    std::string_view name;
    json args;
    CallResult want;
  };
  const Case cases[] = {
      {"echo", json{{"a", {1, 2}}}, json{{"a", {1, 2}}}},
      {"refuse", json::object(), std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress")},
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

// One table holds both kinds of call, each under its own names: a command never answers for an operation.
TEST(CallTable, HoldsTheShellsOperationsBesideTheCommands) {
  CallTable table;
  const auto* before = table.find(op::window_close, CallKind::operation);
  table.add_sync(std::string(op::window_close), [](const json&) -> CallResult { return "a command"; });
  table.add_sync("get_settings", [](const json&) -> CallResult { return json::object(); });
  for (const auto& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const auto* entry = table.find(operation.name, CallKind::operation);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->operation, operation.run);
    EXPECT_FALSE(entry->sync || entry->start);
  }
  EXPECT_EQ(table.find(op::window_close, CallKind::operation), before) << "the command replaced nothing";
  const auto* command = table.find(op::window_close);
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->sync && !command->operation);
  EXPECT_EQ(table.find(op::window_minimize), nullptr) << "an operation is no command";
  EXPECT_EQ(table.find("get_settings", CallKind::operation), nullptr) << "a command is no operation";
  EXPECT_EQ(table.find("Window.close", CallKind::operation), nullptr);
}

// A second command under a name the table holds would silently answer in place of the first: building such a
// table stops the process, whichever kinds the two commands are.
TEST(CallTableDeathTest, RefusesASecondCommandUnderOneName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto add = [](CallTable& table, bool async, const char* name) {
    if (async) return table.add_async(name, on_worker([](const json&) -> CallResult { return "second"; }));
    table.add_sync(name, [](const json&) -> CallResult { return "second"; });
  };
  struct Case {
    bool first_async;
    bool second_async;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first async " << c.first_async << ", second async " << c.second_async);
    EXPECT_DEATH(
        {
          CallTable table;
          add(table, c.first_async, "get_settings");
          add(table, c.second_async, "get_settings");
        },
        "^call table: a second command named \"get_settings\"\n$");
  }
}

// Records the faults of a test instead of the process's hook.
class RecordedFaults {
 public:
  RecordedFaults()
      : previous_(runtime::set_fault_hook([this](std::string_view d) { descriptions.emplace_back(d); })) {}
  ~RecordedFaults() { runtime::set_fault_hook(std::move(previous_)); }
  RecordedFaults(const RecordedFaults&) = delete;
  RecordedFaults& operator=(const RecordedFaults&) = delete;

  std::vector<std::string> descriptions;

 private:
  runtime::FaultHook previous_;
};

TEST(Commands, AsyncCommandsRunTheirFrontHereAndTheRestOnAWorker) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  ManualWorkers workers;
  Answers answers;
  run_command(registry, "two_part", json{{"x", 1}}, workers.spawn(), answers.answer());
  run_command(registry, "worker_fails", json::object(), workers.spawn(), answers.answer());
  EXPECT_EQ(trace, std::vector<std::string>{"front"});
  EXPECT_TRUE(answers.got.empty());
  workers.run_all();
  EXPECT_EQ(trace, (std::vector<std::string>{"front", "worker"}));
  ASSERT_EQ(answers.got.size(), 2U);
  EXPECT_EQ(answers.got[0], (json{{"got", {{"x", 1}}}}));
  EXPECT_EQ(answers.got[1], CallResult(std::unexpected("nope")));
}

// A front part that has its answer gives it without waiting for a worker, which may all be busy.
TEST(Commands, AnAnswerFromTheFrontPartNeedsNoWorker) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  ManualWorkers workers;
  Answers answers;
  run_command(registry, "answered_in_front", json::object(), workers.spawn(), answers.answer());
  EXPECT_EQ(trace, std::vector<std::string>{"front"});
  EXPECT_TRUE(workers.queued.empty());
  ASSERT_EQ(answers.got.size(), 1U);
  EXPECT_EQ(answers.got[0], CallResult(std::unexpected("UPDATE_ALREADY_RUNNING: an update is already in progress")));
}

// A worker part that throws is a fault of that worker: recorded once, answered, and the process goes on.
TEST(Commands, AWorkerFaultIsRecordedAndAnswered) {
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  struct Case {
    const char* name;
    const char* recorded_prefix;
  };
  const Case cases[] = {
      {"worker_throws", "command worker_throws panicked: an exception of an unknown type"},
      {"worker_throws_json", "command worker_throws_json panicked: [json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordedFaults faults;
    ManualWorkers workers;
    Answers answers;
    run_command(registry, c.name, json::object(), workers.spawn(), answers.answer());
    EXPECT_TRUE(faults.descriptions.empty()) << "nothing ran on the worker yet";
    workers.run_all();
    ASSERT_EQ(answers.got.size(), 1U);
    EXPECT_EQ(answers.got[0], CallResult(std::unexpected("command " + std::string(c.name) + " panicked")));
    ASSERT_EQ(faults.descriptions.size(), 1U);
    EXPECT_TRUE(faults.descriptions[0].starts_with(c.recorded_prefix)) << faults.descriptions[0];
  }
}

void print_recorded(std::string_view description) {
  std::fprintf(stderr, "recorded <%.*s>\n", static_cast<int>(description.size()), description.data());
}

// On the main thread, a synchronous body or a front part that throws ends the process with 101 once the
// fault hook has run; nothing is answered.
TEST(CommandsDeathTest, AMainThreadFaultEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> trace;
  const auto registry = sample_registry(trace);
  struct Case {
    const char* name;
    const char* recorded;
  };
  const Case cases[] = {
      {"throws", "command throws panicked: boom"},
      {"front_throws", "command front_throws panicked: front"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          runtime::set_fault_hook(print_recorded);
          ManualWorkers workers;
          run_command(registry, c.name, json::object(), workers.spawn(),
                      [](CallResult) { std::fputs("answered\n", stderr); });
          std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(101), std::string("^recorded <") + c.recorded + ">\n$");
  }
}

}  // namespace
}  // namespace pelko::bridge
