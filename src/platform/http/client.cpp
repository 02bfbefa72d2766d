#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/curl/curl_setup.hpp"
#include "platform/http/status.hpp"
#include "platform/http/wording.hpp"

namespace pelko::http {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

using curl::EasyPtr;
using curl::MultiPtr;
using curl::SlistPtr;

// Longest single wait inside libcurl; the idle timer and cancellation shorten it.
constexpr std::chrono::milliseconds max_poll{1000};
constexpr long max_redirects = 10;
// Bytes read from the socket at once, and the body bytes gathered for the caller before the transfer pauses:
// large batches keep the per-piece cost (a pause, a write, a hash call) small on fast links.
constexpr long receive_buffer = 256 * 1024;
constexpr std::size_t max_pending = 1024 * 1024;

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char want, char got) { return std::tolower(static_cast<unsigned char>(got)) == want; });
}

}  // namespace

// A multi handle with its easy handle: the multi keeps the connection and DNS caches, so handing the pair to
// the next request of the same client reuses its connections.
struct Lane {
  MultiPtr multi;
  EasyPtr easy;
};

struct Shared {
  std::mutex mutex;
  std::optional<Lane> idle;

  std::optional<Lane> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(idle, std::nullopt);
  }
  void give_back(Lane lane) {
    curl_easy_reset(lane.easy.get());
    const std::lock_guard lock(mutex);
    if (!idle) idle = std::move(lane);
  }
};

struct Transfer {
  std::shared_ptr<Shared> shared;
  Lane lane;
  SlistPtr headers;
  std::string url;
  ClientOptions options;
  std::optional<runtime::CancellationToken> cancel;
  std::optional<MinimumProgress> min_progress;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  bool attached = false;
  bool connected = false;
  bool saw_location = false;
  bool head_done = false;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string pending;
  std::optional<RequestFailure> failed;
  Clock::time_point last_activity = Clock::now();
  std::optional<ProgressFloor> floor;            // from the first connection, when the request asks for one
  std::optional<Clock::time_point> handed_over;  // when drive() last returned to the caller

  // Declared last: it refers to the multi handle and must go first.
  runtime::CancellationToken::Registration wake;

  ~Transfer() {
    wake = {};
    if (!lane.multi) return;
    if (attached) curl_multi_remove_handle(lane.multi.get(), lane.easy.get());
    // An abandoned transfer may be paused mid-body; its handles are not worth reusing.
    if (done) shared->give_back(std::move(lane));
  }

  enum class Goal { head, chunk };

  bool reached(Goal goal) const { return goal == Goal::head ? head_done : (!pending.empty() || done); }

  void end_of_head() {
    long code = 0;
    curl_easy_getinfo(lane.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // Interim answers and redirects that libcurl follows are not the response.
    if (code < 200 || (code / 100 == 3 && saw_location)) return;
    head_done = true;
    status = static_cast<int>(code);
    curl_off_t announced = -1;
    curl_easy_getinfo(lane.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) length = static_cast<std::uint64_t>(announced);
  }

  void arrived(std::size_t bytes) {
    last_activity = Clock::now();
    if (floor) floor->received(bytes, last_activity);
  }

  RequestFailure word(CURLcode code, bool idle_timeout = false) const {
    Outcome o;
    o.code = code;
    o.idle_timeout = idle_timeout;
    curl_easy_getinfo(lane.easy.get(), CURLINFO_OS_ERRNO, &o.os_errno);
    curl_easy_getinfo(lane.easy.get(), CURLINFO_SSL_VERIFYRESULT, &o.verify_result);
    o.curl_detail = errbuf.data();
    o.in_body = head_done;
    o.url = url;
    return word_failure(o);
  }

  RequestFailure remember(RequestFailure f) {
    failed = f;
    return f;
  }

  void collect_done() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(lane.multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      done = true;
      result = msg->data.result;
    }
    if (done && result == CURLE_OK && !head_done) end_of_head();
  }

  std::optional<RequestFailure> drive(Goal goal);
  std::optional<RequestFailure> pump(Goal goal);
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  t.arrived(len);
  if (line.starts_with("HTTP/")) {
    t.saw_location = false;
  } else if (line == "\r\n" || line == "\n") {
    t.end_of_head();
  } else if (starts_with_icase(line, "location:")) {
    t.saw_location = true;
  }
  return len;
}

// Pieces gather until the caller takes them; past max_pending the transfer pauses, so nothing piles up.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t.pending.size() >= max_pending) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!t.head_done) t.end_of_head();
  if (t.pending.empty()) {
    // Room for a whole small body, or for a full batch of a large one, so appending does not move bytes.
    t.pending.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(t.length.value_or(0), max_pending)) + len);
  }
  t.pending.append(data, len);
  t.arrived(len);
  return len;
}

// Runs when a connection is ready and the request is about to go out: from here the idle timer counts.
int on_connected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.last_activity = Clock::now();
  if (t.min_progress && !t.floor) t.floor.emplace(*t.min_progress, t.last_activity);
  return CURL_PREREQFUNC_OK;
}

}  // namespace

