#include "platform/reporting/client.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/reporting/dsn.hpp"
#include "platform/reporting/poster.hpp"

namespace pelko::reporting {
namespace {

using Clock = std::chrono::steady_clock;

// Retry-After in whole seconds; an HTTP date or nonsense counts as a minute.
std::chrono::seconds retry_delay(const std::optional<std::string>& header) {
  constexpr std::chrono::seconds fallback{60};
  if (!header || header->empty() || header->size() > 9) return fallback;
  if (header->find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::chrono::seconds{std::stol(*header)};
}

bool sampled_out(double rate) {
  if (rate >= 1.0) return false;
  if (rate <= 0.0) return true;
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine) >= rate;
}

}  // namespace

struct Client::Impl {
  Options options;
  Dsn dsn;
  SystemInfo system = read_system_info();

  std::mutex scope_mutex;
  Scope scope;

  std::mutex queue_mutex;
  std::condition_variable wake;  // the sender: work or stop
  std::condition_variable idle;  // flushers: queue drained
  std::deque<std::string> queue;
  bool in_flight = false;
  bool stopping = false;
  Clock::time_point blocked_until{};  // rate limit from a 429

  Poster poster;
  std::thread sender;

  Impl(Options o, Dsn d) : options(std::move(o)), dsn(std::move(d)) { sender = std::thread([this] { run(); }); }

  ~Impl() {
    flush(options.shutdown_timeout);
    {
      const std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    poster.interrupt();
    wake.notify_all();
    sender.join();
  }

  void enqueue(Event event) {
    {
      const std::lock_guard lock(scope_mutex);
      event.scope = scope;
    }
    event.release = options.release;
    event.environment = options.environment;
    event.system = system;
    std::string envelope = build_envelope(event);
    {
      const std::lock_guard lock(queue_mutex);
      if (stopping || queue.size() >= options.queue_capacity) return;
      queue.push_back(std::move(envelope));
    }
    wake.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(queue_mutex);
    return idle.wait_for(lock, limit, [this] { return queue.empty() && !in_flight; });
  }

  void run() {
    std::unique_lock lock(queue_mutex);
    while (true) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) break;
      std::string envelope = std::move(queue.front());
      queue.pop_front();
      const bool blocked = Clock::now() < blocked_until;
      in_flight = !blocked;
      if (!blocked) {
        lock.unlock();
        const PostOutcome outcome = send(envelope);
        lock.lock();
        if (outcome.status == 429) blocked_until = Clock::now() + retry_delay(outcome.retry_after);
        in_flight = false;
      }
      if (queue.empty()) idle.notify_all();
    }
    queue.clear();
    idle.notify_all();
  }

  PostOutcome send(const std::string& envelope) {
    PostRequest request;
    request.url = dsn.envelope_url;
    request.headers = {"Content-Type: application/x-sentry-envelope",
                       "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + dsn.public_key +
                           ", sentry_client=pelko.native/1.0.0",
                       "Expect:"};
    request.body = envelope;
    request.allow_http = !dsn.https;
    request.connect_timeout = options.connect_timeout;
    request.total_timeout = options.request_timeout;
    try {
      return poster.post(request);
    } catch (...) {
      return {};  // a report that cannot be delivered is lost without notice
    }
  }
};

Client::Client(Options options) {
  if (options.dsn.empty()) return;
  auto dsn = parse_dsn(options.dsn, options.allow_loopback_http);
  if (!dsn) return;
  impl_ = std::make_unique<Impl>(std::move(options), std::move(*dsn));
}

Client::~Client() = default;

bool Client::running() const { return impl_ != nullptr; }

void Client::set_user_id(std::string id) {
  if (!impl_) return;
  const std::lock_guard lock(impl_->scope_mutex);
  impl_->scope.user_id = std::move(id);
}

void Client::set_tag(std::string key, std::string value) {
  if (!impl_) return;
  const std::lock_guard lock(impl_->scope_mutex);
  impl_->scope.set_tag(std::move(key), std::move(value));
}

void Client::capture_message(std::string_view text, Level level, std::vector<std::string> fingerprint) {
  if (!impl_ || sampled_out(impl_->options.sample_rate)) return;
  Event event;
  event.event_id = new_event_id();
  event.timestamp = utc_timestamp_now();
  event.level = level;
  event.message = std::string(text);
  event.fingerprint = std::move(fingerprint);
  impl_->enqueue(std::move(event));
}

void Client::capture_fault(std::string_view description) {
  if (!impl_) return;
  Event event;
  event.event_id = new_event_id();
  event.timestamp = utc_timestamp_now();
  event.level = Level::fatal;
  event.message = std::string(description);
  event.fault = true;
  impl_->enqueue(std::move(event));
}

bool Client::flush(std::chrono::milliseconds limit) { return !impl_ || impl_->flush(limit); }

namespace {
std::mutex process_client_mutex;
std::shared_ptr<Client> process_client;
}  // namespace

void start(Options options) {
  auto next = std::make_shared<Client>(std::move(options));
  std::shared_ptr<Client> previous;
  {
    const std::lock_guard lock(process_client_mutex);
    previous = std::exchange(process_client, std::move(next));
  }
  // `previous` shuts down here, outside the lock.
}

void stop() {
  std::shared_ptr<Client> previous;
  {
    const std::lock_guard lock(process_client_mutex);
    previous = std::exchange(process_client, nullptr);
  }
}

std::shared_ptr<Client> current() {
  const std::lock_guard lock(process_client_mutex);
  return process_client;
}

}  // namespace pelko::reporting
