// The service address of the error-reporting service: https://KEY@HOST[/PATH]/PROJECT.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::reporting {

struct Dsn {
  std::string public_key;
  std::string envelope_url;  // scheme://HOST[/PATH]/api/PROJECT/envelope/
  bool https = true;
};

// `allow_loopback_http` admits http://KEY@127.0.0.1[:PORT]/... and nothing else over plain HTTP;
// only tests set it.
Result<Dsn> parse_dsn(std::string_view text, bool allow_loopback_http = false);

}  // namespace pelko::reporting
