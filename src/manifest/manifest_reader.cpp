// The strict manifest reader. nlohmann-json's DOM reader would keep the last of two equal keys and skip a
// byte-order mark, so the document is read through its SAX interface with our own record tracking: members
// are checked in document order and the first fault ends the reading. The checks before the parse and the
// rule that a named member counts once are those of every strict reader of ours (base/json_members.hpp);
// the parse stays the library's, whose fault reasons and positions this reader's texts are made of, and
// which meets a byte that is not UTF-8 in document order, after any fault before it.
//
// Unknown members are skipped whatever valid JSON they hold, but the library refuses a number beyond a
// double or a lone surrogate escape as it reads, before the reader could skip it. Such places get stand-ins
// of the same length before the parse; a value the reader keeps or refuses may not be one, and the parse
// runs again without that stand-in, so that the library meets it and fails as it would have.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_members.hpp"
#include "manifest/manifest.hpp"

namespace pelko::manifest {
namespace {

using json = nlohmann::json;

// The records of the format and, for each, its keys in field order.
enum class Record { manifest, file_set, patch_set, file };

struct Field {
  std::string_view key;
  enum class Kind { string, object, array, unsigned_integer } kind;
};

constexpr std::array<Field, 4> manifest_fields{{{"version", Field::Kind::string},
                                                {"base_version", Field::Kind::string},
                                                {"base", Field::Kind::object},
                                                {"patch", Field::Kind::object}}};
constexpr std::array<Field, 1> file_set_fields{{{"files", Field::Kind::array}}};
constexpr std::array<Field, 2> patch_set_fields{{{"from_base", Field::Kind::string}, {"files", Field::Kind::array}}};
constexpr std::array<Field, 3> file_fields{{{"path", Field::Kind::string},
                                            {"sha256", Field::Kind::string},
                                            {"size_bytes", Field::Kind::unsigned_integer}}};

std::span<const Field> fields_of(Record r) {
  switch (r) {
    case Record::manifest: return manifest_fields;
    case Record::file_set: return file_set_fields;
    case Record::patch_set: return patch_set_fields;
    case Record::file: return file_fields;
  }
  return {};
}

std::string_view kind_name(Field::Kind k) {
  switch (k) {
    case Field::Kind::string: return "a string";
    case Field::Kind::object: return "an object";
    case Field::Kind::array: return "an array";
    case Field::Kind::unsigned_integer: return "an unsigned 64-bit integer";
  }
  return "";
}

// The line and column, both from 1 and the column in bytes, of the byte at which the library stopped:
// the last of the `position` bytes it read, or the end of the document.
std::string position_text(std::string_view bytes, std::size_t position) {
  const std::size_t at = std::min(position == 0 ? 0 : position - 1, bytes.size());
  const std::string_view before = bytes.substr(0, at);
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  const auto line = 1 + std::ranges::count(before, '\n');
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// What the library found wrong and where, without the bytes it quotes from the document ("last read: '...'",
// "parsing '...'"): the retry rule and the error classifiers match texts by substring, so a server must not
// be able to write its own error text.
std::string library_reason(const nlohmann::detail::exception& e) {
  if (e.id == 406) return "number overflow";  // a number beyond the range of a double
  std::string_view text = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
  if (const auto end_of_tag = text.find("] "); text.starts_with('[') && end_of_tag != text.npos) {
    text.remove_prefix(end_of_tag + 2);
  }
  if (const auto reason = text.find(": "); text.starts_with("parse error") && reason != text.npos) {
    text.remove_prefix(reason + 2);
  }
  return std::string(text.substr(0, text.find("; last read:")));
}

class ManifestSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // `bytes` is the text the library reads, with a stand-in at each of `stand_ins`.
  ManifestSax(std::string_view bytes, std::span<const base::JsonUnrepresentable> stand_ins)
      : bytes_(bytes), stand_ins_(stand_ins) {}

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(number_integer_t) { return scalar("a signed integer"); }
  bool number_float(number_float_t, const string_t&) { return scalar("a floating-point number"); }
  bool binary(binary_t&) { return scalar("binary data"); }

  bool number_unsigned(number_unsigned_t value) {
    if (const auto settled = skip_or_refuse_stand_in()) return *settled;
    if (!expect(Field::Kind::unsigned_integer, "an unsigned integer")) return false;
    size_bytes_ = value;
    return true;
  }

  bool string(string_t& value) {
    if (const auto settled = skip_or_refuse_stand_in()) return *settled;
    if (!expect(Field::Kind::string, "a string")) return false;
    return store_string(std::move(value));
  }

  bool start_object(std::size_t) {
    if (skip_container()) return true;
    if (stack_.empty()) {
      if (done_) return fault("trailing value after the manifest");
      stack_.push_back(Frame::of(Record::manifest));
      return true;
    }
    if (in_files_array_) {
      in_files_array_ = false;
      path_.reset();
      stack_.push_back(Frame::of(Record::file));
      return true;
    }
    if (!expect(Field::Kind::object, "an object")) return false;
    stack_.push_back(Frame::of(pending_key_ == "base" ? Record::file_set : Record::patch_set));
    return true;
  }

  bool end_object() {
    if (skip_end()) return true;
    const Frame& frame = stack_.back();
    if (const auto missing = frame.claims.first_missing()) {
      return fault("missing field `" + std::string(frame.claims.members()[*missing].key) + "`");
    }
    const Record record = frame.record;
    stack_.pop_back();
    if (record == Record::file) {
      files_target().push_back(ManifestFile{std::move(*path_), std::move(sha256_), size_bytes_});
      in_files_array_ = true;  // the array may hold another element
    }
    if (stack_.empty()) done_ = true;
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_container()) return true;
    if (stack_.empty()) return fault("invalid type: expected the manifest object, found an array");
    if (in_files_array_) return fault("invalid type for an element of `files`: expected an object, found an array");
    if (!expect(Field::Kind::array, "an array")) return false;
    in_files_array_ = true;
    return true;
  }

