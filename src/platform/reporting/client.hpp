// The native error-reporting client. Reports are built on the capturing thread, queued (bounded) and posted by
// one sender thread, so capturing never waits on the network. The client writes nothing to the terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reporting/envelope.hpp"

namespace pelko::reporting {

struct Options {
  std::string dsn;  // https://KEY@HOST[/PATH]/PROJECT; empty (or malformed): the client does not run
  std::string release;
  std::string environment;
  double sample_rate = 1.0;                          // share of events sent
  std::chrono::milliseconds shutdown_timeout{2000};  // how long destruction waits for queued reports
  std::size_t queue_capacity = 30;                   // reports captured beyond it are dropped
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  // Tests only: accept an http://127.0.0.1 address. https is always verified.
  bool allow_loopback_http = false;
};

class Client {
 public:
  explicit Client(Options options);
  // Waits up to the shutdown time-out for queued reports, then abandons the rest.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool running() const;

  // Scope changes: they apply to every report captured afterwards, from any thread.
  void set_user_id(std::string id);
  void set_tag(std::string key, std::string value);

  // `fingerprint` belongs to this one report only.
  void capture_message(std::string_view text, Level level, std::vector<std::string> fingerprint = {});
  // A fault of the process, sent as a fatal, unhandled crash.
  void capture_fault(std::string_view description);

  // Waits until every queued report has been handed to the service, at most `limit`; true when done.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's one client. `start` replaces the previous client (which then shuts down);
// `current` is empty before the first start and after `stop`.
void start(Options options);
void stop();
std::shared_ptr<Client> current();

}  // namespace pelko::reporting
