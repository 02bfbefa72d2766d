#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>
#include <utility>

#include "base/file.hpp"
#include "base/sha256.hpp"
#include "platform/http/client.hpp"
#include "platform/installer/installer.hpp"
#include "platform/runtime/process.hpp"

namespace pelko::installer {
namespace {

SelfUpdateFailure other(Error error) { return {SelfUpdateFailure::Kind::other, std::move(error)}; }
SelfUpdateFailure missing(Error error) { return {SelfUpdateFailure::Kind::installation_missing, std::move(error)}; }
SelfUpdateFailure unusable(Error error) { return {SelfUpdateFailure::Kind::installation_unusable, std::move(error)}; }

constexpr std::string_view feed_context = "launcher update feed";
constexpr std::string_view download_context = "launcher update download";
constexpr std::string_view apply_context = "launcher update apply";

// Not-installed messages say which check failed, without a path; their kind says what that means.

// Why the file at `path` cannot be the installation; std::nullopt when it can. With a folder descriptor only
// the last name is looked up in it.
std::optional<SelfUpdateFailure> installation_problem(int dir_fd, const std::filesystem::path& path) {
  struct stat st {};
  const auto at = dir_fd == AT_FDCWD ? path : path.filename();
  if (::fstatat(dir_fd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) {
      return missing(Error::os(code).context(std::string(updater_program_linux) + " is missing"));
    }
    return unusable(Error::os(code).context("cannot inspect the installation"));
  }
  if (S_ISLNK(st.st_mode)) return unusable(Error::msg("the installation is a symbolic link"));
  if (!S_ISREG(st.st_mode)) return unusable(Error::msg("the installation is not a file"));
  return std::nullopt;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, newline or backslash in a mount table field as a backslash and three octal
// digits.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

SelfUpdateFailure cannot_locate(std::string_view why) {
  return {SelfUpdateFailure::Kind::auto_locate_failed,
          Error::msg(std::string(auto_locate_words) + ": " + std::string(why))};
}

std::optional<std::filesystem::path> running_program(const base::Environment& env) {
  if (env.executable) return env.executable;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// APPDIR as the kernel names it: links resolved where they exist, no trailing slash.
std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(folder, ec);
  if (ec) resolved = folder.lexically_normal();
  return resolved.has_filename() || resolved == resolved.root_path() ? resolved : resolved.parent_path();
}

bool lies_under(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::string f = file.string();
  const std::string d = folder.string();
  return f.size() > d.size() && f.starts_with(d) && (d.ends_with('/') || f[d.size()] == '/');
}

// Why APPDIR does not prove that this process runs from the AppImage `appimage`; nothing when it does.
std::optional<SelfUpdateFailure> unproven(const base::Environment& env, const std::filesystem::path& appimage) {
  const auto appdir = env.get("APPDIR");
  if (!appdir || appdir->empty()) {
    return cannot_locate("APPDIR is not set; the launcher is not running from its AppImage");
  }
  if (!std::filesystem::path(*appdir).is_absolute()) return cannot_locate("APPDIR is not an absolute path");
  const auto folder = resolved_folder(*appdir);
  const auto program = running_program(env);
  if (!program) return cannot_locate("the running program's path cannot be read");
  // APPIMAGE and APPDIR inherited from another AppImage fail here.
  if (!lies_under(*program, folder)) return cannot_locate("the running program does not lie under APPDIR");
  const auto mounts = parse_mount_table(env.mount_table ? *env.mount_table
                                                       : base::read_whole_file("/proc/self/mountinfo").value_or(""));
  const auto mount = std::find_if(mounts.rbegin(), mounts.rend(),
                                  [&](const Mount& m) { return m.mount_point == folder.string(); });
  if (mount == mounts.rend()) return cannot_locate("APPDIR is not a mount point");
  if (mount->type != "fuse" && !mount->type.starts_with("fuse.")) return cannot_locate("APPDIR is not a FUSE mount");
  if (mount->source != appimage.filename().string() && mount->source != appimage.string()) {
    return cannot_locate("the mount at APPDIR does not come from the file APPIMAGE names");
  }
  return std::nullopt;
}

// The installation named by APPIMAGE, and a descriptor of its folder.
Outcome<std::pair<std::filesystem::path, base::UniqueFd>> locate(const base::Environment& env) {
  const auto appimage = env.get("APPIMAGE");
  if (!appimage || appimage->empty()) {
    return std::unexpected(cannot_locate("APPIMAGE is not set; the launcher is not running from its AppImage"));
  }
  const std::filesystem::path path = std::filesystem::path(*appimage).lexically_normal();
  if (!path.is_absolute() || !path.has_filename() || path.filename() == "..") {
    return std::unexpected(cannot_locate("APPIMAGE is not an absolute file path"));
  }
  if (auto problem = unproven(env, path)) return std::unexpected(std::move(*problem));
  base::UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    const int code = errno;
    auto problem = installation_problem(AT_FDCWD, path);
    if (problem) return std::unexpected(std::move(*problem));
    return std::unexpected(unusable(Error::os(code).context("cannot open the installation's folder")));
  }
  if (auto problem = installation_problem(dir.get(), path)) return std::unexpected(std::move(*problem));
  return std::pair{path, std::move(dir)};
}

Result<http::Client> make_client(const Config& config) {
  return http::Client::build(http::ClientOptions{
      .connect_timeout = config.connect_timeout,
      .read_timeout = config.read_timeout,
      .ca_file = config.ca_file,
      .allow_insecure_http = config.allow_insecure_http,
  });
}

// GET `url` and hand each piece of the body to `sink`, which may refuse it. Failures carry the client's words.
template <class Sink>
Result<void> stream_body(const Config& config, const std::string& url, Sink&& sink, http::RequestOptions request = {}) {
  auto client = make_client(config);
  if (!client) return fail(std::move(client.error()));
  auto response = client->get(url, std::move(request));
  if (!response) return fail(std::move(response.error().error));
  if (auto status = response->status_error()) return fail(std::move(*status));
  if (response->status() != 200) return fail_msg("unexpected status " + std::to_string(response->status()) + " for " + url);
  if (auto head = sink.announced(response->content_length()); !head) return head;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return fail(std::move(chunk.error().error));
    if (!*chunk) return {};
    if (auto taken = sink.take(**chunk); !taken) return taken;
  }
}

struct FeedSink {
  std::string body;

