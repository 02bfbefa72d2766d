#include "base/json_members.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

#include "base/utf8.hpp"

namespace pelko::base {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The grammar of RFC 8259 over text already known to be valid UTF-8. Every reading member returns false at
// the first byte that does not fit; the document is then unusable, so where exactly does not matter.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool eat(char c) {
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool eat_one_of(std::string_view chars) {
    if (pos_ == text_.size() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }
  bool literal(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  void skip_white_space() {
    while (pos_ < text_.size() && is_white_space(text_[pos_])) ++pos_;
  }
  std::size_t position() const { return pos_; }

  // A string, decoded into `out` when one is given; `lone_surrogate()` then tells whether an escape named
  // half of a surrogate pair alone, which no UTF-8 text can hold, and `lone_escapes` (when given) gets the
  // offset of each such escape.
  bool string(std::string* out, std::vector<std::size_t>* lone_escapes = nullptr) {
    lone_surrogate_ = false;
    if (!eat('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out != nullptr) *out += c;
        continue;
      }
      if (pos_ == text_.size()) return false;
      const char e = text_[pos_++];
      if (e == 'u') {
        const std::size_t escape = pos_ - 2;
        if (!unicode_escape(out)) return false;
        if (lone_escapes != nullptr && lone_escape_) lone_escapes->push_back(escape);
        continue;
      }
      const auto simple = std::string_view("\"\\/bfnrt").find(e);
      if (simple == std::string_view::npos) return false;
      if (out != nullptr) *out += "\"\\/\b\f\n\r\t"[simple];
    }
    return false;  // no closing quote
  }
  bool lone_surrogate() const { return lone_surrogate_; }

  // Any length, any exponent: only the form is checked.
  bool number() {
    eat('-');
    if (!eat('0') && !digits()) return false;  // no leading zero: after one, a digit ends the number
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  // A whole value of any kind, however deeply nested, without recursion and without converting anything.
  bool skip_value() {
    std::string owed;  // the closing brackets of the containers still open, innermost last
    for (;;) {
      skip_white_space();
      if (eat('{')) {
        skip_white_space();
        if (!eat('}')) {
          owed += '}';
          if (!member_name()) return false;
          continue;
        }
      } else if (eat('[')) {
        skip_white_space();
        if (!eat(']')) {
          owed += ']';
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value ended: close the containers that end with it, or go on to the next element.
      for (;;) {
        if (owed.empty()) return true;
        skip_white_space();
        if (eat(owed.back())) {
          owed.pop_back();
          continue;
        }
        if (!eat(',')) return false;
        if (owed.back() == '}' && !member_name()) return false;
        break;
      }
    }
  }

 private:
  // After "\u": four hexadecimal digits, joined with a second escape when the two make a surrogate pair.
  bool unicode_escape(std::string* out) {
    lone_escape_ = false;
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
      const std::size_t second = pos_;
      pos_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        if (out != nullptr) append_utf8(*out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = second;  // the next escape stands on its own
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      lone_surrogate_ = true;
      lone_escape_ = true;
      return true;
    }
    if (out != nullptr) append_utf8(*out, cp);
    return true;
  }

  bool hex4(std::uint32_t& cp) {
    if (text_.size() - pos_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool scalar() {
    if (pos_ == text_.size()) return false;
    switch (text_[pos_]) {
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // The name of a member inside a skipped object, and its colon.
  bool member_name() {
    skip_white_space();
    if (!string(nullptr)) return false;
    skip_white_space();
    return eat(':');
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool lone_surrogate_ = false;
  bool lone_escape_ = false;  // the last escape read
};

bool read_wanted(Cursor& in, JsonKind kind, JsonValue& value) {
  if (kind == JsonKind::string) return in.string(&value.text) && !in.lone_surrogate();
  if (in.literal("true")) {
    value.boolean = true;
    return true;
  }
  return in.literal("false");
}

// Whether a double cannot hold the number: the decision of the C library's conversion, which JSON libraries
// make their own, taken in the "C" locale whatever the process's is. Without an exponent a number needs 309
// digits before it leaves the range, and most numbers are short: those are answered without converting.
bool beyond_double(std::string_view number) {
  if (number.size() < 309 && number.find_first_of("eE") == std::string_view::npos) return false;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return false;
  const std::string text(number);
  return !std::isfinite(strtod_l(text.c_str(), nullptr, c_locale));
}

}  // namespace

std::vector<JsonUnrepresentable> find_json_unrepresentable(std::string_view bytes) {
  std::vector<JsonUnrepresentable> places;
  std::vector<std::size_t> escapes;
  Cursor in(bytes);
  for (std::size_t token = 0;; ++token) {
    // Brackets and separators stand between the scalar tokens.
    do {
      in.skip_white_space();
    } while (in.eat_one_of("{}[]:,"));
    if (in.at_end()) break;
    const std::size_t start = in.position();
    const char first = bytes[start];
    if (first == '"') {
      escapes.clear();
      if (!in.string(nullptr, &escapes)) break;
      if (escapes.empty()) continue;
      if (!is_valid_utf8(bytes.substr(start, in.position() - start))) break;
      for (const std::size_t at : escapes) places.push_back({token, in.position(), at, 6});
    } else if (first == '-' || (first >= '0' && first <= '9')) {
      if (!in.number()) break;
      const std::string_view number = bytes.substr(start, in.position() - start);
      if (beyond_double(number)) places.push_back({token, in.position(), start, number.size()});
    } else if (!in.literal("true") && !in.literal("false") && !in.literal("null")) {
      break;
    }
  }
  return places;
}

std::string json_with_stand_ins(std::string_view bytes, std::span<const JsonUnrepresentable> places) {
  std::string text(bytes);
  for (const auto& place : places) {
    if (bytes.substr(place.offset).starts_with("\\u")) {
      text.replace(place.offset, place.length, "\\ufffd");
      continue;
    }
    // "0e0...0" after the sign, which stays: a number may follow another one with nothing between ("1-1e400"
    // is two). A number beyond a double has at least five bytes after its sign (1e309).
    const std::size_t digits = place.offset + (bytes[place.offset] == '-' ? 1 : 0);
    const std::size_t end = place.offset + place.length;
    text.replace(digits, end - digits, end - digits, '0');
    text[digits + 1] = 'e';
  }
  return text;
}

std::optional<JsonOpeningFault> check_json_opening(std::string_view bytes, JsonUtf8 utf8) {
  if (bytes.starts_with(byte_order_mark)) return JsonOpeningFault{JsonOpeningFault::Kind::byte_order_mark};
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    return JsonOpeningFault{JsonOpeningFault::Kind::nul_byte, nul};
  }
  if (utf8 == JsonUtf8::checked && !is_valid_utf8(bytes)) return JsonOpeningFault{JsonOpeningFault::Kind::not_utf8};
  return std::nullopt;
}

std::optional<std::vector<JsonValue>> read_json_members(std::string_view bytes, std::span<const JsonMember> wanted) {
  if (check_json_opening(bytes, JsonUtf8::checked)) return std::nullopt;
  MemberClaims<JsonMember> claims(wanted);
  std::vector<JsonValue> values(wanted.size());
  Cursor in(bytes);
  in.skip_white_space();
  if (!in.eat('{')) return std::nullopt;
  in.skip_white_space();
  if (!in.eat('}')) {
    do {
      in.skip_white_space();
      std::string name;
      if (!in.string(&name)) return std::nullopt;
      // A name with a lone surrogate equals no wanted name.
      using Claim = MemberClaims<JsonMember>::Claim;
      const auto met = in.lone_surrogate() ? MemberClaims<JsonMember>::Met{Claim::other, 0} : claims.claim(name);
      in.skip_white_space();
      if (!in.eat(':')) return std::nullopt;
      in.skip_white_space();
      if (met.claim == Claim::repeated) return std::nullopt;
      if (met.claim == Claim::other) {
        if (!in.skip_value()) return std::nullopt;
      } else {
        JsonValue& value = values[met.index];
        value.present = true;
        if (!read_wanted(in, wanted[met.index].kind, value)) return std::nullopt;
      }
      in.skip_white_space();
    } while (in.eat(','));
    if (!in.eat('}')) return std::nullopt;
  }
  in.skip_white_space();
  if (!in.at_end()) return std::nullopt;
  return values;
}

}  // namespace pelko::base
