// A game download: brings one install folder up to its channel's release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "error/error.hpp"
#include "manifest/manifest.hpp"
#include "platform/runtime/cancellation.hpp"
#include "updater/config.hpp"
#include "updater/plan.hpp"
#include "updater/progress.hpp"

namespace pelko::updater {

// Reads the record, takes `cached` or fetches the manifest, plans, checks destinations and free space,
// brings every object into place with progress through `emit`, then records the version durably.
Result<void> download(const EmitEvent& emit, const std::filesystem::path& install_dir, bool experimental,
                      std::optional<manifest::Manifest> cached, const runtime::CancellationToken& token,
                      const EngineConfig& config = {});

// Every destination and its partial file passes the install-tree link check; the first failure is returned.
Result<void> validate_download_destinations(const std::filesystem::path& install_dir,
                                            std::span<const PlannedFile> files);

// Bytes already on disk that the plan can keep: complete-length destinations and partial files that are
// not longer than their object. Lengths only; nothing is hashed.
std::uint64_t reusable_bytes(const std::filesystem::path& install_dir, std::span<const PlannedFile> files);

// "0 KB", "999 MB", "1.3 GB": decimal units, KB and MB cut down, GB to the nearest tenth.
std::string fmt_bytes(std::uint64_t n);

// Bytes available to unprivileged users on the file system of the nearest existing ancestor of `path`.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace pelko::updater
