// Work on bytes already on disk, and the waits between attempts: the per-object context and its progress
// rule, the hashing pass, the completeness check, the final rename and the cancellable pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/sha256.hpp"
#include "error/error.hpp"
#include "manifest/manifest.hpp"
#include "platform/runtime/cancellation.hpp"
#include "updater/install_dir.hpp"
#include "updater/progress.hpp"

namespace pelko::updater {

inline constexpr std::size_t rehash_buffer_size = 1048576;
// A "verifying" event follows once more than this many bytes were hashed since the previous one.
inline constexpr std::uint64_t verify_event_stride = 33554431;
inline constexpr std::chrono::milliseconds default_retry_pause{2000};

// What the run hands to the steps of one object; they only read it.
struct DownloadContext {
  std::function<void(const DownloadProgress&)> progress;
  runtime::CancellationToken token;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_done = 0;  // plan bytes finished or skipped before this object
  std::chrono::milliseconds retry_pause = default_retry_pause;

  // Hands the sink the event for `counted` bytes of `file` done so far.
  void report(Phase phase, const manifest::ManifestFile& file, std::uint64_t counted) const;
};

struct RehashResult {
  base::Sha256 state;  // ready to be continued
  std::uint64_t hashed = 0;
};

// Hashes the whole file; `on_read` gets the running count after every non-empty read. Checks the token
// before every read. Open and read failures come back unchanged.
Result<RehashResult> rehash_partial(const InstallDir& dir, const std::filesystem::path& path,
                                    const runtime::CancellationToken& token,
                                    const std::function<void(std::uint64_t)>& on_read);

// The event rule both callers of the hashing pass use: an event every 32 MiB and at the target length.
std::function<void(std::uint64_t)> verifying_events(const DownloadContext& ctx, const manifest::ManifestFile& file,
                                                    std::uint64_t target);

// True when `path` holds exactly the object (length, then SHA-256). Every failure to look reads as false;
// the only error is cancellation.
Result<bool> dest_is_complete(const InstallDir& dir, const std::filesystem::path& path,
                              const manifest::ManifestFile& file, const DownloadContext& ctx);

// Renames the verified partial file onto its destination, replacing it.
Result<void> finalize_download(const InstallDir& dir, const std::filesystem::path& partial,
                               const std::filesystem::path& dest);

// Waits the pause, or fails with cancellation as soon as the token fires.
Result<void> retry_pause(const runtime::CancellationToken& token,
                         std::chrono::milliseconds pause = default_retry_pause);

}  // namespace pelko::updater
