// Telemetry codes and the one door through which command-path failures reach the error-reporting service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::core {

struct Classification {
  std::string_view code;  // empty when the deciding rule has no code
  bool sent = false;
};

// Which of the self-update commands' texts a failure is.
enum class SelfUpdateStep { not_installed, apply, check };

// A failure as our own parts hand it over: its text, and the kinds they know it to be. A known kind decides its
// rules by itself; words in the text that merely spell a kind (a path or an address may hold any words) count
// for nothing there.
struct FailureFacts {
  std::string text;
  std::optional<SelfUpdateStep> self_update;
  std::optional<NetTag> net;

  // An error chain of the engine or the core: its full text and its network tag. It is no self-update text.
  static FailureFacts of(const Error& error);
};

// The first matching rule decides; every test on the text is a case-sensitive substring test.
Classification classify_error(const FailureFacts& failure);
// A text that arrives without its kinds has them read back from the words our own parts write for them.
Classification classify_error(std::string_view text);

// Sends the text as an error-level message fingerprinted with its code (unless its kind is never sent) and
// hands it back unchanged. Never fails, never waits on the network.
std::string report_err(FailureFacts failure);
std::string report_err(const Error& error);
std::string report_err(std::string text);

// Scope of every later report: tag `experimental` = "true"/"false", and the reporting user's id.
void tag_sentry_channel(bool experimental);
void set_reporting_user(std::string install_id);

}  // namespace pelko::core
