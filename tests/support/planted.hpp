// What a careless writer would follow, block on or write through, planted at a name for a test; a small
// file system that can be filled to its last byte; and a guard that turns a hang into a prompt failure.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace pelko::testing {

enum class Planted { fifo, socket, device, folder, hard_link, symlink };

inline const char* name_of(Planted p) {
  switch (p) {
    case Planted::fifo: return "FIFO";
    case Planted::socket: return "socket";
    case Planted::device: return "character device";
    case Planted::folder: return "folder";
    case Planted::hard_link: return "hard link";
    case Planted::symlink: return "symbolic link";
  }
  return "?";
}

// Puts `p` at `at`; the two links point at `target`, which must exist. False when this system cannot make
// it (a device node needs the right to make one).
inline bool plant(Planted p, const std::filesystem::path& at, const std::filesystem::path& target = {}) {
  std::filesystem::create_directories(at.parent_path());
  switch (p) {
    case Planted::fifo: return ::mkfifo(at.c_str(), 0666) == 0;
    case Planted::socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (at.native().size() >= sizeof addr.sun_path) return false;
      std::strcpy(addr.sun_path, at.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
      if (fd >= 0) ::close(fd);  // the socket file stays
      return bound;
    }
    case Planted::device: return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;  // /dev/full
    case Planted::folder: return std::filesystem::create_directory(at);
    case Planted::hard_link: return ::link(target.c_str(), at.c_str()) == 0;
    case Planted::symlink: return ::symlink(target.c_str(), at.c_str()) == 0;
  }
  return false;
}

// The kind of what sits at `at`, links not followed; 0 when nothing does.
inline mode_t kind_at(const std::filesystem::path& at) {
  struct stat st {};
  return ::lstat(at.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Runs `work` on a thread of its own and returns its result. A run still going after `limit` is a hang, not
// a slow machine: a thread blocked in open(2) can be neither cancelled nor joined, so it is left blocked and
// the test fails with an exception, which still lets the test's own servers and folders be cleaned up.
// `while_running` runs on the calling thread meanwhile, for example to cancel the work.
template <class F, class G>
auto ends_within(std::chrono::seconds limit, F work, G while_running) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  std::thread runner(std::move(task));
  while_running(result);
  if (result.wait_for(limit) != std::future_status::ready) {
    runner.detach();
    throw std::runtime_error("hung: the call had not ended after " + std::to_string(limit.count()) + " s");
  }
  runner.join();
  return result.get();
}

template <class F>
auto ends_within(std::chrono::seconds limit, F work) -> decltype(work()) {
  return ends_within(limit, std::move(work), [](const auto&) {});
}

// A tmpfs of a few pages mounted on `at` while the object lives. Mounting needs root and the right to
// mount; `mounted()` tells whether it worked, so that a test can skip where it did not.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }

  // Writes a filler file until the file system refuses another byte, as a full disk would.
  bool fill() const {
    const int fd = ::open((at_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    for (std::size_t n = block.size(); n > 0; n /= 2) {
      while (::write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
      }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace pelko::testing
