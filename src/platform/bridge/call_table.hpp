// Everything the page calls by name, in one table: the launcher's commands, which the launcher adds, and the
// shell's own operations, which every table holds. Synchronous commands run on the main thread and answer at
// once; asynchronous ones run a short front part on the main thread, in the order the page sent them, and
// their waiting part on a worker.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/bridge/call.hpp"
#include "platform/bridge/operations.hpp"
#include "platform/runtime/worker_pool.hpp"

namespace pelko::bridge {

using SyncCommand = std::function<CallResult(const nlohmann::json& args)>;
using WorkerPart = std::function<CallResult()>;
// What an async command's front part leaves: the part that waits, for a worker, or the answer itself when the
// front part already has it (it then reaches the page without waiting for a worker). An empty WorkerPart
// answers null.
using FrontPart = std::variant<WorkerPart, CallResult>;
using AsyncCommand = std::function<FrontPart(const nlohmann::json& args)>;

// An async command that does all its work on the worker.
AsyncCommand on_worker(std::function<CallResult(const nlohmann::json& args)> body);

class CallTable {
 public:
  // Exactly one is set.
  struct Entry {
    SyncCommand sync;    // a synchronous command
    AsyncCommand start;  // an asynchronous one
    Operation operation = nullptr;  // one of the shell's own operations
  };
  // Holds the shell's operations; the commands are added. A command name is added once: a second command
  // under a name the table holds ends the process (abort), as a broken assertion does.
  CallTable();
  void add_sync(std::string name, SyncCommand body);
  void add_async(std::string name, AsyncCommand start);
  // Exact name, letter case included. Commands and operations have names of their own: a command never
  // answers for an operation of the same name, nor the other way round.
  const Entry* find(std::string_view name, CallKind kind = CallKind::command) const;

 private:
  using Key = std::pair<CallKind, std::string>;
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
    }
  };
  void add(CallKind kind, std::string name, Entry entry);
  std::map<Key, Entry, KeyLess> entries_;
};

std::string unknown_command_text(std::string_view name);

// Runs one command, on the main thread. A synchronous command answers before this returns; an asynchronous one
// runs its front part here and its worker part through `spawn`. A fault (an exception) here, in a synchronous
// body or a front part, ends the process through runtime::main_thread_fault; a worker part that throws is a
// worker fault and answers "command <name> panicked".
void run_command(const CallTable& table, std::string_view name, const nlohmann::json& args,
                 const runtime::Spawn& spawn, Answer answer);

}  // namespace pelko::bridge
