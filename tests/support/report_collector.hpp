// Runs tests/fixtures/report_collector.py for the length of a test and reads what it stored.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/reporting/client.hpp"
#include "support/temp_dir.hpp"

namespace pelko::test {

struct ReceivedEnvelope {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exactly as it came

  // The first header of that name (any case); empty when absent.
  std::string header(std::string_view name) const;
  // The three lines of the body, parsed: envelope header, item header, event.
  nlohmann::json envelope_header() const;
  nlohmann::json item_header() const;
  nlohmann::json event() const;
  std::string event_bytes() const;  // the third line as sent
};

class ReportCollector {
 public:
  ReportCollector();   // starts the collector and waits for its port
  ~ReportCollector();  // stops it
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  int port() const { return port_; }
  // http://KEY@127.0.0.1:PORT/PROJECT
  std::string dsn(std::string_view key = "publickey", std::string_view project = "42") const;

  void answer_ok();
  void answer_slowly(double seconds);
  void answer_429(std::string retry_after);
  void never_answer();

  std::vector<ReceivedEnvelope> envelopes() const;
  // Waits until at least `count` envelopes arrived or `limit` passed; gives what is there.
  std::vector<ReceivedEnvelope> wait_for(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void control(const nlohmann::json& value);
  void stop();
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Client options that send to `collector` as the launcher would: its release and environment, plain HTTP to
// loopback through the test seam, room for every report of a test, a short shutdown.
inline reporting::Options reporting_options(const ReportCollector& collector) {
  reporting::Options o;
  o.dsn = collector.dsn();
  o.release = "pelko-launcher@1.1.2";
  o.environment = "Production";
  o.allow_loopback_http = true;
  o.queue_capacity = 1000;
  o.shutdown_timeout = std::chrono::milliseconds(200);
  return o;
}

// The process's reporting client sends to a collector of its own while this lives.
class CollectedReports {
 public:
  struct Sent {
    std::string message;
    std::string code;  // the fingerprint's one entry
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  CollectedReports() { reporting::start(reporting_options(collector_)); }
  ~CollectedReports() { reporting::stop(); }
  CollectedReports(const CollectedReports&) = delete;
  CollectedReports& operator=(const CollectedReports&) = delete;

  // Everything captured so far, once it has arrived, in order.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    if (const auto client = reporting::current()) client->flush(std::chrono::seconds(10));
    for (const auto& envelope : collector_.envelopes()) {
      const auto event = envelope.event();
      const auto& fingerprint = event.value("fingerprint", nlohmann::json::array());
      out.push_back({event.value("message", ""), fingerprint.empty() ? "" : fingerprint[0].get<std::string>()});
    }
    return out;
  }

 private:
  ReportCollector collector_;
};

}  // namespace pelko::test
