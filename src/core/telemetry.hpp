// Telemetry codes and the one door through which command-path failures reach the error-reporting service.
#pragma once

#include <string>
#include <string_view>

namespace pelko::core {

struct Classification {
  std::string_view code;  // empty when the deciding rule has no code
  bool sent = false;
};

// The first matching rule decides; every test is a case-sensitive substring test.
Classification classify_error(std::string_view text);

// Sends `text` as an error-level message fingerprinted with its code (unless its kind is never sent) and
// hands it back unchanged. Never fails, never waits on the network.
std::string report_err(std::string text);

// Scope of every later report: tag `experimental` = "true"/"false", and the reporting user's id.
void tag_sentry_channel(bool experimental);
void set_reporting_user(std::string install_id);

}  // namespace pelko::core
