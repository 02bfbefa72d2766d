// One report as the service's envelope format: envelope header, item header, event JSON, each on its line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelko::reporting {

enum class Level { error, fatal };

// The process-wide part of every report.
struct Scope {
  std::optional<std::string> user_id;
  std::vector<std::pair<std::string, std::string>> tags;  // in the order first set

  void set_tag(std::string key, std::string value);
};

// Where the report comes from; read once per client.
struct SystemInfo {
  std::string os_name;
  std::string os_version;      // kernel release
  std::string kernel_version;  // kernel build text
  std::string arch;
};
SystemInfo read_system_info();

struct Event {
  std::string event_id;   // 32 lower-case hexadecimal digits
  std::string timestamp;  // RFC 3339, UTC
  Level level = Level::error;
  std::string message;
  std::vector<std::string> fingerprint;  // empty: the service's default grouping
  bool fault = false;                    // a crash of the process rather than a message
  std::string release;
  std::string environment;
  Scope scope;
  SystemInfo system;
};

// A fresh event id and the current time.
std::string new_event_id();
std::string utc_timestamp_now();

// The envelope's bytes. Text that is not valid UTF-8 is carried with U+FFFD in place of the bad bytes.
std::string build_envelope(const Event& event);

}  // namespace pelko::reporting
