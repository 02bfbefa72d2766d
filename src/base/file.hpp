// Files and folders through their descriptors: the owner of a descriptor, the operations our writers and
// readers use on an open file, the whole-file read that no planted FIFO can stall, folder creation, the open
// of a file in its folder that refuses a link or special file at the name, and the durable replace of a
// file. The refusal has one text, the link text, which the install tree also gives for a link met on its walk.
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

// The folder at `path` (links followed), opened for the calls that act on names in it.
Result<UniqueFd> open_folder(const std::filesystem::path& path);
// fsync of an open folder: the names created, renamed or removed in it survive a crash.
Result<void> sync_folder(int dir_fd);

// The refusal of a link or special file where a file is opened without following links. The page and the
// error reporter match it whole, so it travels without context.
inline constexpr std::string_view unsafe_link_text = "UNSAFE_INSTALL_LINK: install tree contains a filesystem link";
Error link_in_tree_error();

enum class OpenMode {
  read,             // existing file, read only
  create_truncate,  // write only; created with 0666 before the mask when missing, emptied when present
  append,           // existing file, writes go to its end
};

// Opens the file `name` in the folder `dir_fd` without following a link at the name and without blocking, then
// checks the descriptor: only a regular file will do, and for writing it must have exactly one link, since a
// hard link or a FIFO would carry the write to, or stall it on, something elsewhere. Such a file fails with
// the link text before a byte is written or truncated; a folder fails with the system's error.
// Only names the launcher owns are opened for writing (partial and temporary files), so a refused entry there
// is also unlinked from the folder, which the next writer then finds empty; a folder stays.
Result<File> open_in_folder(int dir_fd, std::string_view name, OpenMode mode);

// `replace_durably` of the file `name` in the folder `dir_fd`, through the temporary file `tmp_name` beside
// it: both are names in that folder, not paths. The temporary file is opened as `open_in_folder` does for
// `create_truncate` (a refused entry there is unlinked); the rename replaces a link at `name` instead of
// following it.
std::expected<void, ReplaceFailure> replace_in_folder(int dir_fd, std::string_view name, std::string_view tmp_name,
                                                      std::string_view bytes,
                                                      const std::function<Result<void>()>& before_rename = {});

}  // namespace pelko::base
