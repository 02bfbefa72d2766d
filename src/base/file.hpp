// Files and folders: the owner of a descriptor, the operations our writers and readers use on an open file,
// the whole-file read that no planted FIFO can stall, the order of steps that replaces a file durably, and
// folder creation. Where a file may be opened and what a refusal says belongs to the caller (the install
// tree walks with O_NOFOLLOW and words its refusals itself).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"

namespace pelko::base {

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

// An open file; failures are the operating system's errors.
class File {
 public:
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}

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

// The whole of a regular file, links followed (a reader never writes through them). Opened without
// blocking, so that a FIFO planted at the name cannot stall the caller; nothing for it, for any other kind
// of file and for every failure. The second form looks `name` up in the folder `dir_fd`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
std::optional<std::string> read_whole_file(int dir_fd, const std::filesystem::path& name);

// How `replace_durably` reaches the file it replaces. The caller decides how the temporary file beside it is
// opened (empty, for writing) and how it is renamed over the file, and may check something in between.
struct ReplaceSteps {
  std::function<Result<File>()> create_temporary;
  std::function<Result<void>()> before_rename;  // may be empty
  std::function<Result<void>()> rename;
};

enum class ReplaceStep { create, write, sync, before_rename, rename };

struct ReplaceFailure {
  ReplaceStep step;
  Error error;
};

// Replaces a file with `bytes` so that a crash or a full disk never leaves it empty or torn: the temporary
// file is created, filled, fsynced and closed; `before_rename` runs; one rename puts it in place. A failed
// step ends the replace with the file as it was (the temporary file may remain). Making the rename itself
// durable (an fsync of the folder) is the caller's step.
std::expected<void, ReplaceFailure> replace_durably(const ReplaceSteps& steps, std::string_view bytes);

// Creates the folder and every missing ancestor with bits 0777 before the file-creation mask. A folder that
// exists already, also one reached through a symbolic link, is success. One attempt per folder; the first
// error is the system's, without context.
Result<void> create_dir_all_robust(const std::filesystem::path& path);

}  // namespace pelko::base
