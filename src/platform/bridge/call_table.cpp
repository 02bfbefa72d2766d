#include "platform/bridge/call_table.hpp"

#include <utility>

#include "platform/runtime/fault.hpp"

namespace pelko::bridge {
namespace {

std::string panicked_text(std::string_view name) { return "command " + std::string(name) + " panicked"; }

// Inside a catch block: what the fault hook records.
std::string fault_description(std::string_view name) {
  return panicked_text(name) + ": " + runtime::current_exception_text();
}

CommandResult on_worker_guarded(std::string_view name, const WorkerPart& part) {
  try {
    return part();
  } catch (...) {
    runtime::worker_fault(fault_description(name));
    return std::unexpected(panicked_text(name));
  }
}

void dispatch(const CallTable::Entry& entry, std::string_view name, const nlohmann::json& args, const Spawn& spawn,
              Answer& answer) {
  if (entry.sync) return answer(entry.sync(args));
  auto front = entry.start(args);
  if (auto* result = std::get_if<CommandResult>(&front)) return answer(std::move(*result));
  auto part = std::get<WorkerPart>(std::move(front));
  if (!part) return answer(nlohmann::ordered_json(nullptr));
  spawn([name = std::string(name), part = std::move(part), answer = std::move(answer)] {
    answer(on_worker_guarded(name, part));
  });
}

}  // namespace

AsyncCommand on_worker(std::function<CommandResult(const nlohmann::json& args)> body) {
  return [body = std::move(body)](const nlohmann::json& args) -> FrontPart {
    return WorkerPart([body, args] { return body(args); });
  };
}

CallTable::CallTable() {
  for (const auto& [name, run] : operations()) {
    entries_.insert_or_assign(Key{CallKind::operation, std::string(name)}, Entry{{}, {}, run});
  }
}

void CallTable::add_sync(std::string name, SyncCommand body) {
  entries_.insert_or_assign(Key{CallKind::command, std::move(name)}, Entry{std::move(body), {}, nullptr});
}

void CallTable::add_async(std::string name, AsyncCommand start) {
  entries_.insert_or_assign(Key{CallKind::command, std::move(name)}, Entry{{}, std::move(start), nullptr});
}

const CallTable::Entry* CallTable::find(std::string_view name, CallKind kind) const {
  const auto it = entries_.find(std::pair{kind, name});
  return it == entries_.end() ? nullptr : &it->second;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

void run_command(const CallTable& table, std::string_view name, const nlohmann::json& args, const Spawn& spawn,
                 Answer answer) {
  const auto* entry = table.find(name);
  if (entry == nullptr) return answer(std::unexpected(unknown_command_text(name)));
  try {
    dispatch(*entry, name, args, spawn, answer);
  } catch (...) {
    runtime::main_thread_fault(fault_description(name));
  }
}

}  // namespace pelko::bridge
