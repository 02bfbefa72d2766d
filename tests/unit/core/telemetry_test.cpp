#include "core/telemetry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/reporting/client.hpp"
#include "support/report_collector.hpp"

namespace pelko::core {
namespace {

using namespace std::chrono_literals;

struct Row {
  std::string text;
  std::string code;  // "" when the deciding rule has none
  bool sent;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // 1-3: launcher self-update, before everything else.
      {"launcher self-update not installed: LAUNCHER_NOT_INSTALLED: kind=unknown [net: timeout] SHA256 mismatch",
       "launcher-selfupdate-not-installed", true},
      {"launcher self-update apply failed: replace: Is a directory (os error 21)", "launcher-selfupdate-apply-failed",
       true},
      {"launcher self-update apply: timed out", "launcher-selfupdate-apply-failed", true},
      {"launcher self-update check failed after 3 attempts: operation timed out",
       "launcher-selfupdate-check-offline", false},
      {"launcher self-update check failed after 3 attempts: signature mismatch", "launcher-selfupdate-check-failed",
       true},
      // Upper-case "Connection reset" is no offline needle; "os error 104" neither.
      {"launcher self-update check failed after 3 attempts: Connection reset by peer (os error 104)",
       "launcher-selfupdate-check-failed", true},
      // 4-5
      {"manifest fetch: [net: timeout]: operation timed out", "manifest-fetch-timeout", true},
      {"Failed to parse manifest.json: [net: timeout]: operation timed out", "manifest-fetch-timeout", true},
      {"manifest fetch: upstream server error 503", "http-server-error", true},
      {"download a.pak: [net: timeout]: SHA256 mismatch for a.pak", "request-timeout", true},
      {"[net: timeout]", "request-timeout", true},
      // 6
      {"download a.pak: [net: connection-reset]: Connection reset by peer (os error 104)", "connection-reset", true},
      {"download a.pak: connection closed before message completed", "connection-reset", true},
      {"download a.pak: end of file before message length reached", "connection-reset", true},
      {"download a.pak: Connection reset by peer (os error 104)", "other", true},
      {"download a.pak: Connection closed before message completed", "other", true},
      // 7-9
      {"download a.pak: [net: tls-decrypt]: bad record mac", "tls-proxy-interference", true},
      {"download stream for a.pak: unexpected end", "download-stream-error", true},
      {"SHA256 mismatch for Pelko/a.pak: expected 00, got 11", "sha256-mismatch", true},
      {"UNSAFE_INSTALL_LINK: install tree contains a filesystem link: SHA256 mismatch", "sha256-mismatch", true},
      // 10
      {"UNSAFE_INSTALL_LINK: install tree contains a filesystem link", "", false},
      {"UNSAFE_INSTALL_LINK: install tree contains a filesystem link: manifest body exceeds", "", false},
      // 11
      {"manifest body exceeds 16777216 bytes", "manifest-invalid", true},
      {"manifest contains too many files", "manifest-invalid", true},
      {"manifest contains an invalid SHA256 digest", "manifest-invalid", true},
      {"invalid SHA256 digest at line 3", "manifest-invalid", true},
      {"manifest total size overflow", "manifest-invalid", true},
      {"manifest download size overflow", "manifest-invalid", true},
      // 12, with Linux's EACCES as well
      {"rename download to Pelko/a.pak: Access is denied. (os error 5)", "rename-destination-permission", true},
      {"rename download to Pelko/a.pak: in use (os error 32)", "rename-destination-permission", true},
      {"rename download to Pelko/a.pak: Permission denied (os error 13)", "rename-destination-permission", true},
      {"rename download to Pelko/a.pak: Directory not empty (os error 39)", "other", true},
      // 13-14; the needle also holds inside a longer number
      {"create file Pelko/a.pak: Access is denied. (os error 5)", "create-file-permission", true},
      {"create file Pelko/a.pak: (os error 50)", "create-file-permission", true},
      {"create file Pelko/a.pak: (os error 51)", "create-file-permission", true},
      {"create file Pelko/a.pak: Permission denied (os error 13)", "create-file-permission", true},
      {"create file Pelko/a.pak: busy (os error 26)", "create-file-busy", true},
      {"create file Pelko/a.pak: Is a directory (os error 21)", "other", true},
      {"open Pelko/a.pak: Permission denied (os error 13)", "other", true},
      // 15-18
      {"create dir: The specified path is invalid. (os error 161)", "bad-pathname", true},
      {"error sending request for url (https://x/): (os error -2146762495)", "tls-cert-expired", true},
      {"error sending request for url (https://x/): tls handshake failed: certificate is not within its validity "
       "period",
       "tls-cert-expired", true},
      {"[net: connect]: error during handshake", "tls-handshake-failed", true},
      {"[net: connect]: error sending request for url (https://x/): tls handshake failed: bad cert",
       "tls-handshake-failed", true},
      {"received fatal alert during handshake", "tls-handshake-failed", true},
      {"[net: connect]: error sending request for url (https://x/): Connection refused (os error 111)",
       "request-send-error", true},
      {"error sending request for url (https://x/)", "request-send-error", true},
      // Rule 18 precedes the full-disk rule.
      {"error sending request: No space left on device (os error 28)", "request-send-error", true},
      // 19, with Linux's ENOSPC as well
      {"not enough space on disk: need 5 GB", "", false},
      {"write Pelko/a.pak: There is not enough space on the disk. (os error 112)", "", false},
      {"write Pelko/a.pak: No space left on device (os error 28)", "", false},
      {"GAME_RUNNING: No space left on device (os error 28)", "", false},
      // 20-21
      {"GAME_RUNNING: the game is running", "game-running", false},
      {"PLATFORM_BUILD_UNAVAILABLE", "", false},
      {"manifest fetch: PLATFORM_BUILD_UNAVAILABLE", "", false},
      // 22-23
      {"Game executable not found: /home/u/.local/share/Pelko/Pelko/Binaries/Linux/PelkoClient-Linux-Shipping",
       "game-exe-missing", true},
      {"Failed to launch /x/PelkoClient-Linux-Shipping: Exec format error (os error 8)", "game-spawn-failed", true},
      {"Failed to launch Game executable not found", "game-exe-missing", true},
      // 24-26
      {"HTTP error for https://x/a: HTTP status client error (404 Not Found) for url (https://x/a)",
       "http-client-error", true},
      {"HTTP status server error (502 Bad Gateway) for url (https://x/a)", "http-server-error", true},
      {"manifest fetch: upstream server error: 500", "http-server-error", true},
      {"Cannot determine XDG data directory", "other", true},
      {"Failed to save launcher settings: Is a directory (os error 21)", "other", true},
      {"", "other", true},
      {"not \xFF valid \xC3 UTF-8", "other", true},
      // Case matters everywhere.
      {"sha256 mismatch", "other", true},
      {"game executable not found", "other", true},
  };
  return table;
}

// Every offline needle turns the check failure into the unsent offline code.
const std::vector<std::string> offline_needles = {
    "timed out", "os error 110", "os error 10060", "os error 10054", "connection reset", "connection closed",
    "end of file before message length reached", "Network error: Http error: io: unexpected end of file",
    "error sending request", "os error 10061", "os error 111", "Connection refused", "dns error",
    "failed to lookup", "during handshake", "handshake failed", "could not be decrypted",
    "os error -2146893008", "is not within its validity period", "invalid peer certificate: UnknownIssuer"};

std::vector<Row> all_rows() {
  std::vector<Row> out = rows();
  for (const auto& needle : offline_needles) {
    out.push_back({"launcher self-update check failed after 3 attempts: x " + needle + " y",
                   "launcher-selfupdate-check-offline", false});
  }
  return out;
}

TEST(Telemetry, ClassifiesEveryRowAndHandsTheTextBackUnchanged) {
  reporting::stop();
  for (const auto& row : all_rows()) {
    SCOPED_TRACE(row.text);
    const auto c = classify_error(row.text);
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.sent, row.sent);
    EXPECT_EQ(report_err(row.text), row.text);
  }
}

