#include "updater/complete.hpp"

#include <memory>
#include <vector>

#include "base/utf8.hpp"

namespace pelko::updater {

void DownloadContext::report(Phase phase, const manifest::ManifestFile& file, std::uint64_t counted) const {
  if (!progress) return;
  const std::uint64_t done = bytes_done + counted;
  progress(DownloadProgress{phase, progress_percent(done, bytes_total), file.path.str(), done, bytes_total});
}

Result<RehashResult> rehash_partial(const InstallDir& dir, const std::filesystem::path& path,
                                    const runtime::CancellationToken& token,
                                    const std::function<void(std::uint64_t)>& on_read) {
  auto in = dir.open_file(path, base::OpenMode::read);
  if (!in) return fail(std::move(in.error()));
  const auto buffer = std::make_unique_for_overwrite<char[]>(rehash_buffer_size);
  RehashResult result;
  while (true) {
    if (token.is_cancelled()) return fail(Error::cancelled());
    auto n = in->read({buffer.get(), rehash_buffer_size});
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return result;
    result.state.update({buffer.get(), *n});
    result.hashed += *n;
    if (on_read) on_read(result.hashed);
  }
}

std::function<void(std::uint64_t)> verifying_events(const DownloadContext& ctx, const manifest::ManifestFile& file,
                                                    std::uint64_t target) {
  return [&ctx, &file, target, last = std::uint64_t{0}](std::uint64_t hashed) mutable {
    if (hashed - last > verify_event_stride || hashed >= target) {
      last = hashed;
      ctx.report(Phase::verifying, file, hashed);
    }
  };
}

Result<bool> dest_is_complete(const InstallDir& dir, const std::filesystem::path& path,
                              const manifest::ManifestFile& file, const DownloadContext& ctx) {
  const auto st = dir.lstat(path);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != file.size_bytes) return false;
  auto pass = rehash_partial(dir, path, ctx.token, verifying_events(ctx, file, file.size_bytes));
  if (!pass) {
    if (pass.error().is_cancelled()) return fail(std::move(pass.error()));
    return false;
  }
  return pass->state.finish_hex() == file.sha256;
}

Result<void> finalize_download(const InstallDir& dir, const std::filesystem::path& partial,
                               const std::filesystem::path& dest) {
  return with_context(dir.rename(partial, dest), "rename download to " + base::display_path(dest));
}

Result<void> retry_pause(const runtime::CancellationToken& token, std::chrono::milliseconds pause) {
  if (!token.sleep_for(pause)) return fail(Error::cancelled());
  return {};
}

}  // namespace pelko::updater