  bool end_array() {
    if (skip_end()) return true;
    in_files_array_ = false;
    return true;
  }

  bool key(string_t& k) {
    // A name with a stand-in matches no key of a record: its member is skipped.
    meet_token();
    if (skip_depth_ > 0) return true;
    auto& claims = stack_.back().claims;
    const auto met = claims.claim(k);
    switch (met.claim) {
      case Claims::Claim::repeated: return fault("duplicate field `" + k + "`");
      case Claims::Claim::first:
        pending_ = claims.members()[met.index];
        pending_key_ = pending_->key;
        return true;
      case Claims::Claim::other: break;
    }
    pending_.reset();
    skipping_ = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (error_) return false;
    // The library stopped at a token that holds a stand-in, one it would have refused for what stood there.
    const std::size_t token = tokens_met_;
    if (next_stand_in_ < stand_ins_.size() && stand_ins_[next_stand_in_].token == token &&
        stand_ins_[next_stand_in_].offset < position && position <= stand_ins_[next_stand_in_].token_end) {
      refused_stand_in_ = token;
      return false;
    }
    error_ = syntax_fault(position, e);
    syntax_fault_at_ = position;
    return false;
  }

  // The token whose stand-in the reading could not take, when that ended it.
  std::optional<std::size_t> refused_stand_in() const { return refused_stand_in_; }

  // Whether the reading found a fault before it came to the end of the text.
  bool fault_within_text() const { return error_ && (!syntax_fault_at_ || *syntax_fault_at_ <= bytes_.size()); }

  Result<Manifest> finish(bool parsed) {
    if (error_) return fail_msg(std::move(*error_));
    if (!parsed || !done_) return fail_msg("invalid manifest document");
    return std::move(manifest_);
  }

 private:
  using Claims = base::MemberClaims<Field>;
  struct Frame {
    Record record;
    Claims claims;
    static Frame of(Record r) { return {r, Claims(fields_of(r))}; }
  };

  // Counts a member name or scalar value, met in document order; true when it holds a stand-in.
  bool meet_token() {
    const std::size_t token = tokens_met_++;
    bool stand_in = false;
    for (; next_stand_in_ < stand_ins_.size() && stand_ins_[next_stand_in_].token == token; ++next_stand_in_) {
      stand_in = true;
    }
    return stand_in;
  }

  // For a scalar value: true when it is skipped, false when it holds a stand-in that the reader would keep
  // or refuse, nothing when the reader goes on to check it.
  std::optional<bool> skip_or_refuse_stand_in() {
    const bool stand_in = meet_token();
    if (skip_value()) return true;
    if (!stand_in) return std::nullopt;
    refused_stand_in_ = tokens_met_ - 1;
    return false;
  }

  // Unknown keys are skipped together with their value, however deep it is.
  bool skip_value() {
    if (skip_depth_ > 0) return true;
    if (skipping_) {
      skipping_ = false;
      return true;
    }
    return false;
  }
  bool skip_container() {
    if (skip_depth_ > 0 || skipping_) {
      skipping_ = false;
      ++skip_depth_;
      return true;
    }
    return false;
  }
  bool skip_end() {
    if (skip_depth_ == 0) return false;
    --skip_depth_;
    return true;
  }