// The tag whose words `text` begins with.
std::optional<NetTag> tag_at(std::string_view text) {
  for (const NetTag tag : {NetTag::timeout, NetTag::connection_reset, NetTag::tls_decrypt, NetTag::connect}) {
    if (text.starts_with(net_tag_text(tag))) return tag;
  }
  return std::nullopt;
}

// The row's text as our parts would hand it over: the chain split at ": ", each part that is a tag's whole
// words put on as that tag, and the self-update step its first words name.
FailureFacts with_kinds(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    // The ": " inside a tag's words, where a part begins with them, does not end the part.
    const auto tag = tag_at(std::string_view(text).substr(from));
    const std::size_t at = text.find(": ", tag ? from + net_tag_text(*tag).size() : from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  const auto whole_tag = [](const std::string& part) {
    const auto tag = tag_at(part);
    return tag && net_tag_text(*tag).size() == part.size() ? tag : std::nullopt;
  };
  Error chain = Error::msg(parts.back());
  for (auto part = parts.rbegin() + 1; part != parts.rend(); ++part) {
    const auto tag = whole_tag(*part);
    chain = tag ? std::move(chain).tagged(*tag) : std::move(chain).context(*part);
  }
  FailureFacts failure = FailureFacts::of(chain);
  // No chain of ours ends in a tag; a text that does still has its tag.
  if (!failure.net) failure.net = whole_tag(parts.back());
  for (const auto& [words, step] : {std::pair{"launcher self-update not installed", SelfUpdateStep::not_installed},
                                    std::pair{"launcher self-update apply", SelfUpdateStep::apply},
                                    std::pair{"launcher self-update check", SelfUpdateStep::check}}) {
    if (text.starts_with(words)) failure.self_update = step;
  }
  return failure;
}

// Where the kinds are what the words say, the kinds give every row the code its text gives.
TEST(Telemetry, KindsAgreeWithTheWordsOfEveryRow) {
  for (const auto& row : all_rows()) {
    SCOPED_TRACE(row.text);
    const FailureFacts failure = with_kinds(row.text);
    ASSERT_EQ(failure.text, row.text);
    const auto c = classify_error(failure);
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.sent, row.sent);
  }
}

