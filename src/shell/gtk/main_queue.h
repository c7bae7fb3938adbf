// Work posted to the GTK main thread from any thread. One idle source at high-idle priority
// (after input, before redraws) drains the queue in posting order. The source may recurse, so
// posted work keeps running while an earlier posted task sits in a nested loop (a blocking
// dialog). post() is callable from any thread; close() stops taking work and drops what waits.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>

namespace murmurscope::shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() = default;
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // False once closed.
  bool post(std::function<void()> work);
  void close();
  bool closed() const;

 private:
  static gboolean on_idle(gpointer self);
  static void on_source_gone(gpointer self);
  gboolean drain();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  GSource* source_ = nullptr;
  bool closed_ = false;
};

}  // namespace murmurscope::shell::gtk
