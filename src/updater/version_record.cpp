#include "updater/version_record.hpp"

#include <fcntl.h>

#include <array>
#include <nlohmann/json.hpp>

#include "updater/install_tree.hpp"
#include "updater/utf8.hpp"

namespace pelko::updater {
namespace {

using Json = nlohmann::json;

// Takes the two known members of the top-level object, each exactly once and as a string; everything
// else at the top level is skipped, whatever it holds.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<manifest::LocalVersion> result() const {
    if (!version_ || !base_version_) return std::nullopt;
    return manifest::LocalVersion{*version_, *base_version_};
  }

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t) override { return other_value(); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool binary(binary_t&) override { return other_value(); }

  bool string(string_t& value) override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && pending_ != nullptr) *pending_ = std::move(value);
    pending_ = nullptr;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_ = name == "version" ? &version_ : name == "base_version" ? &base_version_ : nullptr;
    return pending_ == nullptr || !pending_->has_value();  // a known member given twice
  }

  bool start_object(std::size_t) override { return open_container(true); }
  bool start_array(std::size_t) override { return open_container(false); }
  bool end_object() override { return close_container(); }
  bool end_array() override { return close_container(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool other_value() {
    if (depth_ == 0 || (depth_ == 1 && pending_ != nullptr)) return false;
    return true;
  }
  bool open_container(bool is_object) {
    if (depth_ == 0 && !is_object) return false;
    if (depth_ == 1 && pending_ != nullptr) return false;
    ++depth_;
    return true;
  }
  bool close_container() {
    --depth_;
    pending_ = nullptr;
    return true;
  }

  int depth_ = 0;
  std::optional<std::string>* pending_ = nullptr;  // the known member whose value comes next
  std::optional<std::string> version_;
  std::optional<std::string> base_version_;
};

void append_json_string(std::string& out, std::string_view text) {
  static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::optional<std::string> read_whole(const InstallFile& file) {
  std::string out;
  std::array<char, 4096> buf{};
  for (;;) {
    const auto n = file.read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// The link texts are complete errors; every other failure gets the step's context.
Error at_step(Error e, std::string_view step) {
  if (is_unsafe_install_error(e)) return e;
  return std::move(e).context(std::string(step));
}

// The target, then the temporary file.
Result<void> check_record_paths(const std::filesystem::path& install_dir) {
  if (auto safe = ensure_safe_install_path(install_dir, install_dir / version_file_name); !safe) return safe;
  return ensure_safe_install_path(install_dir, install_dir / version_tmp_file_name);
}

}  // namespace

std::optional<manifest::LocalVersion> parse_local_version(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(bytes)) return std::nullopt;
  RecordReader reader;
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.result();
}

std::string serialize_local_version(const manifest::LocalVersion& record) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"version\": ";
  append_json_string(out, record.version);
  out += ",\n  \"base_version\": ";
  append_json_string(out, record.base_version);
  out += "\n}";
  return out;
}

std::optional<manifest::LocalVersion> read_local(const InstallDir& dir) {
  // Opened without O_NOFOLLOW: the reader follows a link here, it only ever reads.
  const int fd = ::openat(dir.fd(), std::string(version_file_name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto bytes = read_whole(InstallFile(UniqueFd(fd)));
  if (!bytes) return std::nullopt;
  return parse_local_version(*bytes);
}

std::optional<manifest::LocalVersion> read_local(const std::filesystem::path& install_dir) {
  const auto dir = InstallDir::open(install_dir);
  if (!dir) return std::nullopt;
  return read_local(*dir);
}

Result<void> write_version_file_atomic(const InstallDir& dir, const manifest::LocalVersion& record) {
  if (auto safe = check_record_paths(dir.root()); !safe) return safe;
  const std::string bytes = serialize_local_version(record);
  {
    const auto file = dir.open_file(version_tmp_file_name, OpenMode::create_truncate);
    if (!file) return fail(at_step(file.error(), "create temporary version file"));
    if (auto written = file->write_all(bytes); !written) {
      return fail(at_step(written.error(), "write temporary version file"));
    }
    // Writes go straight to the descriptor, so there is no user-space buffer to flush before the fsync.
    if (auto synced = file->sync(); !synced) return fail(at_step(synced.error(), "sync temporary version file"));
  }
  if (auto safe = ensure_safe_install_path(dir.root(), dir.root() / version_tmp_file_name); !safe) return safe;
  if (auto renamed = dir.rename(version_tmp_file_name, version_file_name); !renamed) {
    return fail(at_step(renamed.error(), "replace version.json"));
  }
  return {};
}

Result<void> write_version_file_atomic(const std::filesystem::path& install_dir, const manifest::LocalVersion& record) {
  const auto dir = InstallDir::open(install_dir);
  if (!dir) {
    // The checks come first and may fail on their own; past them, a folder that cannot be opened is one in
    // which the temporary file cannot be created.
    if (auto safe = check_record_paths(install_dir); !safe) return safe;
    return fail(at_step(dir.error(), "create temporary version file"));
  }
  return write_version_file_atomic(*dir, record);
}

Result<void> sync_install_directory(const InstallDir& dir) {
  return with_context(dir.sync(), "sync install directory");
}

Result<void> sync_install_directory(const std::filesystem::path& install_dir) {
  const int fd = ::open(install_dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::last_os().context("sync install directory"));
  const UniqueFd owned(fd);
  if (::fsync(owned.get()) != 0) return fail(Error::last_os().context("sync install directory"));
  return {};
}

}  // namespace pelko::updater
