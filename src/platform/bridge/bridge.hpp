// The native side of the page bridge: answers each message of the page, exactly once. The shell hands it the
// message as text and carries the answer back; everything between is here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/bridge/call.hpp"
#include "platform/bridge/call_table.hpp"
#include "platform/bridge/grants.hpp"
#include "platform/bridge/operations.hpp"

namespace pelko::bridge {

inline constexpr std::string_view not_our_page_text = "bridge call refused: not the application page";

// The window whose page posted a message.
struct Caller {
  std::string_view window;                // its label
  std::optional<std::string_view> page;   // the address its web view shows; none when it shows none
  WindowOperations& operations;           // what an operation does to it
};

// What the bridge answers from; the shell owns all of it.
struct Endpoint {
  const CallTable& calls;
  std::span<const Grant> grants;
  const runtime::Spawn& spawn;  // where asynchronous commands wait
};

// Main thread. Refuses a caller that is not our own page and a message that is no call; runs a command
// (run_command); runs an operation only when the window holds a grant for it. Only an asynchronous command's
// worker part answers after this returns.
void handle_message(const Endpoint& endpoint, const Caller& caller, std::optional<std::string_view> message,
                    Answer answer);

}  // namespace pelko::bridge
