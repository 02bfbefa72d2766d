// The main thread's mailbox: any thread posts work, the GLib main loop runs it in the order it was posted.
// Replies and events share it, so the page sees them in the order they happened.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pelko::shell {

class Mailbox {
 public:
  // Runs the posted work on `context` (nullptr: the default main context).
  explicit Mailbox(GMainContext* context = nullptr);

  // Any thread. Work posted after `close` is dropped.
  void post(std::function<void()> work) const;
  // Main thread: drops pending work and refuses new work. Copies share the state.
  void close() const;

 private:
  struct State {
    GMainContext* context = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool scheduled = false;
    bool closed = false;
  };
  static gboolean drain(gpointer data);
  std::shared_ptr<State> state_;
};

}  // namespace pelko::shell
