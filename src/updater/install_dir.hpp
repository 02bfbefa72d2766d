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
#include <string>
#include <string_view>
#include <utility>

#include "base/file.hpp"
#include "error/error.hpp"

namespace pelko::updater {

// Paths given to these members are either relative to the install folder or absolute below it (the same
// lexical rule as `ensure_safe_install_path`). ".." is refused as outside the install root.
class InstallDir {
 public:
  // Opens the install folder itself; it and its ancestors are trusted, so links there are followed. A
  // relative `root` is taken against the working folder once, here: `root()` is always absolute.
  static Result<InstallDir> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  int fd() const { return fd_.get(); }

  // Creates the folder and its missing ancestors inside the tree (0777 before the mask).
  Result<void> create_dirs(const std::filesystem::path& dir) const;
  // `base::open_in_folder` in the folder of `path`: a link or special file at the last name fails with the
  // link text, and one met for writing is also unlinked, which the next run then finds empty.
  Result<base::File> open_file(const std::filesystem::path& path, base::OpenMode mode) const;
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
  InstallDir(std::filesystem::path root, base::UniqueFd fd) : root_(std::move(root)), fd_(std::move(fd)) {}
  Result<Parent> parent_of(const std::filesystem::path& path) const;
  Result<base::UniqueFd> open_dir(const std::filesystem::path& dir, bool create) const;

  std::filesystem::path root_;
  base::UniqueFd fd_;
};

// The contexts put around a failure of each step of `replace_file`; an empty one leaves the error bare.
struct ReplaceContexts {
  std::string_view create;
  std::string_view write;
  std::string_view sync;
  std::string_view rename;
};

// `base::replace_in_folder` in the install folder itself (`name` and `tmp_name` are names there): a failure
// carries the context of its step, except the link texts, which stay bare; one of `before_rename` is passed
// on as it is. On failure `name` is as it was; the temporary file may remain. Making the rename itself durable
// (an fsync of the folder) is the caller's step.
Result<void> replace_file(const InstallDir& dir, std::string_view name, std::string_view tmp_name,
                          std::string_view bytes, const ReplaceContexts& contexts = {},
                          const std::function<Result<void>()>& before_rename = {});

}  // namespace pelko::updater
