// Chosen members of a small JSON document that holds one object: the launcher's own files (version.json and
// the two state files in the install root).
//
// Strict where those files have rules: exactly one object with only JSON white space around it (a NUL byte
// is not the end of the text), no byte-order mark, valid UTF-8, each chosen member at most once and of its
// kind. Lenient everywhere else: any other member is skipped whatever valid JSON it holds, including numbers
// beyond every machine type and escapes of lone surrogates, which a general JSON library refuses while it
// reads. Skipped values are checked for syntax only, never converted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::updater {

enum class JsonKind { string, boolean };

struct JsonMember {
  std::string_view key;
  JsonKind kind;
};

struct JsonValue {
  bool present = false;
  bool boolean = false;  // JsonKind::boolean
  std::string text;      // JsonKind::string, as UTF-8
};

// One value per wanted member, in the order asked; nothing when the document is unusable. A wanted string
// holding a lone surrogate cannot be given as UTF-8 and makes the document unusable.
std::optional<std::vector<JsonValue>> read_json_members(std::string_view bytes, std::span<const JsonMember> wanted);

}  // namespace pelko::updater
