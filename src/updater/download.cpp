#include "updater/download.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <memory>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "platform/http/client.hpp"
#include "updater/complete.hpp"
#include "updater/download_file.hpp"
#include "updater/fetch.hpp"
#include "updater/install_dir.hpp"
#include "updater/install_tree.hpp"
#include "updater/version_record.hpp"

namespace pelko::updater {
namespace {

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint64_t> plan_total(std::span<const PlannedFile> files) {
  std::uint64_t total = 0;
  for (const PlannedFile& planned : files) {
    if (__builtin_add_overflow(total, planned.file.size_bytes, &total)) {
      return fail_msg("manifest download size overflow");
    }
  }
  return total;
}

Result<void> check_free_space(const std::filesystem::path& install_dir, std::span<const PlannedFile> files,
                              std::uint64_t total, const EngineConfig& config) {
  const auto available = config.available_space ? config.available_space(install_dir) : available_space(install_dir);
  if (!available) return {};  // a file system that cannot tell is not a reason to refuse
  const std::uint64_t reusable = reusable_bytes(install_dir, files);
  const std::uint64_t needed = reusable > total ? 0 : total - reusable;
  if (*available < needed) {
    return fail_msg("not enough space: need " + fmt_bytes(needed) + ", only " + fmt_bytes(*available) + " free");
  }
  return {};
}

Result<void> check_object_paths(const std::filesystem::path& install_dir, const std::filesystem::path& dest) {
  if (auto ok = ensure_safe_install_path(install_dir, dest); !ok) return ok;
  return ensure_safe_install_path(install_dir, tmp_path(dest));
}

// The objects in plan order, each skipped when already complete or else downloaded.
Result<void> run_downloads(const http::Client& client, const InstallDir& dir, const DownloadPlan& plan,
                           DownloadContext& ctx) {
  for (const PlannedFile& planned : plan.files) {
    if (ctx.token.is_cancelled()) return fail(Error::cancelled());
    const std::filesystem::path dest = planned.file.path.join_under(dir.root());
    auto complete = dest_is_complete(dir, dest, planned.file, ctx);
    if (!complete) return fail(std::move(complete.error()));
    if (*complete) {
      ctx.bytes_done += planned.file.size_bytes;
      continue;
    }
    const std::filesystem::path parent = dest.parent_path();
    if (auto made = dir.create_dirs(parent); !made) {
      if (is_unsafe_install_error(made.error())) return made;
      return fail(std::move(made.error()).context("create directory " + base::display_path(parent)));
    }
    if (auto safe = check_object_paths(dir.root(), dest); !safe) return safe;
    auto placed = download_file(client, planned.url, dir, dest, planned.file, ctx);
    if (!placed) return fail(std::move(placed.error()));
    ctx.bytes_done += *placed;
  }
  return {};
}

}  // namespace

std::string fmt_bytes(std::uint64_t n) {
  if (n <= 999'999) return std::to_string(n / 1'000) + " KB";
  if (n <= 999'999'999) return std::to_string(n / 1'000'000) + " MB";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  return text;
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
  // The install folder may not exist yet: measure the nearest ancestor that does.
  std::filesystem::path probe = path;
  struct stat st{};
  while (::stat(probe.c_str(), &st) != 0) {
    if (!probe.has_relative_path()) {
      probe = path;
      break;
    }
    probe = probe.parent_path();
  }
  struct statvfs fs{};
  if (::statvfs(probe.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_frsize) * fs.f_bavail;
}

std::uint64_t reusable_bytes(const std::filesystem::path& install_dir, std::span<const PlannedFile> files) {
  std::uint64_t reusable = 0;
  for (const PlannedFile& planned : files) {
    const std::uint64_t size = planned.file.size_bytes;
    const std::filesystem::path dest = planned.file.path.join_under(install_dir);
    if (file_length(dest) == size) {
      reusable += size;
    } else if (const std::uint64_t partial = partial_len(tmp_path(dest)); partial > 0 && partial <= size) {
      reusable += partial;
    }
  }
  return reusable;
}

Result<void> validate_download_destinations(const std::filesystem::path& install_dir,
                                            std::span<const PlannedFile> files) {
  for (const PlannedFile& planned : files) {
    if (auto safe = check_object_paths(install_dir, planned.file.path.join_under(install_dir)); !safe) return safe;
  }
  return {};
}

Result<void> download(const EmitEvent& emit, const std::filesystem::path& install_dir, bool experimental,
                      std::optional<manifest::Manifest> cached, const runtime::CancellationToken& token,
                      const EngineConfig& config) {
  const auto local = read_local(install_dir);
  if (!cached) {
    auto fetched = fetch_manifest(experimental, config, token);
    if (!fetched) return fail(std::move(fetched.error()));
    cached = std::move(*fetched);
  }
  auto plan = plan_downloads(local, std::move(*cached),
                             experimental ? config.experimental_origin : config.production_origin);
  if (!plan) return fail(std::move(plan.error()));
  if (auto safe = validate_download_destinations(install_dir, plan->files); !safe) return safe;
  const auto total = plan_total(plan->files);
  if (!total) return fail(std::move(total.error()));
  if (auto space = check_free_space(install_dir, plan->files, *total, config); !space) return space;
  if (auto made = base::create_dir_all_robust(install_dir); !made) {
    return fail(std::move(made.error()).context("create install root"));
  }
  if (auto safe = validate_download_destinations(install_dir, plan->files); !safe) return safe;

  auto client = http::Client::build(http::ClientOptions{
      .connect_timeout = config.download_connect_timeout,
      .read_timeout = config.download_read_timeout,
      .ca_file = config.ca_file,
      .allow_insecure_http = config.allow_insecure_http,
  });
  if (!client) return fail(std::move(client.error()));
  auto dir = InstallDir::open(install_dir);
  if (!dir) return fail(std::move(dir.error()).context("open install root"));

  auto sink = std::make_shared<ProgressSink>(emit);
  DownloadContext ctx{
      .progress = [sink](const DownloadProgress& p) { (*sink)(p); },
      .token = token,
      .bytes_total = *total,
      .bytes_done = 0,
      .retry_pause = config.download_retry_pause,
  };
  if (auto placed = run_downloads(*client, *dir, *plan, ctx); !placed) return placed;

  // Every object placed by this run reaches the disk before the record that vouches for them.
  if (auto synced = dir->sync_filesystem(); !synced) return fail(std::move(synced.error()).context("sync install tree"));
  if (auto written = write_version_file_atomic(*dir, {plan->version, plan->base_version}); !written) return written;
  return sync_install_directory(*dir);
}

}  // namespace pelko::updater