  bool scalar(std::string_view found) {
    if (const auto settled = skip_or_refuse_stand_in()) return *settled;
    return expect(std::nullopt, found);
  }

  // Checks that the value just met is what the pending field (or the document, or a `files` element) wants.
  bool expect(std::optional<Field::Kind> kind, std::string_view found) {
    if (stack_.empty()) {
      return fault(done_ ? "trailing value after the manifest"
                         : "invalid type: expected the manifest object, found " + std::string(found));
    }
    if (in_files_array_) {
      return fault("invalid type for an element of `files`: expected an object, found " + std::string(found));
    }
    if (!pending_) return fault("unexpected " + std::string(found));
    if (!kind || pending_->kind != *kind) {
      return fault("invalid type for `" + std::string(pending_key_) + "`: expected " +
                   std::string(kind_name(pending_->kind)) + ", found " + std::string(found));
    }
    return true;
  }

  bool store_string(std::string value) {
    const Record record = stack_.back().record;
    const std::string_view key = pending_key_;
    std::expected<std::string, std::string> kept;
    if (record == Record::file && key == "path") {
      auto path = ManifestPath::parse(std::move(value));
      if (!path) return fault(std::move(path.error()));
      path_ = std::move(*path);
      return true;
    }
    if (record == Record::file) {
      kept = deserialize_sha256(value);
      if (kept) sha256_ = std::move(*kept);
    } else if (record == Record::patch_set) {
      kept = deserialize_patch_base(value);
      if (kept) manifest_.patch.from_base = std::move(*kept);
    } else {
      kept = deserialize_release_version(value);
      if (kept) (key == "version" ? manifest_.version : manifest_.base_version) = std::move(*kept);
    }
    return kept ? true : fault(std::move(kept.error()));
  }

  std::vector<ManifestFile>& files_target() {
    return stack_.back().record == Record::file_set ? manifest_.base.files : manifest_.patch.files;
  }

  bool fault(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::string syntax_fault(std::size_t position, const nlohmann::detail::exception& e) const {
    return library_reason(e) + " at " + position_text(bytes_, position);
  }

  std::string_view bytes_;  // the text read, for the position of a syntax fault
  std::span<const base::JsonUnrepresentable> stand_ins_;
  std::size_t next_stand_in_ = 0;  // the first of `stand_ins_` in a token not met yet
  std::size_t tokens_met_ = 0;
  std::optional<std::size_t> refused_stand_in_;
  std::optional<std::size_t> syntax_fault_at_;  // the library's position of its fault
  Manifest manifest_;
  // The file record being read.
  std::optional<ManifestPath> path_;
  std::string sha256_;
  std::uint64_t size_bytes_ = 0;
  std::vector<Frame> stack_;
  std::optional<Field> pending_;
  std::string_view pending_key_;
  bool in_files_array_ = false;
  bool skipping_ = false;
  std::size_t skip_depth_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;
};

}  // namespace

Result<Manifest> read_manifest(std::string_view bytes) {
  // The JSON library would skip a byte-order mark silently, which can only come first. It takes a NUL byte for
  // the end of its input, so it reads the text before the first one: a fault there comes first, and if the
  // reading gets to the end of it, the NUL byte is the fault.
  std::optional<std::size_t> nul;
  if (const auto opening = base::check_json_opening(bytes, base::JsonUtf8::left_to_the_parse)) {
    if (opening->kind == base::JsonOpeningFault::Kind::byte_order_mark) {
      return fail_msg("unexpected byte-order mark at the start of the document");
    }
    nul = opening->offset;
  }
  const std::string_view text = bytes.substr(0, nul.value_or(bytes.size()));
  auto stand_ins = base::find_json_unrepresentable(text);
  for (;;) {
    std::string with_stand_ins;
    std::string_view read = text;
    if (!stand_ins.empty()) {
      with_stand_ins = base::json_with_stand_ins(text, stand_ins);
      read = with_stand_ins;
    }
    ManifestSax sax(read, stand_ins);
    const bool parsed = json::sax_parse(read.begin(), read.end(), &sax, json::input_format_t::json, true, false);
    if (const auto token = sax.refused_stand_in()) {
      std::erase_if(stand_ins, [&](const base::JsonUnrepresentable& place) { return place.token == *token; });
      continue;
    }
    if (nul && !sax.fault_within_text()) return fail_msg("unexpected NUL byte at offset " + std::to_string(*nul));
    return sax.finish(parsed);
  }
}

}  // namespace pelko::manifest
