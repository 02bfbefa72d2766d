#include "platform/http/status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pelko::http {
namespace {

// The IANA registry's client and server error codes.
constexpr std::array<std::pair<int, std::string_view>, 39> phrases{{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string_view reason_phrase(int status) {
  const auto* it = std::ranges::find(phrases, status, &std::pair<int, std::string_view>::first);
  return it == phrases.end() ? unknown_status_phrase : it->second;
}

std::string status_text(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::optional<Error> status_error(int status, std::string_view url) {
  std::string_view side;
  if (status >= 400 && status <= 499) {
    side = "client";
  } else if (status >= 500 && status <= 599) {
    side = "server";
  } else {
    return std::nullopt;
  }
  return Error::msg("HTTP status " + std::string(side) + " error (" + status_text(status) + ") for url (" +
                    std::string(url) + ")");
}

}  // namespace pelko::http
