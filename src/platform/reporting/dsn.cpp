#include "platform/reporting/dsn.hpp"

namespace pelko::reporting {
namespace {

bool is_loopback_host(std::string_view host_port) {
  constexpr std::string_view loopback = "127.0.0.1";
  if (!host_port.starts_with(loopback)) return false;
  const std::string_view rest = host_port.substr(loopback.size());
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() == 1) return false;
  return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<Dsn> parse_dsn(std::string_view text, bool allow_loopback_http) {
  Dsn dsn;
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (allow_loopback_http && text.starts_with("http://")) {
    rest = text.substr(7);
    dsn.https = false;
  } else {
    return fail_msg("error-reporting address must use https");
  }
  if (rest.find_first_of("?# ") != std::string_view::npos) return fail_msg("malformed error-reporting address");

  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || slash == std::string_view::npos) {
    return fail_msg("malformed error-reporting address");
  }
  const std::string_view key = authority.substr(0, authority.find_first_of(":@"));
  const std::string_view host = authority.substr(at + 1);
  const std::string_view path = rest.substr(slash);  // "/PATH.../PROJECT"
  const std::size_t last = path.rfind('/');
  const std::string_view prefix = path.substr(0, last);
  const std::string_view project = path.substr(last + 1);
  if (key.empty() || host.empty() || project.empty()) return fail_msg("malformed error-reporting address");
  if (!dsn.https && !is_loopback_host(host)) return fail_msg("error-reporting address must use https");

  dsn.public_key = std::string(key);
  dsn.envelope_url = std::string(dsn.https ? "https://" : "http://") + std::string(host) + std::string(prefix) +
                     "/api/" + std::string(project) + "/envelope/";
  return dsn;
}

}  // namespace pelko::reporting
