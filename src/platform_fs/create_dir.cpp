#include "platform_fs/create_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace pelko::platform_fs {
namespace {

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

}  // namespace

Result<void> HostPlatform::create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  int err = make_one(path);
  if (err == ENOENT) {
    const auto parent = path.parent_path();
    if (parent == path) return fail(Error::os(err));
    if (auto made = create_dir_all(parent); !made) return made;
    err = make_one(path);
  }
  if (err != 0) return fail(Error::os(err));
  return {};
}

Result<void> create_dir_all_robust(const std::filesystem::path& path) {
  return create_dir_all_with<HostPlatform>(path);
}

}  // namespace pelko::platform_fs
