/*
 * Runs posted closures on the thread of GLib's default main context. The first post attaches a
 * source, later ones join its queue, and the source goes once the queue is empty. The mutex guards
 * the fields but is not held while a task runs, so tasks may post more.
 */
#include "shell/gtk/main_queue.h"

#include "base/named_thread.h"
#include "log_pipeline/log.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  work_.push_back(std::move(work));
  if (source_ == nullptr) {
    source_ = g_idle_source_new();
    g_source_set_priority(source_, G_PRIORITY_HIGH_IDLE);
    g_source_set_can_recurse(source_, TRUE);
    g_source_set_name(source_, "murmurscope-main-queue");
    // The source keeps the queue alive until it is gone.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_source_set_callback(source_, &MainQueue::on_idle, keep, &MainQueue::on_source_gone);
    g_source_attach(source_, nullptr);
  }
  return true;
}

void MainQueue::close() {
  // Declared outside the lock so that dropped closures are destroyed after it is released; their
  // destructors may call back into this queue.
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(work_);
    source = source_;
    source_ = nullptr;
  }
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

gboolean MainQueue::on_idle(gpointer self) {
  return (*static_cast<std::shared_ptr<MainQueue>*>(self))->drain();
}

void MainQueue::on_source_gone(gpointer self) {
  delete static_cast<std::shared_ptr<MainQueue>*>(self);
}

gboolean MainQueue::drain() {
  // At most what is queued now, so that input and redraws get their turn between batches.
  std::size_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    budget = work_.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // A nested drain, started by a task with its own loop, may have taken what the budget
      // counted.
      if (work_.empty()) break;
      work = std::move(work_.front());
      work_.pop_front();
    }
    // An exception must not pass through GLib's C code, and the remaining tasks still get their
    // turn.
    try {
      work();
    } catch (...) {
      log::error(kTarget, "A task on the main thread failed: {}",
                 base::describe_exception(std::current_exception()));
    }
  }
  std::lock_guard lock(mutex_);
  if (!work_.empty() && !closed_) return G_SOURCE_CONTINUE;
  // A nested drain may have released this source and a later post attached another, which must
  // stay. Holding the lock since the emptiness test keeps a post from relying on a source about to
  // go.
  if (source_ != nullptr && source_ == g_main_current_source()) {
    g_source_unref(source_);
    source_ = nullptr;
  }
  return G_SOURCE_REMOVE;
}

}  // namespace murmurscope::shell::gtk
