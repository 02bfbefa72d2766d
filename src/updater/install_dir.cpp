#include "updater/install_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "updater/install_tree.hpp"

namespace pelko::updater {

namespace {

Result<void> ok_or_errno(int rc) {
  if (rc != 0) return fail(Error::last_os());
  return {};
}

// A failed open or mkdir of the folder `name` in `dirfd`: the link text when a link sits there, else the
// system's error.
Error refusal(int dirfd, const std::string& name, int err) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return link_in_tree_error();
  }
  return Error::os(err);
}

Result<base::UniqueFd> open_subdir(int dirfd, const std::string& name, bool create) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dirfd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(refusal(dirfd, name, errno));
    fd = ::openat(dirfd, name.c_str(), flags);
  }
  if (fd < 0) return fail(refusal(dirfd, name, errno));
  return base::UniqueFd(fd);
}

Result<base::UniqueFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(Error::last_os());
  return base::UniqueFd(copy);
}

}  // namespace

struct InstallDir::Parent {
  base::UniqueFd dir;
  std::string name;  // "." for the install folder itself
};

namespace {

// Components of a path inside the tree; ".." would climb out of it, so it is refused here.
Result<std::vector<std::string>> tree_components(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto parts = path.is_absolute() ? components_under(root, path) : components_under({}, path);
  if (!parts) return parts;
  if (std::ranges::find(*parts, "..") != parts->end()) return fail(outside_root_error());
  return parts;
}

// Paths below the folder are joined under this root and then matched against it lexically, so a relative
// root would place them under itself twice. Only "." and empty pieces are dropped: folding ".." against
// the name before it would change which folder is meant wherever that name is a link.
Result<std::filesystem::path> absolute_folder(const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path joined = std::filesystem::absolute(root, ec);
  if (ec) return fail(Error::os(ec.value()));
  std::filesystem::path out;
  for (const auto& piece : joined) {
    if (!piece.empty() && piece != ".") out /= piece;
  }
  return out;
}

Result<base::UniqueFd> walk(int root_fd, std::span<const std::string> parts, bool create) {
  auto cur = duplicate(root_fd);
  for (const auto& name : parts) {
    if (!cur) return cur;
    cur = open_subdir(cur->get(), name, create);
  }
  return cur;
}

}  // namespace

Result<InstallDir> InstallDir::open(const std::filesystem::path& root) {
  auto absolute = absolute_folder(root);
  if (!absolute) return fail(absolute.error());
  auto fd = base::open_folder(*absolute);
  if (!fd) return fail(fd.error());
  return InstallDir(std::move(*absolute), std::move(*fd));
}

Result<InstallDir::Parent> InstallDir::parent_of(const std::filesystem::path& path) const {
  const auto parts = tree_components(root_, path);
  if (!parts) return fail(parts.error());
  if (parts->empty()) {
    auto self = duplicate(fd_.get());
    if (!self) return fail(self.error());
    return Parent{std::move(*self), "."};
  }
  auto dir = walk(fd_.get(), std::span(*parts).first(parts->size() - 1), false);
  if (!dir) return fail(dir.error());
  return Parent{std::move(*dir), parts->back()};
}

Result<base::UniqueFd> InstallDir::open_dir(const std::filesystem::path& dir, bool create) const {
  const auto parts = tree_components(root_, dir);
  if (!parts) return fail(parts.error());
  return walk(fd_.get(), *parts, create);
}

Result<void> InstallDir::create_dirs(const std::filesystem::path& dir) const {
  auto fd = open_dir(dir, true);
  if (!fd) return fail(fd.error());
  return {};
}

Result<base::File> InstallDir::open_file(const std::filesystem::path& path, base::OpenMode mode) const {
  const auto parent = parent_of(path);
  if (!parent) return fail(parent.error());
  return base::open_in_folder(parent->dir.get(), parent->name, mode);
}

Result<void> InstallDir::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  const auto src = parent_of(from);
  if (!src) return fail(src.error());
  const auto dst = parent_of(to);
  if (!dst) return fail(dst.error());
  return ok_or_errno(::renameat(src->dir.get(), src->name.c_str(), dst->dir.get(), dst->name.c_str()));
}

Result<void> InstallDir::remove(const std::filesystem::path& path) const {
  const auto parent = parent_of(path);
  if (!parent) return fail(parent.error());
  return ok_or_errno(::unlinkat(parent->dir.get(), parent->name.c_str(), 0));
}

Result<struct stat> InstallDir::lstat(const std::filesystem::path& path) const {
  const auto parent = parent_of(path);
  if (!parent) return fail(parent.error());
  struct stat st {};
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(Error::last_os());
  }
  return st;
}

std::uint64_t InstallDir::partial_len(const std::filesystem::path& path) const {
  const auto st = lstat(path);
  if (!st || S_ISLNK(st->st_mode)) return 0;
  return static_cast<std::uint64_t>(st->st_size);
}

void InstallDir::restore_execute_bit(const std::filesystem::path& path) const {
  if (!needs_execute_bit(path)) return;
  const auto parent = parent_of(path);
  if (!parent) return;
  // O_NONBLOCK: a FIFO planted at the name must not stall the download.
  const int fd = ::openat(parent->dir.get(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  (void)base::File(base::UniqueFd(fd)).add_execute_bits();
}

Result<void> InstallDir::sync() const { return base::sync_folder(fd_.get()); }

Result<void> InstallDir::sync_dir(const std::filesystem::path& dir) const {
  const auto fd = open_dir(dir, false);
  if (!fd) return fail(fd.error());
  return base::sync_folder(fd->get());
}

Result<void> InstallDir::sync_filesystem() const { return ok_or_errno(::syncfs(fd_.get())); }

namespace {

Error in_step(Error e, std::string_view context) {
  if (context.empty()) return e;
  return context_unless_unsafe(std::move(e), std::string(context));
}

// The context of a failed step; the check before the rename speaks for itself.
std::string_view context_of(const ReplaceContexts& contexts, base::ReplaceStep step) {
  switch (step) {
    case base::ReplaceStep::create: return contexts.create;
    case base::ReplaceStep::write: return contexts.write;
    case base::ReplaceStep::sync: return contexts.sync;
    case base::ReplaceStep::before_rename: return {};
    case base::ReplaceStep::rename: return contexts.rename;
  }
  return {};
}

}  // namespace

Result<void> replace_file(const InstallDir& dir, std::string_view name, std::string_view tmp_name,
                          std::string_view bytes, const ReplaceContexts& contexts,
                          const std::function<Result<void>()>& before_rename) {
  auto replaced = base::replace_in_folder(dir.fd(), name, tmp_name, bytes, before_rename);
  if (!replaced) return fail(in_step(std::move(replaced.error().error), context_of(contexts, replaced.error().step)));
  return {};
}

}  // namespace pelko::updater
