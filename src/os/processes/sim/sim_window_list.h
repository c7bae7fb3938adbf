// Scriptable top-level windows for tests, front to back. Thread-safe.
#pragma once

#include <mutex>

#include "os/processes/window_list.h"

namespace murmurscope::os::processes {

class SimWindowList final : public WindowList {
 public:
  void set_windows(std::vector<TopLevelWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  std::vector<TopLevelWindow> top_level_windows() const override {
    std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TopLevelWindow> windows_;
};

}  // namespace murmurscope::os::processes
