#include "platform/reporting/poster.hpp"

#include <cctype>
#include <string_view>

#include "platform/curl/curl_setup.hpp"

namespace pelko::reporting {
namespace {

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::size_t keep_retry_after(char* data, std::size_t size, std::size_t count, void* user) {
  const std::string_view line(data, size * count);
  constexpr std::string_view name = "retry-after:";
  if (line.size() > name.size()) {
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i) {
      match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == name[i];
    }
    if (match) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      *static_cast<std::optional<std::string>*>(user) = std::string(value);
    }
  }
  return size * count;
}

curl_slist* header_list(const std::vector<std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (next == nullptr) break;
    list = next;
  }
  return list;
}

}  // namespace

void Poster::MultiDeleter::operator()(void* multi) const { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

Poster::Poster() {
  (void)curl::global_init();  // only whether a response came is ever told, so a failed set-up is not
  multi_.reset(curl_multi_init());
}

Poster::~Poster() = default;

void Poster::interrupt() {
  interrupted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_.get()));
}

PostOutcome Poster::post(const PostRequest& request) {
  PostOutcome outcome;
  auto* multi = static_cast<CURLM*>(multi_.get());
  const curl::EasyPtr easy(curl_easy_init());
  const curl::SlistPtr headers(header_list(request.headers));
  if (multi == nullptr || !easy || interrupted_) return outcome;

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, keep_retry_after);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &outcome.retry_after);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.allow_http) curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1");

  if (curl_multi_add_handle(multi, e) != CURLM_OK) return outcome;
  int running = 1;
  while (running > 0 && !interrupted_) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
  }
  curl_multi_remove_handle(multi, e);
  if (result == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
  return outcome;
}

}  // namespace pelko::reporting
