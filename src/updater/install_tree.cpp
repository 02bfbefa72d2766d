#include "updater/install_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/utf8.hpp"

namespace pelko::updater {
namespace {

// Lexical components: a leading "/" is its own component; empty and "." pieces vanish.
std::vector<std::string> lexical_components(std::string_view text) {
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, slash - start);
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = slash + 1;
  }
  return out;
}

}  // namespace

Error outside_root_error() { return Error::msg(std::string(unsafe_outside_root_text)); }

bool is_unsafe_install_error(const Error& e) {
  return e.frames().size() == 1 && (e.full_text() == unsafe_link_text || e.full_text() == unsafe_outside_root_text);
}

Error context_unless_unsafe(Error e, std::string context) {
  if (is_unsafe_install_error(e)) return e;
  return std::move(e).context(std::move(context));
}

Result<std::vector<std::string>> components_under(const std::filesystem::path& install_dir,
                                                  const std::filesystem::path& path) {
  const auto root = lexical_components(install_dir.native());
  auto all = lexical_components(path.native());
  if (all.size() < root.size() || !std::equal(root.begin(), root.end(), all.begin())) {
    return fail(outside_root_error());
  }
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(root.size()));
  return all;
}

Result<void> ensure_safe_install_path(const std::filesystem::path& install_dir, const std::filesystem::path& path) {
  const auto rest = components_under(install_dir, path);
  if (!rest) return fail(rest.error());
  std::filesystem::path probe = install_dir;
  for (const auto& component : *rest) {
    probe /= component;
    struct stat st {};
    if (::lstat(probe.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // deeper components cannot exist
      return fail(Error::last_os().context(std::string(inspect_tree_context)));
    }
    if (S_ISLNK(st.st_mode)) return fail(link_in_tree_error());
  }
  return {};
}

bool needs_execute_bit(const std::filesystem::path& path) {
  const auto components = lexical_components(path.native());
  if (components.empty()) return false;
  const std::string& name = components.back();
  if (name == "/" || name == ".." || !base::is_valid_utf8(name)) return false;
  static constexpr std::array<std::string_view, 3> executables = {
      "PelkoClient-Linux-Shipping", "PelkoServer-Linux-Shipping", "crashpad_handler"};
  return name.ends_with(".sh") || std::ranges::find(executables, name) != executables.end();
}

void restore_execute_bit(const std::filesystem::path& path) {
  if (!needs_execute_bit(path)) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  (void)::chmod(path.c_str(), (st.st_mode & 07777) | 0111);
}

std::filesystem::path tmp_path(const std::filesystem::path& dest) {
  return std::filesystem::path(dest.native() + std::string(partial_suffix));
}

std::uint64_t partial_len(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace pelko::updater