// Kinds decide their rules: a tag or a step the words only spell counts for nothing, and a kind counts
// whatever the words say. Each row also shows what the same text read alone gives.
TEST(Telemetry, KnownKindsDecideTheirRules) {
  const auto chain = [](NetTag tag, std::string cause, std::string context) {
    return FailureFacts::of(Error::msg(std::move(cause)).tagged(tag).context(std::move(context)));
  };
  const auto plain = [](std::string text) { return FailureFacts::of(Error::msg(std::move(text))); };
  const auto step = [](SelfUpdateStep s, std::string text) { return FailureFacts{std::move(text), s, std::nullopt}; };
  struct KindRow {
    FailureFacts failure;
    std::string code;
    bool sent;
    std::string text_code;  // the text alone
  };
  const KindRow kind_rows[] = {
      // Tags put on by the engine, each against words that would decide otherwise.
      {chain(NetTag::timeout, "operation timed out", "manifest fetch"), "manifest-fetch-timeout", true,
       "manifest-fetch-timeout"},
      {chain(NetTag::timeout, "operation timed out", "download stream for /g/SHA256 mismatch/a"), "request-timeout",
       true, "request-timeout"},
      {chain(NetTag::connection_reset, "Connection reset by peer (os error 104)", "GET https://h/a"),
       "connection-reset", true, "connection-reset"},
      {chain(NetTag::tls_decrypt, "bad record mac", "download stream for /g/a"), "tls-proxy-interference", true,
       "tls-proxy-interference"},
      {chain(NetTag::connect, "Connection refused (os error 111)", "HTTP status client error /[net: timeout]"),
       "request-send-error", true, "request-timeout"},
      // Words of tags that no tag stands behind.
      {plain("create file /home/[net: timeout]/Pelko/a.pak: Is a directory (os error 21)"), "other", true,
       "request-timeout"},
      {plain("create file /home/[net: connection-reset]/a: Permission denied (os error 13)"),
       "create-file-permission", true, "connection-reset"},
      {plain("write /home/[net: tls-decrypt]/a: No space left on device (os error 28)"), "", false,
       "tls-proxy-interference"},
      {plain("Failed to launch /home/[net: connect]/Pelko.sh: Exec format error (os error 8)"), "game-spawn-failed",
       true, "request-send-error"},
      // Foreign words stay words.
      {plain("download a.pak: connection closed before message completed"), "connection-reset", true,
       "connection-reset"},
      {plain("error sending request for url (https://h/)"), "request-send-error", true, "request-send-error"},
      // Self-update steps: only the commands' own texts have one.
      {plain("SHA256 mismatch for launcher self-update apply/a: expected 00 got 11"), "sha256-mismatch", true,
       "launcher-selfupdate-apply-failed"},
      {step(SelfUpdateStep::check,
            "launcher self-update check failed after 3 attempts: replace "
            "/home/launcher self-update not installed/Pelko.AppImage: Is a directory (os error 21)"),
       "launcher-selfupdate-check-failed", true, "launcher-selfupdate-not-installed"},
      {step(SelfUpdateStep::check, "launcher self-update check failed after 3 attempts: operation timed out"),
       "launcher-selfupdate-check-offline", false, "launcher-selfupdate-check-offline"},
      {step(SelfUpdateStep::apply, "launcher self-update apply failed: /launcher self-update check: timed out"),
       "launcher-selfupdate-apply-failed", true, "launcher-selfupdate-apply-failed"},
      {step(SelfUpdateStep::not_installed,
            "launcher self-update not installed: LAUNCHER_NOT_INSTALLED: kind=other; "
            "locator diagnostics: platform=non-windows"),
       "launcher-selfupdate-not-installed", true, "launcher-selfupdate-not-installed"},
  };
  reporting::stop();
  for (const auto& row : kind_rows) {
    SCOPED_TRACE(row.failure.text);
    const auto c = classify_error(row.failure);
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.sent, row.sent);
    EXPECT_EQ(classify_error(std::string_view(row.failure.text)).code, row.text_code);
    EXPECT_EQ(report_err(row.failure), row.failure.text);
  }
}

