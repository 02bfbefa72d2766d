#include "platform/shell/mailbox.hpp"

namespace pelko::shell {

Mailbox::Mailbox(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context != nullptr ? context : g_main_context_default();
}

void Mailbox::post(std::function<void()> work) const {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->queue.push_back(std::move(work));
    if (state_->scheduled) return;
    state_->scheduled = true;
  }
  // One source per non-empty spell: the queue, not GLib's ordering of sources, keeps the FIFO order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source, &Mailbox::drain, new std::shared_ptr<State>(state_),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

void Mailbox::close() const {
  std::deque<std::function<void()>> dropped;
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->queue);
}

gboolean Mailbox::drain(gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<State>*>(data);
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(state->mutex);
    batch.swap(state->queue);
    state->scheduled = false;
  }
  for (auto& work : batch) {
    {
      const std::lock_guard lock(state->mutex);
      if (state->closed) break;
    }
    work();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace pelko::shell
