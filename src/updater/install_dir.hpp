// Every write inside an install tree goes through here. The install folder is opened once; each operation
// walks from it one folder at a time with O_NOFOLLOW and acts relative to the last folder's descriptor, so a
// folder swapped for a symbolic link after `ensure_safe_install_path` still cannot redirect a write.
// A link met on the way fails with the same UNSAFE_INSTALL_LINK text as the check; other failures are
// plain operating-system errors to which the caller adds its context.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"

namespace pelko::updater {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

enum class OpenMode {
  read,             // existing file, read only
  create_truncate,  // write only; created with 0666 before the mask when missing, emptied when present
  append,           // existing file, writes go to its end
};

// A regular file opened inside the tree.
class InstallFile {
 public:
  explicit InstallFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<void> write_all(std::span<const char> bytes) const;
  // Bytes read into `buf`; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buf) const;
  Result<std::uint64_t> size() const;
  Result<void> sync() const;       // fsync: data and metadata
  Result<void> data_sync() const;  // fdatasync
  // Starts writing [offset, offset + len) back to disk without waiting for it; len 0 runs to the end of the
  // file. Only a hint: a file system that cannot take it loses nothing, so there is no error to report.
  void start_writeback(std::uint64_t offset, std::uint64_t len) const;
  // The current permission bits with owner, group and other execute added.
  Result<void> add_execute_bits() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Paths given to these members are either relative to the install folder or absolute below it (the same
// lexical rule as `ensure_safe_install_path`). ".." is refused as outside the install root.
class InstallDir {
 public:
  // Opens the install folder itself; it and its ancestors are trusted, so links there are followed.
  static Result<InstallDir> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  int fd() const { return fd_.get(); }

  // Creates the folder and its missing ancestors inside the tree (0777 before the mask).
  Result<void> create_dirs(const std::filesystem::path& dir) const;
  // Opens without following a link at the last name and without blocking, then checks the descriptor: only
  // a regular file will do, and for writing it must have exactly one link, since a hard link or a FIFO
  // would carry the write to, or stall it on, something outside the tree. Such a file fails with the link
  // text, before a byte is written or truncated; a folder fails with the system's error.
  Result<InstallFile> open_file(const std::filesystem::path& path, OpenMode mode) const;
  // renameat: replaces `to` when present; a link at either name is moved or replaced, never followed.
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  Result<void> remove(const std::filesystem::path& path) const;
  // fstatat without following a link at the last name.
  Result<struct stat> lstat(const std::filesystem::path& path) const;
  // Length of a file in the tree; 0 when missing, a link, or not inspectable.
  std::uint64_t partial_len(const std::filesystem::path& path) const;
  // `updater::restore_execute_bit` without following links; errors ignored.
  void restore_execute_bit(const std::filesystem::path& path) const;

  Result<void> sync() const;                                        // fsync of the install folder
  Result<void> sync_dir(const std::filesystem::path& dir) const;    // fsync of a folder inside
  Result<void> sync_filesystem() const;                             // syncfs of the folder's file system

 private:
  struct Parent;
  InstallDir(std::filesystem::path root, UniqueFd fd) : root_(std::move(root)), fd_(std::move(fd)) {}
  Result<Parent> parent_of(const std::filesystem::path& path) const;
  Result<UniqueFd> open_dir(const std::filesystem::path& dir, bool create) const;

  std::filesystem::path root_;
  UniqueFd fd_;
};

// The contexts put around a failure of each step of `replace_file`; an empty one leaves the error bare.
struct ReplaceContexts {
  std::string_view create;
  std::string_view write;
  std::string_view sync;
  std::string_view rename;
};

// Replaces `name` with a file holding `bytes` so that a crash or a full disk never leaves it empty or torn:
// `tmp_name` in the same folder is opened as `open_file` does for `create_truncate`, filled, fsynced and
// closed; `before_rename` (when given) runs next; then one rename puts it in place, which replaces a link at
// `name` instead of following it. On failure `name` is as it was; the temporary file may remain. Making the
// rename itself durable (an fsync of the folder) is the caller's step.
Result<void> replace_file(const InstallDir& dir, const std::filesystem::path& name,
                          const std::filesystem::path& tmp_name, std::string_view bytes,
                          const ReplaceContexts& contexts = {},
                          const std::function<Result<void>()>& before_rename = {});

// The whole of a regular file, links followed (a reader never writes through them). Opened without
// blocking, so that a FIFO planted at the name cannot stall the caller; nothing for it, for any other kind
// of file and for every failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
std::optional<std::string> read_whole_file(const InstallDir& dir, const std::filesystem::path& name);

}  // namespace pelko::updater