std::optional<RequestFailure> Transfer::drive(Goal goal) {
  if (failed) return failed;
  last_activity = Clock::now();
  if (floor && handed_over) floor->exclude(last_activity - *handed_over);
  auto failure = pump(goal);
  handed_over = Clock::now();
  return failure;
}

std::optional<RequestFailure> Transfer::pump(Goal goal) {
  for (;;) {
    if (cancel && cancel->is_cancelled()) {
      return remember(RequestFailure{RequestFailure::Kind::other, Error::cancelled()});
    }
    int running = 0;
    const CURLMcode mc = curl_multi_perform(lane.multi.get(), &running);
    if (mc != CURLM_OK) return remember(word(CURLE_FAILED_INIT));
    collect_done();
    if (reached(goal)) return std::nullopt;
    if (done) return remember(word(result));
    auto wait = max_poll;
    if (connected) {
      const auto idle_left =
          options.read_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity);
      if (idle_left <= std::chrono::milliseconds::zero()) return remember(word(CURLE_OPERATION_TIMEDOUT, true));
      wait = std::min(wait, idle_left + std::chrono::milliseconds(1));
    }
    if (floor) {
      const auto floor_left = std::chrono::ceil<std::chrono::milliseconds>(floor->deadline() - Clock::now());
      if (floor_left <= std::chrono::milliseconds::zero()) return remember(word(CURLE_OPERATION_TIMEDOUT, true));
      wait = std::min(wait, floor_left);
    }
    curl_multi_poll(lane.multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

}  // namespace detail

namespace {

detail::Lane new_lane() { return detail::Lane{detail::MultiPtr(curl_multi_init()), detail::EasyPtr(curl_easy_init())}; }

std::string allowed_protocols(const ClientOptions& options) { return options.allow_insecure_http ? "http,https" : "https"; }

// Redirects from https stay on https whatever the build allows.
std::string redirect_protocols(const ClientOptions& options, std::string_view url) {
  return url.starts_with("https:") ? "https" : allowed_protocols(options);
}

void configure(detail::Transfer& t) {
  CURL* easy = t.lane.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, detail::receive_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, allowed_protocols(t.options).c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(t.options, t.url).c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, detail::max_redirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (t.options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, t.options.ca_file->c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, detail::on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  if (t.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
}

Result<void> check_ca_file(const std::optional<std::string>& path) {
  if (!path) return {};
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::msg("builder error").caused_by(Error::msg("CA file " + *path)).caused_by(Error::last_os()));
  ::close(fd);
  return {};
}

}  // namespace

Client::Client(ClientOptions options, std::shared_ptr<detail::Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

Result<Client> Client::build(ClientOptions options) {
  if (const CURLcode init = curl::global_init(); init != CURLE_OK) {
    return fail(Error::msg("builder error").caused_by(Error::msg(curl_easy_strerror(init))));
  }
  if (auto ca = check_ca_file(options.ca_file); !ca) return fail(std::move(ca.error()));
  return Client(std::move(options), std::make_shared<detail::Shared>());
}

std::expected<Response, RequestFailure> Client::get(std::string_view url, RequestOptions request) const {
  auto t = std::make_unique<detail::Transfer>();
  t->shared = shared_;
  t->url = std::string(url);
  t->options = options_;
  t->cancel = std::move(request.cancel);
  if (request.min_progress && request.min_progress->bytes > 0) t->min_progress = request.min_progress;
  t->lane = shared_->take().value_or(detail::Lane{});
  if (!t->lane.multi || !t->lane.easy) t->lane = new_lane();
  if (!t->lane.multi || !t->lane.easy) {
    t->lane = {};
    return std::unexpected(RequestFailure{
        RequestFailure::Kind::other,
        Error::msg("error sending request for url (" + t->url + ")").caused_by(Error::msg("out of memory"))});
  }
  if (request.range) t->headers.reset(curl_slist_append(nullptr, ("Range: " + *request.range).c_str()));
  configure(*t);
  if (t->cancel) t->wake = t->cancel->on_cancel([multi = t->lane.multi.get()] { curl_multi_wakeup(multi); });
  curl_multi_add_handle(t->lane.multi.get(), t->lane.easy.get());
  t->attached = true;
  if (auto failure = t->drive(detail::Transfer::Goal::head)) return std::unexpected(std::move(*failure));
  return Response(std::move(t));
}

Response::Response(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status; }
std::string_view Response::reason() const { return reason_phrase(transfer_->status); }
std::optional<std::uint64_t> Response::content_length() const { return transfer_->length; }
const std::string& Response::url() const { return transfer_->url; }
std::optional<Error> Response::status_error() const { return http::status_error(transfer_->status, transfer_->url); }

Chunk Response::next_chunk() {
  auto& t = *transfer_;
  if (t.pending.empty() && !t.done) {
    if (t.paused) {
      t.paused = false;
      curl_easy_pause(t.lane.easy.get(), CURLPAUSE_CONT);
    }
    if (auto failure = t.drive(detail::Transfer::Goal::chunk)) return std::unexpected(std::move(*failure));
  }
  if (!t.pending.empty()) return std::exchange(t.pending, std::string());
  if (t.result == CURLE_OK) return std::nullopt;
  return std::unexpected(t.failed ? *t.failed : t.remember(t.word(t.result)));
}

}  // namespace pelko::http
