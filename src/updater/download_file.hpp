// Brings one object into place: ranged requests into its partial file, hashing while writing, verification,
// then the rename onto the destination; retried under fixed limits, resumable after a cancel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/error.hpp"
#include "manifest/manifest.hpp"
#include "platform/http/client.hpp"
#include "updater/complete.hpp"
#include "updater/install_dir.hpp"

namespace pelko::updater {

inline constexpr std::uint64_t download_window = 33554432;
inline constexpr std::uint32_t max_download_attempts = 100;
inline constexpr std::uint32_t max_request_failures = 8;   // consecutive, without progress, in one attempt
inline constexpr std::uint32_t max_stalled_attempts = 5;   // consecutive attempts that did not grow the file
inline constexpr std::uint32_t max_digest_mismatches = 3;

// The byte count now in place. `dest` is absolute, inside `dir`, already checked and with its parent made.
Result<std::uint64_t> download_file(const http::Client& client, std::string_view url, const InstallDir& dir,
                                    const std::filesystem::path& dest, const manifest::ManifestFile& file,
                                    const DownloadContext& ctx);

// One attempt: resume or restart the partial file, request windows until the object is in, then verify.
Result<std::uint64_t> try_download_stream(const http::Client& client, std::string_view url, const InstallDir& dir,
                                          const std::filesystem::path& dest, const manifest::ManifestFile& file,
                                          const DownloadContext& ctx, const std::filesystem::path& partial,
                                          std::uint64_t window);

}  // namespace pelko::updater
