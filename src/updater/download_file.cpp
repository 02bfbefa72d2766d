#include "updater/download_file.hpp"

#include <optional>
#include <string>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "updater/install_tree.hpp"
#include "updater/net.hpp"

namespace pelko::updater {
namespace {

constexpr int partial_content = 206;
// The run's one sync at its end is what makes objects durable; starting their write-back while they arrive
// lets the disk work during the download, so that sync finds little left to write.
constexpr std::uint64_t writeback_stride = 8 * 1024 * 1024;

// One attempt on one object. The SHA-256 state always covers exactly bytes [0, offset) of the partial file.
class Attempt {
 public:
  Attempt(const http::Client& client, std::string_view url, const InstallDir& dir, const std::filesystem::path& dest,
          const manifest::ManifestFile& file, const DownloadContext& ctx, const std::filesystem::path& partial,
          std::uint64_t window)
      : client_(client), url_(url), dir_(dir), dest_(base::display_path(dest)), file_(file), ctx_(ctx),
        partial_(partial), window_(window) {}

  Result<std::uint64_t> run() {
    if (auto started = start(); !started) return fail(std::move(started.error()));
    if (auto fetched = request_until_complete(); !fetched) return fail(std::move(fetched.error()));
    return verify();
  }

 private:
  // Resumes a shorter partial file after hashing it again, or starts the object from byte 0.
  Result<void> start() {
    const std::uint64_t existing = dir_.partial_len(partial_);
    if (existing > 0 && existing < file_.size_bytes) {
      auto pass = rehash_partial(dir_, partial_, ctx_.token, verifying_events(ctx_, file_, existing));
      if (pass) {
        auto appended = dir_.open_file(partial_, base::OpenMode::append);
        if (!appended) return fail(context_unless_unsafe(std::move(appended.error()), "open partial " + dest_));
        out_.emplace(std::move(*appended));
        sha_ = std::move(pass->state);
        offset_ = pass->hashed;
        written_back_ = 0;
        return {};
      }
      if (pass.error().is_cancelled()) return fail(std::move(pass.error()));
    }
    return restart_from_zero();
  }

  Result<void> restart_from_zero() {
    out_.reset();
    auto created = dir_.open_file(partial_, base::OpenMode::create_truncate);
    if (!created) return fail(context_unless_unsafe(std::move(created.error()), "create file " + dest_));
    out_.emplace(std::move(*created));
    sha_ = base::Sha256();
    offset_ = 0;
    written_back_ = 0;
    return {};
  }

  // Requests windows while bytes are missing; a complete answer other than 206 ends the loop.
  Result<void> request_until_complete() {
    std::uint32_t failures = 0;
    while (offset_ < file_.size_bytes) {
      const std::uint64_t request_start = offset_;
      auto step = request();
      if (step) {
        failures = 0;
        if (*step == Outcome::whole_object) break;
        continue;
      }
      Error e = std::move(step.error());
      if (e.is_cancelled() || !is_retriable(e)) return fail(std::move(e));
      if (offset_ > request_start) {
        failures = 0;  // bytes arrived: ask again at once from the new offset
        continue;
      }
      if (++failures >= max_request_failures) return fail(std::move(e));
      if (auto paused = retry_pause(ctx_.token, ctx_.retry_pause); !paused) return paused;
    }
    return {};
  }

  enum class Outcome { range_done, whole_object };

  Result<Outcome> request() {
    if (ctx_.token.is_cancelled()) return fail(Error::cancelled());
    const std::uint64_t last = offset_ + std::min(window_, file_.size_bytes - offset_) - 1;
    const std::string range = "bytes=" + std::to_string(offset_) + "-" + std::to_string(last);
    auto response = client_.get(url_, {.range = range, .cancel = ctx_.token});
    if (!response) {
      if (response.error().error.is_cancelled()) return fail(Error::cancelled());
      return fail(net_err(std::move(response.error())).context("GET " + std::string(url_)));
    }
    if (auto status = response->status_error()) {
      return fail(std::move(*status).context("HTTP error for " + std::string(url_)));
    }
    const bool ranged = response->status() == partial_content;
    if (!ranged && offset_ > 0) {
      // The server sent the whole object: it replaces what the partial file held.
      if (auto restarted = restart_from_zero(); !restarted) return fail(std::move(restarted.error()));
    }
    const std::uint64_t body_start = offset_;
    if (auto body = read_body(*response); !body) return fail(std::move(body.error()));
    if (ranged && offset_ == body_start) {
      return fail_msg("download stream for " + dest_ + ": connection closed before range completed");
    }
    return ranged ? Outcome::range_done : Outcome::whole_object;
  }

