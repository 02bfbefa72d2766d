#include "platform/reporting/envelope.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include "base/uuid.hpp"

namespace pelko::reporting {
namespace {

using json = nlohmann::ordered_json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json contexts_of(const SystemInfo& system) {
  return json{{"os", {{"type", "os"}, {"name", system.os_name}, {"version", system.os_version},
                      {"kernel_version", system.kernel_version}}},
              {"device", {{"type", "device"}, {"arch", system.arch}}}};
}

json event_json(const Event& e) {
  json out{{"event_id", e.event_id},
           {"timestamp", e.timestamp},
           {"platform", "native"},
           {"level", e.level == Level::fatal ? "fatal" : "error"},
           {"message", e.message}};
  if (!e.fingerprint.empty()) out["fingerprint"] = e.fingerprint;
  out["release"] = e.release;
  out["environment"] = e.environment;
  if (e.scope.user_id) out["user"] = json{{"id", *e.scope.user_id}};
  if (!e.scope.tags.empty()) {
    json tags = json::object();
    for (const auto& [key, value] : e.scope.tags) tags[key] = value;
    out["tags"] = std::move(tags);
  }
  out["contexts"] = contexts_of(e.system);
  if (e.fault) {
    out["exception"] = json{{"values", json::array({json{{"type", "panic"},
                                                          {"value", e.message},
                                                          {"mechanism", {{"type", "panic"}, {"handled", false}}}}})}};
  }
  out["sdk"] = json{{"name", "pelko.native"}, {"version", "1.0.0"}};
  return out;
}

}  // namespace

void Scope::set_tag(std::string key, std::string value) {
  for (auto& tag : tags) {
    if (tag.first == key) {
      tag.second = std::move(value);
      return;
    }
  }
  tags.emplace_back(std::move(key), std::move(value));
}

SystemInfo read_system_info() {
  utsname u{};
  if (::uname(&u) != 0) return SystemInfo{"Linux", "", "", ""};
  return SystemInfo{"Linux", u.release, u.version, u.machine};
}

std::string new_event_id() { return base::to_string(base::uuid_v4(), false); }

std::string utc_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string build_envelope(const Event& event) {
  const std::string payload = dump(event_json(event));
  const json header{{"event_id", event.event_id}, {"sent_at", event.timestamp}};
  const json item{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

}  // namespace pelko::reporting
