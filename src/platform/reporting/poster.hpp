// One HTTP POST at a time over libcurl's multi interface, so a waiting request can be abandoned at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelko::reporting {

struct PostOutcome {
  long status = 0;                          // 0 when no response arrived
  std::optional<std::string> retry_after;   // the Retry-After header's value
};

struct PostRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool allow_http = false;           // plain HTTP is refused unless set
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
};

class Poster {
 public:
  Poster();
  ~Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  // Blocks until the response, a failure, the time-out, or `interrupt`.
  PostOutcome post(const PostRequest& request);
  // Ends the current and every later `post` promptly; callable from any thread.
  void interrupt();

 private:
  struct MultiDeleter {
    void operator()(void* multi) const;
  };
  std::unique_ptr<void, MultiDeleter> multi_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace pelko::reporting