  Result<void> read_body(http::Response& response) {
    while (true) {
      auto chunk = response.next_chunk();
      if (!chunk) {
        if (chunk.error().error.is_cancelled()) return fail(Error::cancelled());
        return fail(net_err(std::move(chunk.error())).context("download stream for " + dest_));
      }
      if (!*chunk) return {};
      const std::string& bytes = **chunk;
      std::uint64_t grown = 0;
      if (__builtin_add_overflow(offset_, bytes.size(), &grown)) {
        return fail_msg("download size overflow for " + dest_);
      }
      if (grown > file_.size_bytes) {
        return fail_msg("download stream for " + dest_ + ": response exceeded manifest size of " +
                        std::to_string(file_.size_bytes) + " bytes");
      }
      sha_.update(bytes);
      if (auto written = out_->write_all(bytes); !written) {
        return fail(std::move(written.error()).context("write " + dest_));
      }
      offset_ = grown;
      if (offset_ - written_back_ >= writeback_stride) {
        out_->start_writeback(written_back_, offset_ - written_back_);
        written_back_ = offset_;
      }
      ctx_.report(Phase::downloading, file_, offset_);
    }
  }

  // Writes go straight to the descriptor, so there is no buffer left to flush before the digest decides.
  Result<std::uint64_t> verify() {
    const std::string digest = sha_.finish_hex();
    if (digest != file_.sha256) {
      return fail_msg("SHA256 mismatch for " + file_.path.str() + ": expected " + file_.sha256 + " got " + digest);
    }
    out_->start_writeback(written_back_, 0);
    return offset_;
  }

  const http::Client& client_;
  std::string_view url_;
  const InstallDir& dir_;
  const std::string dest_;  // as error texts show it
  const manifest::ManifestFile& file_;
  const DownloadContext& ctx_;
  const std::filesystem::path& partial_;
  const std::uint64_t window_;

  std::optional<base::File> out_;
  base::Sha256 sha_;
  std::uint64_t offset_ = 0;
  std::uint64_t written_back_ = 0;  // bytes before this offset have had their write-back started
};

void remove_partial(const InstallDir& dir, const std::filesystem::path& partial) {
  (void)dir.remove(partial);  // a partial file that cannot be removed is truncated by the next attempt
}

}  // namespace

Result<std::uint64_t> try_download_stream(const http::Client& client, std::string_view url, const InstallDir& dir,
                                          const std::filesystem::path& dest, const manifest::ManifestFile& file,
                                          const DownloadContext& ctx, const std::filesystem::path& partial,
                                          std::uint64_t window) {
  return Attempt(client, url, dir, dest, file, ctx, partial, window).run();
}

Result<std::uint64_t> download_file(const http::Client& client, std::string_view url, const InstallDir& dir,
                                    const std::filesystem::path& dest, const manifest::ManifestFile& file,
                                    const DownloadContext& ctx) {
  const std::filesystem::path partial = tmp_path(dest);
  auto complete = dest_is_complete(dir, partial, file, ctx);
  if (!complete) return fail(std::move(complete.error()));
  if (*complete) {
    // An earlier run verified this partial file but could not rename it.
    if (auto moved = finalize_download(dir, partial, dest); !moved) return fail(std::move(moved.error()));
    dir.restore_execute_bit(dest);
    return file.size_bytes;
  }

  std::uint32_t stalled = 0;
  std::uint32_t mismatches = 0;
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (attempt == max_download_attempts) {
      return fail_msg("download for " + base::display_path(dest) + " did not complete after " +
                      std::to_string(max_download_attempts) + " attempts");
    }
    if (attempt > 0) {
      if (auto paused = retry_pause(ctx.token, ctx.retry_pause); !paused) return fail(std::move(paused.error()));
    }
    const std::uint64_t before = dir.partial_len(partial);
    auto fetched = try_download_stream(client, url, dir, dest, file, ctx, partial, download_window);
    if (fetched) {
      if (auto moved = finalize_download(dir, partial, dest); !moved) return fail(std::move(moved.error()));
      dir.restore_execute_bit(dest);
      return *fetched;
    }
    Error e = std::move(fetched.error());
    // The link texts end the download as they are; a trap at the partial name itself was already unlinked
    // where it was refused.
    if (e.is_cancelled() || is_unsafe_install_error(e)) return fail(std::move(e));
    if (!is_retriable(e)) {
      remove_partial(dir, partial);
      return fail(std::move(e));
    }
    if (e.full_text().find("SHA256 mismatch") != std::string::npos) {
      remove_partial(dir, partial);
      if (++mismatches >= max_digest_mismatches) return fail(std::move(e));
      continue;
    }
    if (dir.partial_len(partial) > before) {
      stalled = 0;
    } else if (++stalled >= max_stalled_attempts) {
      return fail(std::move(e));
    }
  }
}

}  // namespace pelko::updater