  Result<void> announced(std::optional<std::uint64_t> length) const {
    if (length && *length > feed_body_limit) return too_large();
    return {};
  }
  Result<void> take(std::string_view piece) {
    if (body.size() + piece.size() > feed_body_limit) return too_large();
    body += piece;
    return {};
  }
  static Result<void> too_large() { return fail_msg("document exceeds " + std::to_string(feed_body_limit) + " bytes"); }
};

struct ReleaseSink {
  const base::File& file;
  const Release& release;
  base::Sha256 digest{};
  std::uint64_t received = 0;

  Result<void> announced(std::optional<std::uint64_t> length) const {
    if (length && *length != release.size) return size_mismatch(*length);
    return {};
  }
  Result<void> take(std::string_view piece) {
    received += piece.size();
    if (received > release.size) return size_mismatch(received);
    digest.update(piece);
    return with_context(file.write_all(piece), "write " + std::string(download_name));
  }
  Result<void> size_mismatch(std::uint64_t got) const {
    return fail_msg("size mismatch for " + release.file + ": the feed says " + std::to_string(release.size) +
                    " bytes, the server sent " + std::to_string(got));
  }
};

Result<void> valid_release(const Release& r) {
  if (!Version::parse(r.version) || !is_release_file_name(r.file) || !is_sha256_hex(r.sha256) || r.size == 0 ||
      r.size > release_size_limit) {
    return fail_msg("not a valid release description");
  }
  return {};
}

Result<base::UniqueFd> create_download_file(int dir_fd) {
  const std::string name(download_name);
  // A file left by an interrupted download goes first; a link or folder there makes the create fail.
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
    return fail(Error::last_os().context("remove stale " + name));
  }
  base::UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::last_os().context("create " + name));
  return fd;
}

// The whole release in `file`, verified, durable and executable.
Result<void> fetch_release(const Config& config, const Release& release, const base::File& file) {
  ReleaseSink sink{file, release};
  const std::string url = config.feed_url + "/" + release.file;
  if (auto streamed = stream_body(config, url, sink); !streamed) return streamed;
  if (sink.received != release.size) return sink.size_mismatch(sink.received);
  const std::string got = sink.digest.finish_hex();
  if (got != release.sha256) {
    return fail_msg("SHA-256 mismatch for " + release.file + ": the feed says " + release.sha256 + ", the file has " + got);
  }
  if (::fchmod(file.fd(), 0755) != 0) return fail(Error::last_os().context("chmod " + std::string(download_name)));
  return with_context(file.sync(), "sync " + std::string(download_name));
}

}  // namespace

