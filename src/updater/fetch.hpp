// Fetching a channel's manifest: up to three attempts, retrying only what the retry rule accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "manifest/manifest.hpp"
#include "platform/http/client.hpp"
#include "updater/config.hpp"

namespace pelko::updater {

inline constexpr std::uint64_t manifest_body_limit = 16777216;
inline constexpr int manifest_attempts = 3;

// origin + "/client/linux/manifest.json".
std::string manifest_url(std::string_view origin);

// The validated manifest of the production channel, or of the Experimental one when `experimental`.
// With a token (the download run's), a cancel ends the fetch at once with the cancellation error.
Result<manifest::Manifest> fetch_manifest(bool experimental, const EngineConfig& config = {},
                                          const std::optional<runtime::CancellationToken>& cancel = {});

// Attempt k (k = 2, 3, ...) follows a pause of (k - 1) x base_pause. An attempt that receives less than
// `min_progress` asks for in some window fails as a time-out.
Result<manifest::Manifest> fetch_manifest_retrying(const http::Client& client, std::string_view url, int attempts,
                                                   std::chrono::milliseconds base_pause,
                                                   const std::optional<runtime::CancellationToken>& cancel = {},
                                                   std::optional<http::MinimumProgress> min_progress = {});

// One attempt: request, status, body, reading and validation.
Result<manifest::Manifest> fetch_manifest_from(const http::Client& client, std::string_view url,
                                               const std::optional<runtime::CancellationToken>& cancel = {},
                                               std::optional<http::MinimumProgress> min_progress = {});

// The whole body, refused above 16 MiB before anything past the limit is held.
Result<std::string> read_manifest_body(http::Response& response);

}  // namespace pelko::updater
