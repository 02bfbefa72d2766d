#include "platform/http/status.hpp"

#include <gtest/gtest.h>

namespace pelko::http {
namespace {

TEST(ReasonPhrase, ComesFromTheFixedTable) {
  struct Case {
    int status;
    std::string_view text;
  };
  const Case cases[] = {
      {400, "400 Bad Request"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {501, "501 Not Implemented"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {505, "505 HTTP Version Not Supported"},
      {506, "506 Variant Also Negotiates"},
      {507, "507 Insufficient Storage"},
      {508, "508 Loop Detected"},
      {509, "509 <unknown status code>"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      {512, "512 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {499, "499 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(StatusError, WordsClientAndServerErrorsWithTheUrl) {
  const std::string url = "https://cdn.example/client/linux/manifest.json";
  EXPECT_EQ(status_error(404, url)->full_text(),
            "HTTP status client error (404 Not Found) for url (https://cdn.example/client/linux/manifest.json)");
  EXPECT_EQ(status_error(403, url)->full_text(),
            "HTTP status client error (403 Forbidden) for url (https://cdn.example/client/linux/manifest.json)");
  EXPECT_EQ(status_error(503, url)->full_text(),
            "HTTP status server error (503 Service Unavailable) for url (https://cdn.example/client/linux/manifest.json)");
  EXPECT_EQ(status_error(599, url)->full_text(),
            "HTTP status server error (599 <unknown status code>) for url (https://cdn.example/client/linux/manifest.json)");
  for (const int ok : {100, 200, 206, 302, 304, 399, 600}) EXPECT_FALSE(status_error(ok, url)) << ok;
}

}  // namespace
}  // namespace pelko::http
