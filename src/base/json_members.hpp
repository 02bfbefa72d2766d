// The strict JSON reading our own documents share: the checks made before any parse, the rule that a named
// member counts once and any other name is skipped, the stand-ins that let a general JSON library skip what
// it cannot represent, and the reader of chosen members of a small document that holds one object (the
// launcher's own files: version.json and the two state files in the install root).
//
// That reader is strict where those files have rules: exactly one object with only JSON white space around it
// (a NUL byte is not the end of the text), no byte-order mark, valid UTF-8, each chosen member at most once
// and of its kind. Lenient everywhere else: any other member is skipped whatever valid JSON it holds,
// including numbers beyond every machine type and escapes of lone surrogates, which a general JSON library
// refuses while it reads. Skipped values are checked for syntax only, never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::base {

// Whether `check_json_opening` checks the UTF-8 of the whole text, or leaves it to a parse that meets the
// bytes in document order.
enum class JsonUtf8 { checked, left_to_the_parse };

struct JsonOpeningFault {
  enum class Kind { byte_order_mark, nul_byte, not_utf8 };
  Kind kind;
  std::size_t offset = 0;  // of the NUL byte
};

// The checks before a strict parse, in this order: a byte-order mark, which JSON libraries skip silently
// although it is not white space; a NUL byte, which some take for the end of the text and which JSON text
// never holds unescaped (the first one's offset); then, when asked, text that is not UTF-8.
std::optional<JsonOpeningFault> check_json_opening(std::string_view bytes, JsonUtf8 utf8);

// A place where valid JSON holds what a general JSON library refuses while it reads, because its own types
// cannot represent it: a number beyond the range of a double, or the escape of one half of a surrogate pair
// alone, which no UTF-8 text holds. A reader that skips the value holding it has no reason to refuse it.
struct JsonUnrepresentable {
  std::size_t token;      // the scalar token that holds it: member names and scalar values, from 0 in document order
  std::size_t token_end;  // the offset just past that token
  std::size_t offset;     // of the place's own bytes: the whole number, or the six bytes of the escape
  std::size_t length;
};

// Each such place in `bytes`, in document order. The text is read as a sequence of JSON tokens (their order
// is left to the parse that follows) as far as it is one: up to the first byte that begins no token, or to a
// token no parse accepts, where that parse stops before any later place matters. A string holding a place
// counts only when it is otherwise valid, UTF-8 included, so that the place is the first fault in it.
std::vector<JsonUnrepresentable> find_json_unrepresentable(std::string_view bytes);

// `bytes` with a stand-in of the same length at each of `places`: 0 with a zero exponent for a number, the
// escape of U+FFFD for a lone surrogate. The stand-ins are representable, so a general JSON library reads
// the text whole, and every offset, line and column is that of `bytes`. Only a value that is skipped may
// hold one: its reader checks each token it keeps against `places`.
std::string json_with_stand_ins(std::string_view bytes, std::span<const JsonUnrepresentable> places);

// Which of an object's named members were met: each may be met once, and a name not among them is the
// reader's to skip. `Member` has a `key`; at most 32 of them.
template <class Member>
class MemberClaims {
 public:
  enum class Claim { other, first, repeated };
  struct Met {
    Claim claim;
    std::size_t index;  // of the member, unless `other`
  };

  explicit MemberClaims(std::span<const Member> members) : members_(members) {}

  Met claim(std::string_view key) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].key != key) continue;
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((seen_ & bit) != 0) return {Claim::repeated, i};
      seen_ |= bit;
      return {Claim::first, i};
    }
    return {Claim::other, members_.size()};
  }

  bool met(std::size_t index) const { return (seen_ & (std::uint32_t{1} << index)) != 0; }

  // The first member, in their order, that was not met.
  std::optional<std::size_t> first_missing() const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!met(i)) return i;
    }
    return std::nullopt;
  }

  std::span<const Member> members() const { return members_; }

 private:
  std::span<const Member> members_;
  std::uint32_t seen_ = 0;
};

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

}  // namespace pelko::base
