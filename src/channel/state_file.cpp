#include "channel/state_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::channel {
namespace {

using json = nlohmann::json;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Follows one member of the top-level object; everything deeper is skipped.
class MemberSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  MemberSax(std::string_view key, MemberKind kind) : key_(key), kind_(kind) {}

  bool null() { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }

  bool boolean(bool value) {
    if (!wanted_value()) return depth_ > 0;
    member_.boolean = value;
    return kind_ == MemberKind::boolean;
  }

  bool string(string_t& value) {
    if (!wanted_value()) return depth_ > 0;
    member_.text = std::move(value);
    return kind_ == MemberKind::string;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    pending_ = depth_ == 1 && k == key_;
    if (pending_ && member_.present) return false;  // the key twice
    if (pending_) member_.present = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const Member& member() const { return member_; }

 private:
  bool scalar() { return depth_ > 0 && !wanted_value(); }

  // True once for the value that follows the wanted key.
  bool wanted_value() { return std::exchange(pending_, false); }

  bool open(bool object) {
    if (depth_ == 0 && (!object || started_)) return false;
    if (wanted_value()) return false;
    started_ = true;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  MemberKind kind_;
  Member member_;
  int depth_ = 0;
  bool started_ = false;
  bool pending_ = false;
};

// Like `mkdir -p`: a folder that exists already (or appears meanwhile) is no error.
Result<void> create_dir_all(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int err = errno;
  std::error_code ec;
  if (err != ENOENT) {
    if (std::filesystem::is_directory(folder, ec)) return {};
    return fail(Error::os(err));
  }
  const auto parent = folder.parent_path();
  if (parent == folder) return fail(Error::os(err));
  if (auto made = create_dir_all(parent); !made) return made;
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  err = errno;
  if (std::filesystem::is_directory(folder, ec)) return {};
  return fail(Error::os(err));
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (!is_continuation(static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<Member> read_state_member(std::string_view bytes, std::string_view key, MemberKind kind) {
  if (bytes.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(bytes)) return std::nullopt;
  MemberSax sax(key, kind);
  try {
    if (!json::sax_parse(bytes.begin(), bytes.end(), &sax)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sax.member();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> write_state_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
  if (auto made = create_dir_all(folder); !made) return made;
  const Fd fd(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(Error::last_os());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::last_os());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace pelko::channel
