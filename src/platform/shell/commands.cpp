#include "platform/shell/commands.hpp"

#include <utility>

namespace pelko::shell {
namespace {

std::string panicked_text(std::string_view name) { return "command " + std::string(name) + " panicked"; }

template <class F>
CommandResult guarded(std::string_view name, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return std::unexpected(panicked_text(name));
  }
}

}  // namespace

AsyncCommand on_worker(std::function<CommandResult(const nlohmann::json& args)> body) {
  return [body = std::move(body)](const nlohmann::json& args) -> WorkerPart {
    return [body, args] { return body(args); };
  };
}

void CommandRegistry::add_sync(std::string name, SyncCommand body) {
  entries_.insert_or_assign(std::move(name), Entry{std::move(body), {}});
}

void CommandRegistry::add_async(std::string name, AsyncCommand start) {
  entries_.insert_or_assign(std::move(name), Entry{{}, std::move(start)});
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

void run_command(const CommandRegistry& registry, std::string_view name, const nlohmann::json& args,
                 const Spawn& spawn, Answer answer) {
  const auto* entry = registry.find(name);
  if (entry == nullptr) return answer(std::unexpected(unknown_command_text(name)));
  if (entry->sync) return answer(guarded(name, [&] { return entry->sync(args); }));

  WorkerPart part;
  try {
    part = entry->start(args);
  } catch (...) {
    return answer(std::unexpected(panicked_text(name)));
  }
  if (!part) return answer(nlohmann::ordered_json(nullptr));
  spawn([name = std::string(name), part = std::move(part), answer = std::move(answer)] {
    answer(guarded(name, part));
  });
}

}  // namespace pelko::shell
