#include "platform/bridge/call_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/runtime/fault.hpp"

namespace pelko::bridge {
namespace {

std::string panicked_text(std::string_view name) { return "command " + std::string(name) + " panicked"; }

// Inside a catch block: what the fault hook records.
std::string fault_description(std::string_view name) {
  return panicked_text(name) + ": " + runtime::current_exception_text();
}

CallResult on_worker_guarded(std::string_view name, const WorkerPart& part) {
  try {
    return part();
  } catch (...) {
    runtime::worker_fault(fault_description(name));
    return std::unexpected(panicked_text(name));
  }
}

void dispatch(const CallTable::Entry& entry, std::string_view name, const nlohmann::json& args,
              const runtime::Spawn& spawn, Answer& answer) {
  if (entry.sync) return answer(entry.sync(args));
  auto front = entry.start(args);
  if (auto* result = std::get_if<CallResult>(&front)) return answer(std::move(*result));
  auto part = std::get<WorkerPart>(std::move(front));
  if (!part) return answer(nlohmann::ordered_json(nullptr));
  spawn([name = std::string(name), part = std::move(part), answer = std::move(answer)] {
    answer(on_worker_guarded(name, part));
  });
}

}  // namespace

AsyncCommand on_worker(std::function<CallResult(const nlohmann::json& args)> body) {
  return [body = std::move(body)](const nlohmann::json& args) -> FrontPart {
    return WorkerPart([body, args] { return body(args); });
  };
}

CallTable::CallTable() {
  for (const auto& [name, run] : operations()) add(CallKind::operation, std::string(name), Entry{{}, {}, run});
}

void CallTable::add_sync(std::string name, SyncCommand body) {
  add(CallKind::command, std::move(name), Entry{std::move(body), {}, nullptr});
}

void CallTable::add_async(std::string name, AsyncCommand start) {
  add(CallKind::command, std::move(name), Entry{{}, std::move(start), nullptr});
}

// Two entries under one name are a fault of the code that builds the table (a test build's extra command
// taking a real command's name, say): whichever came second would silently answer for both, so the process
// stops before it runs with a table that is not the one its code describes.
void CallTable::add(CallKind kind, std::string name, Entry entry) {
  const auto [it, added] = entries_.try_emplace(Key{kind, std::move(name)}, std::move(entry));
  if (added) return;
  std::fprintf(stderr, "call table: a second %s named \"%s\"\n", kind == CallKind::command ? "command" : "operation",
               it->first.second.c_str());
  std::fflush(stderr);
  std::abort();
}

const CallTable::Entry* CallTable::find(std::string_view name, CallKind kind) const {
  const auto it = entries_.find(std::pair{kind, name});
  return it == entries_.end() ? nullptr : &it->second;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

void run_command(const CallTable& table, std::string_view name, const nlohmann::json& args,
                 const runtime::Spawn& spawn, Answer answer) {
  const auto* entry = table.find(name);
  if (entry == nullptr) return answer(std::unexpected(unknown_command_text(name)));
  try {
    dispatch(*entry, name, args, spawn, answer);
  } catch (...) {
    runtime::main_thread_fault(fault_description(name));
  }
}

}  // namespace pelko::bridge
