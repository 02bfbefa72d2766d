#include "updater/version_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "base/file.hpp"
#include "base/json_members.hpp"
#include "manifest/launcher_files.hpp"
#include "updater/install_tree.hpp"

namespace pelko::updater {
namespace {

using manifest::version_file_name;

std::string version_tmp_file_name() { return manifest::temporary_name(version_file_name); }

// Both members once each, as strings; any other member is skipped.
constexpr std::array<base::JsonMember, 2> record_members{
    {{"version", base::JsonKind::string}, {"base_version", base::JsonKind::string}}};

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

// The target, then the temporary file.
Result<void> check_record_paths(const std::filesystem::path& install_dir) {
  if (auto safe = ensure_safe_install_path(install_dir, install_dir / version_file_name); !safe) return safe;
  return ensure_safe_install_path(install_dir, install_dir / version_tmp_file_name());
}

}  // namespace

std::optional<manifest::LocalVersion> parse_local_version(std::string_view bytes) {
  const auto values = base::read_json_members(bytes, record_members);
  if (!values || !(*values)[0].present || !(*values)[1].present) return std::nullopt;
  return manifest::LocalVersion{(*values)[0].text, (*values)[1].text};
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
  const auto bytes = base::read_whole_file(dir.fd(), version_file_name);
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
  return replace_file(dir, version_file_name, version_tmp_file_name(), serialize_local_version(record),
                      {.create = "create temporary version file",
                       .write = "write temporary version file",
                       .sync = "sync temporary version file",
                       .rename = "replace version.json"},
                      [&dir] { return ensure_safe_install_path(dir.root(), dir.root() / version_tmp_file_name()); });
}

Result<void> write_version_file_atomic(const std::filesystem::path& install_dir, const manifest::LocalVersion& record) {
  const auto dir = InstallDir::open(install_dir);
  if (!dir) {
    // The checks come first and may fail on their own; past them, a folder that cannot be opened is one in
    // which the temporary file cannot be created.
    if (auto safe = check_record_paths(install_dir); !safe) return safe;
    return fail(context_unless_unsafe(dir.error(), "create temporary version file"));
  }
  return write_version_file_atomic(*dir, record);
}

Result<void> sync_install_directory(const InstallDir& dir) {
  return with_context(dir.sync(), "sync install directory");
}

Result<void> sync_install_directory(const std::filesystem::path& install_dir) {
  const int fd = ::open(install_dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::last_os().context("sync install directory"));
  const base::UniqueFd owned(fd);
  if (::fsync(owned.get()) != 0) return fail(Error::last_os().context("sync install directory"));
  return {};
}

}  // namespace pelko::updater
