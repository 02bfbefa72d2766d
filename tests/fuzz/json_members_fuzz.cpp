// Whatever bytes sit in version.json or a state file: no crash, no sanitizer report, and the same answer as
// a reference built on the JSON library's SAX reader wherever that library can answer at all (it refuses
// numbers beyond a double and lone surrogate escapes while it reads, and takes a NUL byte for the end of
// the text; those documents are checked against the rules they break instead).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_members.hpp"
#include "base/utf8.hpp"

namespace {

using pelko::base::JsonKind;
using pelko::base::JsonMember;
using pelko::base::JsonValue;
using Json = nlohmann::json;

constexpr JsonMember wanted[] = {{"a", JsonKind::string}, {"b", JsonKind::boolean}};

[[noreturn]] void broken(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "json members: %s: %.*s\n", what, static_cast<int>(bytes.size()), bytes.data());
  std::abort();
}

// The members "a" (a string) and "b" (a boolean) of the top-level object, each at most once; every other
// value skipped. `unanswerable` is set when the library stopped at something valid that it cannot hold.
class Reference final : public nlohmann::json_sax<Json> {
 public:
  bool unanswerable = false;
  std::vector<JsonValue> values = std::vector<JsonValue>(2);

  bool null() override { return other(); }
  bool boolean(bool v) override {
    if (pending_ == 1) {
      values[1].boolean = v;
      pending_ = -1;
      return true;
    }
    return other();
  }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& v) override {
    if (pending_ == 0) {
      values[0].text = v;
      pending_ = -1;
      return true;
    }
    return other();
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_ = name == "a" ? 0 : name == "b" ? 1 : -1;
    if (pending_ < 0) return true;
    if (values[static_cast<std::size_t>(pending_)].present) return false;
    values[static_cast<std::size_t>(pending_)].present = true;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    unanswerable = e.id == 406 || std::string_view(e.what()).find("surrogate") != std::string_view::npos;
    return false;
  }

 private:
  bool other() { return depth_ > 0 && pending_ < 0; }
  bool open(bool object) {
    if ((depth_ == 0 && !object) || pending_ >= 0) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  int pending_ = -1;  // the index of the wanted member whose value comes next
};

}  // namespace

// Undefined behaviour is recoverable by default; a fuzzer must stop at the first report.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto ours = pelko::base::read_json_members(bytes, wanted);
  if (ours) {
    if (bytes.find('\0') != std::string_view::npos) broken("accepted a NUL byte", bytes);
    if (bytes.starts_with("\xEF\xBB\xBF")) broken("accepted a byte-order mark", bytes);
    if (!pelko::base::is_valid_utf8(bytes)) broken("accepted invalid UTF-8", bytes);
    if (ours->size() != 2) broken("not one value per wanted member", bytes);
    if (!pelko::base::is_valid_utf8((*ours)[0].text)) broken("gave a string that is not UTF-8", bytes);
  }
  if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xEF\xBB\xBF") ||
      !pelko::base::is_valid_utf8(bytes)) {
    return 0;  // refused above whatever the library would say
  }
  Reference reference;
  bool read = false;
  try {
    read = Json::sax_parse(bytes.begin(), bytes.end(), &reference);
  } catch (const std::exception&) {
    read = false;
  }
  if (reference.unanswerable) return 0;
  if (read != ours.has_value()) {
    broken(read ? "refused what the reference reads" : "read what the reference refuses", bytes);
  }
  if (!read) return 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const JsonValue& a = (*ours)[i];
    const JsonValue& b = reference.values[i];
    if (a.present != b.present || a.boolean != b.boolean || a.text != b.text) broken("a member differs", bytes);
  }
  return 0;
}
