// Status codes as the outside world reads them: reason phrases from a fixed table (never the server's)
// and the status failure of a 4xx or 5xx answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace pelko::http {

inline constexpr std::string_view unknown_status_phrase = "<unknown status code>";

// The registered reason phrase of a 4xx or 5xx code, else "<unknown status code>".
std::string_view reason_phrase(int status);

// "503 Service Unavailable".
std::string status_text(int status);

// "HTTP status client error (404 Not Found) for url (U)" for 400..499, "HTTP status server error (...)"
// for 500..599, nothing for any other status.
std::optional<Error> status_error(int status, std::string_view url);

}  // namespace pelko::http
