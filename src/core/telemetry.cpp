#include "core/telemetry.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "platform/reporting/client.hpp"

namespace pelko::core {
namespace {

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [text](std::string_view n) { return has(text, n); });
}

// A self-update check whose failure shows a network fault: the player is offline, nothing to report.
constexpr std::array<std::string_view, 20> offline_needles{
    "timed out", "os error 110", "os error 10060", "os error 10054", "connection reset", "connection closed",
    "end of file before message length reached", "Network error: Http error: io: unexpected end of file",
    "error sending request", "os error 10061", "os error 111", "Connection refused", "dns error",
    "failed to lookup", "during handshake", "handshake failed", "could not be decrypted",
    "os error -2146893008", "is not within its validity period", "invalid peer certificate: UnknownIssuer"};

constexpr Classification sent(std::string_view code) { return {code, true}; }
constexpr Classification kept(std::string_view code) { return {code, false}; }

// The failure as the rules read it: the two kinds our parts hand over as data (the self-update step and the
// network tag), and the text for every other needle. Those are the operating system's and the HTTP client's
// words, and those of our own that are made as text in the first place: a kind for each of them would have to
// ride on the chain from every place that makes one, while an object's path could still spell the foreign
// words beside them.
struct Subject {
  std::string_view text;
  std::optional<SelfUpdateStep> self_update;
  std::optional<NetTag> net;
};

// The self-update commands' texts begin with these words.
std::optional<SelfUpdateStep> self_update_in_words(std::string_view t) {
  if (has(t, "launcher self-update not installed")) return SelfUpdateStep::not_installed;
  if (has(t, "launcher self-update apply")) return SelfUpdateStep::apply;
  if (has(t, "launcher self-update check")) return SelfUpdateStep::check;
  return std::nullopt;
}

// A self-update failure is decided by its step before any other rule: a missing installation and a failed
// apply are always sent; a failed check is kept when its words show that the player is offline.
Classification classify_self_update(SelfUpdateStep step, std::string_view t) {
  switch (step) {
    case SelfUpdateStep::not_installed:
      return sent("launcher-selfupdate-not-installed");
    case SelfUpdateStep::apply:
      return sent("launcher-selfupdate-apply-failed");
    case SelfUpdateStep::check:
      break;
  }
  const bool offline = std::ranges::any_of(offline_needles, [t](std::string_view n) { return has(t, n); });
  return offline ? kept("launcher-selfupdate-check-offline") : sent("launcher-selfupdate-check-failed");
}

// The failures whose kind outranks every step and system error named in the same text: a time-out, a
// connection reset or closed early, a failed TLS decryption, a broken download stream, a digest mismatch,
// the install-link refusal (never sent) and a manifest over its limits. The first that matches decides.
std::optional<Classification> classify_early(const Subject& s) {
  const std::string_view t = s.text;
  if (s.net == NetTag::timeout) {
    return sent(has_any(t, {"Failed to parse manifest.json", "manifest fetch"}) ? "manifest-fetch-timeout"
                                                                                 : "request-timeout");
  }
  if (s.net == NetTag::connection_reset ||
      has_any(t, {"connection closed", "end of file before message length reached"})) {
    return sent("connection-reset");
  }
  if (s.net == NetTag::tls_decrypt) return sent("tls-proxy-interference");
  if (has(t, "download stream for")) return sent("download-stream-error");
  if (has(t, "SHA256 mismatch")) return sent("sha256-mismatch");
  if (has(t, "UNSAFE_INSTALL_LINK")) return kept("");
  if (has_any(t, {"manifest body exceeds", "manifest contains too many files",
                  "manifest contains an invalid SHA256 digest", "invalid SHA256 digest",
                  "manifest total size overflow", "manifest download size overflow"})) {
    return sent("manifest-invalid");
  }
  return std::nullopt;
}

// Everything else, by the step that failed and the system's, TLS's or the server's words: permissions and
// busy files at a rename or create, a bad path name, the certificate and the handshake, sending the request,
// a full disk, the game still running, a build the platform does not have (these three never sent), the
// game missing or failing to start, the HTTP status classes, and "other" for the rest. The first that
// matches decides.
// Linux words a refused access as errno 13 and a full disk as errno 28; each rule that names the other
// system's 5 or 112 takes them too.
Classification classify_late(const Subject& s) {
  const std::string_view t = s.text;
  const bool access_denied = has_any(t, {"os error 5", "os error 13"});
  if (has(t, "rename download to") && (access_denied || has(t, "os error 32"))) {
    return sent("rename-destination-permission");
  }
  if (has(t, "create file") && access_denied) return sent("create-file-permission");
  if (has(t, "create file") && has(t, "os error 26")) return sent("create-file-busy");
  if (has(t, "os error 161")) return sent("bad-pathname");
  if (has_any(t, {"os error -2146762495", "is not within its validity period"})) return sent("tls-cert-expired");
  if (has_any(t, {"during handshake", "handshake failed", "tls handshake"})) return sent("tls-handshake-failed");
  if (s.net == NetTag::connect || has(t, "error sending request")) return sent("request-send-error");
  if (has_any(t, {"not enough space", "os error 112", "os error 28"})) return kept("");
  if (has(t, "GAME_RUNNING")) return kept("game-running");
  if (has(t, "PLATFORM_BUILD_UNAVAILABLE")) return kept("");
  if (has(t, "Game executable not found")) return sent("game-exe-missing");
  if (has(t, "Failed to launch")) return sent("game-spawn-failed");
  if (has(t, "status client error")) return sent("http-client-error");
  if (has_any(t, {"status server error", "upstream server error"})) return sent("http-server-error");
  return sent("other");
}

Classification classify(const Subject& s) {
  if (s.self_update) return classify_self_update(*s.self_update, s.text);
  if (auto early = classify_early(s)) return *early;
  return classify_late(s);
}

std::string deliver(std::string text, Classification c) {
  if (!c.sent) return text;
  if (const auto client = reporting::current()) {
    client->capture_message(text, reporting::Level::error, {std::string(c.code)});
  }
  return text;
}

}  // namespace

FailureFacts FailureFacts::of(const Error& error) { return {error.full_text(), std::nullopt, error.net_tag()}; }

Classification classify_error(const FailureFacts& failure) {
  return classify(Subject{failure.text, failure.self_update, failure.net});
}

Classification classify_error(std::string_view text) {
  // The tags' words are ordered as their rules are, so the first tag the text spells is the one that decides.
  return classify(Subject{text, self_update_in_words(text), net_tag_in_words(text)});
}

std::string report_err(FailureFacts failure) {
  const Classification c = classify_error(failure);
  return deliver(std::move(failure.text), c);
}

std::string report_err(const Error& error) { return report_err(FailureFacts::of(error)); }

std::string report_err(std::string text) {
  const Classification c = classify_error(std::string_view(text));
  return deliver(std::move(text), c);
}

void tag_sentry_channel(bool experimental) {
  if (const auto client = reporting::current()) client->set_tag("experimental", experimental ? "true" : "false");
}

void set_reporting_user(std::string install_id) {
  if (const auto client = reporting::current()) client->set_user_id(std::move(install_id));
}

}  // namespace pelko::core