std::vector<Mount> parse_mount_table(std::string_view mountinfo) {
  std::vector<Mount> mounts;
  for (const auto line : std::views::split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL-FIELD...] - TYPE SOURCE SUPER-OPTIONS
    // One space between fields and nothing else: the kernel escapes only space, tab, newline and backslash,
    // so any other white space (a vertical tab, a form feed, a carriage return) belongs to its field.
    std::vector<std::string_view> words;
    for (const auto word : std::views::split(std::string_view(line.begin(), line.end()), ' ')) {
      words.emplace_back(word.begin(), word.end());
    }
    if (words.size() < 9) continue;
    const auto separator = std::find(words.begin() + 6, words.end(), "-");
    if (std::distance(separator, words.end()) < 3) continue;
    mounts.push_back(Mount{unescape_mount_field(words[4]), unescape_mount_field(*(separator + 1)),
                           unescape_mount_field(*(separator + 2))});
  }
  return mounts;
}

std::string feed_address(std::string_view production_origin) { return std::string(production_origin) + "/launcher"; }

std::string feed_document_url(std::string_view feed_url) {
  return std::string(feed_url) + "/feed-" + std::string(feed_platform) + ".json";
}

DownloadedUpdate::~DownloadedUpdate() {
  if (dir_) ::unlinkat(dir_.get(), std::string(download_name).c_str(), 0);
}

Outcome<UpdateManager> UpdateManager::create(Config config, base::Environment env) {
  auto located = locate(env);
  if (!located) return std::unexpected(std::move(located.error()));
  if (!Version::parse(config.current_version)) {
    return std::unexpected(other(Error::msg("the running launcher's version is not X.Y.Z: " + config.current_version)));
  }
  return UpdateManager(std::move(config), std::move(env), std::move(located->first), std::move(located->second));
}

Outcome<void> UpdateManager::ensure_installation_present() const {
  if (auto problem = installation_problem(dir_.get(), installation_)) return std::unexpected(std::move(*problem));
  return {};
}

Outcome<FeedCheck> UpdateManager::check_feed() const {
  if (auto present = ensure_installation_present(); !present) return std::unexpected(std::move(present.error()));
  FeedSink sink;
  if (auto fetched = stream_body(config_, feed_document_url(config_.feed_url), sink,
                                 {.min_progress = config_.feed_min_progress});
      !fetched) {
    return std::unexpected(other(std::move(fetched.error()).context(std::string(feed_context))));
  }
  auto release = read_feed(sink.body, config_.public_key);
  if (!release) return std::unexpected(other(std::move(release.error()).context(std::string(feed_context) + " rejected")));
  if (!*release) return FeedCheck{FeedCheck::Kind::empty_feed, std::nullopt};
  const bool newer = *Version::parse((*release)->version) > *Version::parse(config_.current_version);
  return FeedCheck{newer ? FeedCheck::Kind::update_available : FeedCheck::Kind::no_update, std::move(*release)};
}

Outcome<DownloadedUpdate> UpdateManager::download(const Release& release) const {
  const auto wrap = [](Error e) { return std::unexpected(other(std::move(e).context(std::string(download_context)))); };
  if (auto valid = valid_release(release); !valid) return wrap(std::move(valid.error()));
  if (auto present = ensure_installation_present(); !present) return std::unexpected(std::move(present.error()));
  base::UniqueFd dir(::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return wrap(Error::last_os().context("duplicate folder descriptor"));
  auto fd = create_download_file(dir.get());
  if (!fd) return wrap(std::move(fd.error()));
  // From here the temporary file is removed again on every way out but a successful apply.
  DownloadedUpdate update(std::move(dir), release);
  // Closed before the return: a file still open for writing cannot be started (ETXTBSY).
  const base::File file(std::move(*fd));
  if (auto fetched = fetch_release(config_, release, file); !fetched) return wrap(std::move(fetched.error()));
  return update;
}

Outcome<Restarted> UpdateManager::apply_and_restart(DownloadedUpdate update) const {
  const auto wrap = [](Error e) { return std::unexpected(other(std::move(e).context(std::string(apply_context)))); };
  if (auto present = ensure_installation_present(); !present) return std::unexpected(std::move(present.error()));
  const std::string name(download_name);
  if (::renameat(update.dir_.get(), name.c_str(), dir_.get(), installation_.filename().c_str()) != 0) {
    return wrap(Error::last_os().context("replace " + installation_.string()));
  }
  update.dir_ = base::UniqueFd();  // renamed into place: nothing left to remove
  if (::fsync(dir_.get()) != 0) return wrap(Error::last_os().context("sync " + installation_.parent_path().string()));
  if (config_.before_restart) config_.before_restart();
  auto pid = runtime::spawn_detached(installation_, env_.vars);
  if (!pid) return wrap(std::move(pid.error()).context("start " + installation_.string()));
  return Restarted{*pid, 0};
}

void startup() {}

}  // namespace pelko::installer
