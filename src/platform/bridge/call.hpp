// A call of the page: who may make one, how its message reads, and what answers it. The page posts one JSON
// text per call: {"cmd": name, "args": …} invokes a command of the launcher, {"op": name, "args": …} one of
// the shell's own operations.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::bridge {

// Our own page's origin: the shell serves the page there, and the bridge answers no other page.
inline constexpr std::string_view page_origin = "pelko://localhost";

// The caller check: `uri` is a page of our own origin.
bool is_local_page(std::string_view uri);

enum class CallKind { command, operation };

struct Call {
  CallKind kind = CallKind::command;
  std::string name;
  nlohmann::json args;  // as the page sent them; an empty object when it sent none
};

inline constexpr std::string_view malformed_call_text = "malformed bridge call";

// How deeply arrays and objects may nest in a message, the message's own object counting as one level. Our
// page nests two deep (a call holding its arguments); copying, comparing or writing JSON recurses once per
// level, so a far deeper message would end the process on its stack.
inline constexpr std::size_t max_call_depth = 64;

// Reads a posted message (none: the page posted something other than text). A message that is no JSON
// object, nests deeper than max_call_depth, or names neither a command nor an operation as text, is no call.
std::optional<Call> parse_call(std::optional<std::string_view> message);

// A call answers with JSON or with the failure text itself.
// Ordered: the page sees object keys in the order the body wrote them.
using CallResult = std::expected<nlohmann::ordered_json, std::string>;
// Delivers a call's answer; callable from any thread.
using Answer = std::function<void(CallResult)>;

}  // namespace pelko::bridge