TEST(Telemetry, EveryCodeIsReached) {
  const std::set<std::string> all_codes = {
      "launcher-selfupdate-not-installed", "launcher-selfupdate-apply-failed", "launcher-selfupdate-check-offline",
      "launcher-selfupdate-check-failed", "manifest-fetch-timeout", "request-timeout", "connection-reset",
      "tls-proxy-interference", "download-stream-error", "sha256-mismatch", "manifest-invalid",
      "rename-destination-permission", "create-file-permission", "create-file-busy", "bad-pathname",
      "tls-cert-expired", "tls-handshake-failed", "request-send-error", "game-running", "game-exe-missing",
      "game-spawn-failed", "http-client-error", "http-server-error", "other"};
  ASSERT_EQ(all_codes.size(), 24u);
  std::set<std::string> reached;
  for (const auto& row : all_rows()) {
    if (!row.code.empty()) reached.insert(row.code);
  }
  EXPECT_EQ(reached, all_codes);
}

TEST(Telemetry, SentKindsArriveFingerprintedAndUnsentKindsNever) {
  test::ReportCollector collector;
  reporting::start(test::reporting_options(collector));
  set_reporting_user("0f8fad5b-d9cb-469f-a165-70867728950e");
  tag_sentry_channel(false);

  std::vector<Row> expected;
  for (const auto& row : all_rows()) {
    EXPECT_EQ(report_err(row.text), row.text);
    if (row.sent) expected.push_back(row);
  }
  tag_sentry_channel(true);
  EXPECT_EQ(report_err("after the switch"), "after the switch");
  ASSERT_TRUE(reporting::current()->flush(20s));
  reporting::stop();

  const auto got = collector.envelopes();
  ASSERT_EQ(got.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    const auto event = got[i].event();
    if (expected[i].text.find('\xFF') == std::string::npos) {
      EXPECT_EQ(event["message"], expected[i].text);
    }
    EXPECT_EQ(event["fingerprint"], nlohmann::json::array({expected[i].code}));
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["release"], "pelko-launcher@1.1.2");
    EXPECT_EQ(event["environment"], "Production");
    EXPECT_EQ(event["user"], (nlohmann::json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}));
    EXPECT_EQ(event["tags"], (nlohmann::json{{"experimental", "false"}}));
  }
  const auto last = got.back().event();
  EXPECT_EQ(last["message"], "after the switch");
  EXPECT_EQ(last["fingerprint"], nlohmann::json::array({"other"}));
  EXPECT_EQ(last["tags"], (nlohmann::json{{"experimental", "true"}}));
}

TEST(Telemetry, ScopeChangesAndReportsAreNoOpsWithoutAClient) {
  reporting::stop();
  tag_sentry_channel(true);
  set_reporting_user("someone");
  EXPECT_EQ(report_err("Game executable not found: /x"), "Game executable not found: /x");
  EXPECT_EQ(reporting::current(), nullptr);
}

}  // namespace
}  // namespace pelko::core
