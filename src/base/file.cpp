#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pelko::base {
namespace {

Result<void> ok_or_errno(int rc) {
  if (rc != 0) return fail(Error::last_os());
  return {};
}

std::optional<std::string> read_regular(int dir_fd, const char* name) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const File file{UniqueFd(fd)};
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  for (;;) {
    const auto n = file.read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

bool is_dir_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder counts as made. Returns 0 or the errno.
int make_one(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int err = errno;
  return is_dir_following_links(path) ? 0 : err;
}

// Links and special files are refused as one: each can send a write elsewhere or stall it for good.
bool is_trap(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// A failed open of the file `name` in `dir_fd`: the link text when a link or special file sits there (a FIFO
// without a reader or a socket fails a non-blocking open), else the system's error.
Error file_refusal(int dir_fd, const std::string& name, int err) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_trap(st.st_mode)) {
    return link_in_tree_error();
  }
  return Error::os(err);
}

// What was opened must be a regular file, and one that is written must have no other name.
Result<void> check_opened(int fd, OpenMode mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::last_os());
  if (S_ISDIR(st.st_mode)) return fail(Error::os(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(link_in_tree_error());
  if (mode != OpenMode::read && st.st_nlink != 1) return fail(link_in_tree_error());
  return {};
}

// No O_TRUNC: a file is emptied only after the checks on its descriptor have passed.
int open_flags(OpenMode mode) {
  constexpr int always = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY | always;
    case OpenMode::create_truncate:
      return O_WRONLY | O_CREAT | always;
    case OpenMode::append:
      return O_WRONLY | O_APPEND | always;
  }
  return O_RDONLY | always;
}

// `name` in `dir_fd` opened and checked as `open_in_folder` describes, before anything is truncated.
Result<File> open_checked(int dir_fd, const std::string& name, OpenMode mode) {
  const int fd = ::openat(dir_fd, name.c_str(), open_flags(mode), 0666);
  if (fd < 0) return fail(file_refusal(dir_fd, name, errno));
  File file{UniqueFd(fd)};
  if (auto checked = check_opened(file.fd(), mode); !checked) return fail(std::move(checked.error()));
  if (mode == OpenMode::create_truncate && ::ftruncate(file.fd(), 0) != 0) return fail(Error::last_os());
  return file;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> File::write_all(std::span<const char> bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> File::read(std::span<char> buf) const {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::last_os());
  }
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(Error::last_os());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> File::sync() const { return ok_or_errno(::fsync(fd_.get())); }
Result<void> File::data_sync() const { return ok_or_errno(::fdatasync(fd_.get())); }

void File::start_writeback(std::uint64_t offset, std::uint64_t len) const {
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

Result<void> File::add_execute_bits() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(Error::last_os());
  return ok_or_errno(::fchmod(fd_.get(), (st.st_mode & 07777) | 0111));
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  return read_regular(AT_FDCWD, path.c_str());
}

std::optional<std::string> read_whole_file(int dir_fd, const std::filesystem::path& name) {
  return read_regular(dir_fd, name.c_str());
}

std::expected<void, ReplaceFailure> replace_durably(const ReplaceSteps& steps, std::string_view bytes) {
  const auto failed = [](ReplaceStep step, Error e) { return std::unexpected(ReplaceFailure{step, std::move(e)}); };
  {
    const auto file = steps.create_temporary();
    if (!file) return failed(ReplaceStep::create, file.error());
    if (auto written = file->write_all(bytes); !written) return failed(ReplaceStep::write, written.error());
    // Writes go straight to the descriptor, so there is no user-space buffer to flush before the fsync.
    if (auto synced = file->sync(); !synced) return failed(ReplaceStep::sync, synced.error());
  }
  if (steps.before_rename) {
    if (auto ready = steps.before_rename(); !ready) return failed(ReplaceStep::before_rename, ready.error());
  }
  if (auto renamed = steps.rename(); !renamed) return failed(ReplaceStep::rename, renamed.error());
  return {};
}

Result<void> create_dir_all_robust(const std::filesystem::path& path) {
  if (path.empty()) return {};
  int err = make_one(path);
  if (err == ENOENT) {
    const auto parent = path.parent_path();
    if (parent == path) return fail(Error::os(err));
    if (auto made = create_dir_all_robust(parent); !made) return made;
    err = make_one(path);
  }
  if (err != 0) return fail(Error::os(err));
  return {};
}

Result<UniqueFd> open_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::last_os());
  return UniqueFd(fd);
}

Result<void> sync_folder(int dir_fd) { return ok_or_errno(::fsync(dir_fd)); }

Error link_in_tree_error() { return Error::msg(std::string(unsafe_link_text)); }

Result<File> open_in_folder(int dir_fd, std::string_view name, OpenMode mode) {
  const std::string owned(name);
  auto file = open_checked(dir_fd, owned, mode);
  if (!file && mode != OpenMode::read && file.error().full_text() == unsafe_link_text) {
    // Left in place, the trap would refuse every later write the same way. Unlinking the name leaves a hard
    // link's other name and its data, or a FIFO's reader, as they were; a failure changes nothing.
    (void)::unlinkat(dir_fd, owned.c_str(), 0);
  }
  return file;
}

std::expected<void, ReplaceFailure> replace_in_folder(int dir_fd, std::string_view name, std::string_view tmp_name,
                                                      std::string_view bytes,
                                                      const std::function<Result<void>()>& before_rename) {
  const std::string from(tmp_name);
  const std::string to(name);
  return replace_durably(
      {
          .create_temporary = [&] { return open_in_folder(dir_fd, from, OpenMode::create_truncate); },
          .before_rename = before_rename,
          .rename = [&] { return ok_or_errno(::renameat(dir_fd, from.c_str(), dir_fd, to.c_str())); },
      },
      bytes);
}

}  // namespace pelko::base
