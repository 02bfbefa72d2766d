#include "core/locations.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/uuid.hpp"
#include "channel/state_file.hpp"
#include "manifest/launcher_files.hpp"

namespace pelko::core {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// A relative path names no folder of its own, only one below wherever the process happens to run.
bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// $HOME when it is an absolute path, else the account's home folder when that is one.
std::optional<std::string> home_dir() {
  if (const auto home = env("HOME"); home && is_absolute(*home)) return std::string(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || !is_absolute(found->pw_dir)) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                   std::optional<std::string_view> home) {
  if (xdg_data_home && is_absolute(*xdg_data_home)) return std::filesystem::path(*xdg_data_home);
  if (home && is_absolute(*home)) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

Result<std::filesystem::path> install_root() {
  const auto home = home_dir();
  const auto data = data_dir_from(env("XDG_DATA_HOME"), home ? std::optional<std::string_view>(*home) : std::nullopt);
  if (!data) return fail_msg(std::string(no_data_dir_text));
  return *data / "Pelko";
}

SelectedInstall select_install(const std::filesystem::path& root) {
  if (channel::LauncherSettings::load(root).experimental) {
    return {channel::Channel::experimental, root / channel::experimental_folder};
  }
  return {channel::Channel::production, root};
}

Result<SelectedInstall> selected_install() {
  const auto root = install_root();
  if (!root) return fail(root.error());
  return select_install(*root);
}

Result<std::filesystem::path> game_exe(const std::filesystem::path& install_folder) {
  const auto path = install_folder / "Pelko" / "Binaries" / "Linux" / "PelkoClient-Linux-Shipping";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_msg("Game executable not found: " + path.string());
  return path;
}

Result<std::string> load_or_create_install_id(const std::filesystem::path& folder) {
  const auto member = channel::read_state_member(folder / manifest::install_id_file_name, "id", base::JsonKind::string);
  if (member && member->present && !member->text.empty()) return member->text;
  std::string id = base::to_string(base::uuid_v4(), true);
  const std::string bytes = R"({"id":")" + id + R"("})";
  if (auto written = channel::write_state_file(folder, manifest::install_id_file_name, bytes); !written) {
    return fail(std::move(written.error()));
  }
  return id;
}

}  // namespace pelko::core
