// The registry of the page's commands: synchronous ones run on the main thread and answer at once;
// asynchronous ones run a short front part on the main thread, in the order the page sent them, and
// their waiting part on a worker.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace pelko::shell {

// A command answers with JSON or with the failure text itself.
// Ordered: the page sees object keys in the order the body wrote them.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using SyncCommand = std::function<CommandResult(const nlohmann::json& args)>;
using WorkerPart = std::function<CommandResult()>;
// What an async command's front part leaves: the part that waits, for a worker, or the answer itself when the
// front part already has it (it then reaches the page without waiting for a worker). An empty WorkerPart
// answers null.
using FrontPart = std::variant<WorkerPart, CommandResult>;
using AsyncCommand = std::function<FrontPart(const nlohmann::json& args)>;
// Runs a task on some worker thread.
using Spawn = std::function<void(std::function<void()>)>;
// Delivers a command's answer; callable from any thread.
using Answer = std::function<void(CommandResult)>;

// An async command that does all its work on the worker.
AsyncCommand on_worker(std::function<CommandResult(const nlohmann::json& args)> body);

class CommandRegistry {
 public:
  struct Entry {
    SyncCommand sync;    // set for a synchronous command
    AsyncCommand start;  // set for an asynchronous one
  };
  void add_sync(std::string name, SyncCommand body);
  void add_async(std::string name, AsyncCommand start);
  // Exact name, letter case included.
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

std::string unknown_command_text(std::string_view name);

// Runs one call, on the main thread. A synchronous command answers before this returns; an asynchronous one
// runs its front part here and its worker part through `spawn`. A fault (an exception) here, in a synchronous
// body or a front part, ends the process through runtime::main_thread_fault; a worker part that throws is a
// worker fault and answers "command <name> panicked".
void run_command(const CommandRegistry& registry, std::string_view name, const nlohmann::json& args,
                 const Spawn& spawn, Answer answer);

}  // namespace pelko::shell
