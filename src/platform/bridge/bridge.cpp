#include "platform/bridge/bridge.hpp"

#include <string>
#include <utility>

namespace pelko::bridge {
namespace {

std::unexpected<std::string> refused(std::string_view text) { return std::unexpected(std::string(text)); }

// The grant is checked first: a window learns nothing of an operation it may not call.
CallResult run_operation(const Endpoint& endpoint, const Caller& caller, const Call& call) {
  if (!is_granted(endpoint.grants, {call.name, caller.window, true, &call.args})) {
    return refused(call.name + " not allowed on window " + std::string(caller.window));
  }
  const auto* entry = endpoint.calls.find(call.name, CallKind::operation);
  if (entry == nullptr) return refused("unknown operation " + call.name);
  return entry->operation(call.args, caller.operations);
}

}  // namespace

void handle_message(const Endpoint& endpoint, const Caller& caller, std::optional<std::string_view> message,
                    Answer answer) {
  if (!caller.page || !is_local_page(*caller.page)) return answer(refused(not_our_page_text));
  const auto call = parse_call(message);
  if (!call) return answer(refused(malformed_call_text));
  switch (call->kind) {
    case CallKind::command:
      return run_command(endpoint.calls, call->name, call->args, endpoint.spawn, std::move(answer));
    case CallKind::operation:
      return answer(run_operation(endpoint, caller, *call));
  }
}

}  // namespace pelko::bridge
