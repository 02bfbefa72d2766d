#include "channel/state_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform_fs/create_dir.hpp"
#include "updater/install_dir.hpp"
#include "updater/utf8.hpp"

namespace pelko::channel {
namespace {

using json = nlohmann::json;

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

}  // namespace

std::optional<Member> read_state_member(std::string_view bytes, std::string_view key, MemberKind kind) {
  if (bytes.starts_with("\xEF\xBB\xBF") || !updater::is_valid_utf8(bytes)) return std::nullopt;
  MemberSax sax(key, kind);
  try {
    if (!json::sax_parse(bytes.begin(), bytes.end(), &sax)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sax.member();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const updater::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  if (auto made = platform_fs::create_dir_all_robust(folder); !made) return made;
  const updater::UniqueFd fd(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
