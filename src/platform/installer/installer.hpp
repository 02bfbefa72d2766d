// The launcher's self-update framework for its AppImage form. The installation is the AppImage file that the
// AppImage runtime names in APPIMAGE, believed only when this very process runs from it: every program started
// from inside another AppImage inherits that one's APPIMAGE and APPDIR. The update feed is a small JSON
// document signed with Ed25519 under the production origin's /launcher path. A release is verified (signature,
// size, SHA-256) before it replaces the installation, is written beside it, made durable, renamed over it and
// started without a shell.
//
// Blocking calls: run them off the GTK main thread. Nothing here ends the process: after a successful
// `apply_and_restart` the caller flushes what it must and ends the process with `Restarted::exit_status`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "base/file.hpp"
#include "error/error.hpp"
#include "pelko/build_config.hpp"
#include "platform/http/progress_floor.hpp"
#include "platform/installer/feed.hpp"

namespace pelko::installer {

// The file name of the launcher as published; a missing installation is worded with it.
inline constexpr std::string_view updater_program_linux = "Pelko-Linux-x86_64.AppImage";
// Every failure to locate the installation from APPIMAGE says this.
inline constexpr std::string_view auto_locate_words = "auto-locate failed";
// The temporary name of a release while it downloads, in the installation's folder.
inline constexpr std::string_view download_name = ".pelko-launcher-update";

// One line of a mount table: where a file system is mounted, its type and its source, unescaped.
struct Mount {
  std::string mount_point;
  std::string type;
  std::string source;
  friend bool operator==(const Mount&, const Mount&) = default;
};

// The mounts of a /proc/<pid>/mountinfo text, in its order (a later mount on the same point hides an earlier
// one); fields are separated by single spaces, as the kernel writes them, and lines that do not parse are
// skipped.
std::vector<Mount> parse_mount_table(std::string_view mountinfo);

struct Config {
  // The production origin followed by "/launcher" (see `feed_address`).
  std::string feed_url;
  // Base64 of the raw Ed25519 public key; "unset" accepts nothing.
  std::string public_key = build_config::update_public_key;
  // The running launcher's version; only a strictly newer release is offered.
  std::string current_version = build_config::launcher_version;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{30'000};
  // The feed document, fetched while the user waits without progress, keeps at least this pace.
  http::MinimumProgress feed_min_progress = http::document_floor;
  std::optional<std::string> ca_file;
  bool allow_insecure_http = build_config::allow_insecure_origins;
  // Called once, right before the new launcher is started: lets go of the single-instance name.
  std::function<void()> before_restart;
};

// "<origin>/launcher": the feed address, no slash at the end.
std::string feed_address(std::string_view production_origin);
// Where the signed feed document lives under the feed address.
std::string feed_document_url(std::string_view feed_url);

// A failure of the framework: the installation could not be located or used (the kind says why, the message
// which check failed), or anything else.
struct SelfUpdateFailure {
  enum class Kind {
    other,
    auto_locate_failed,     // APPIMAGE and APPDIR do not prove an AppImage that this process runs from
    installation_missing,   // the file APPIMAGE names is not there
    installation_unusable,  // it is a link or no regular file, or it or its folder cannot be inspected or opened
  };
  Kind kind = Kind::other;
  Error error;

  bool is_not_installed() const { return kind != Kind::other; }
  // The text the launcher shows: the whole chain.
  std::string message() const { return error.full_text(); }
};

template <class T>
using Outcome = std::expected<T, SelfUpdateFailure>;

// What the verified feed offers, weighed against the running launcher's version.
struct FeedCheck {
  enum class Kind { update_available, no_update, empty_feed };
  Kind kind = Kind::empty_feed;
  std::optional<Release> release;  // set for update_available (and for no_update: the feed's release)
};

// A verified release in its temporary file beside the installation; removed again unless applied.
class DownloadedUpdate {
 public:
  DownloadedUpdate(DownloadedUpdate&&) noexcept = default;
  DownloadedUpdate& operator=(DownloadedUpdate&&) = delete;
  DownloadedUpdate(const DownloadedUpdate&) = delete;
  DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;
  ~DownloadedUpdate();

  const Release& release() const { return release_; }

 private:
  friend class UpdateManager;
  DownloadedUpdate(base::UniqueFd dir, Release release) : dir_(std::move(dir)), release_(std::move(release)) {}
  base::UniqueFd dir_;  // the folder holding the temporary file; closed once it is renamed into place
  Release release_;
};

// The new launcher runs; end this process with `exit_status`.
struct Restarted {
  pid_t pid = -1;
  int exit_status = 0;
};

class UpdateManager {
 public:
  // Locates the installation from APPIMAGE in `env`, proven by APPDIR: the running program lies under APPDIR,
  // and APPDIR is a FUSE mount whose source is the file APPIMAGE names. The AppImage runtime's FUSE library
  // names the mount after the file: type "fuse.NAME", source NAME, NAME being the file's name; a source that
  // is the whole path counts too. Anything less is a not-installed failure whose message says which check
  // failed, without a path. The variables of `env` are also the environment the new launcher starts with.
  static Outcome<UpdateManager> create(Config config, base::Environment env);

  const std::filesystem::path& installation() const { return installation_; }

  // Fetches the feed and verifies its signature.
  Outcome<FeedCheck> check_feed() const;
  // Downloads the release beside the installation and verifies its size and SHA-256.
  Outcome<DownloadedUpdate> download(const Release& release) const;
  // Replaces the installation with the update, makes it durable, calls `before_restart` and starts the new file.
  Outcome<Restarted> apply_and_restart(DownloadedUpdate update) const;

 private:
  UpdateManager(Config config, base::Environment env, std::filesystem::path installation, base::UniqueFd dir)
      : config_(std::move(config)), env_(std::move(env)), installation_(std::move(installation)), dir_(std::move(dir)) {}

  Outcome<void> ensure_installation_present() const;

  Config config_;
  base::Environment env_;
  std::filesystem::path installation_;
  base::UniqueFd dir_;  // the installation's folder; every file operation is relative to it
};

// The framework's start-up routine, called first by `main`. The AppImage form has no installer invocations of
// its own (installing is copying the file, and the restart needs no hand-over step), so it always lets start-up
// go on; the call site is kept so a form that has some handles them here.
void startup();

}  // namespace pelko::installer
