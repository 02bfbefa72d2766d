#include "channel/state_file.hpp"

#include <array>
#include <string>

#include "base/file.hpp"
#include "manifest/launcher_files.hpp"

namespace pelko::channel {

std::optional<base::JsonValue> read_state_member(const std::filesystem::path& path, std::string_view key,
                                                 base::JsonKind kind) {
  const auto bytes = base::read_whole_file(path);
  if (!bytes) return std::nullopt;
  const std::array<base::JsonMember, 1> wanted{{{key, kind}}};
  auto values = base::read_json_members(*bytes, wanted);
  if (!values) return std::nullopt;
  return std::move(values->front());
}

Result<void> write_state_file(const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
  if (auto made = base::create_dir_all_robust(folder); !made) return made;
  const auto dir = base::open_folder(folder);
  if (!dir) return fail(dir.error());
  if (auto replaced = base::replace_in_folder(dir->get(), name, manifest::temporary_name(name), bytes); !replaced) {
    return fail(std::move(replaced.error().error));
  }
  return base::sync_folder(dir->get());  // the rename itself survives a crash
}

}  // namespace pelko::channel
