// The lock of the meeting log's slot: an atomic busy flag rather than a std::mutex, so that a
// record logged by the thread that already holds it (a start or finish that ends up logging) is
// simply dropped by try_lock() instead of being undefined behaviour. lock() waits without
// spinning; try_lock() never waits. Any thread.
#pragma once

#include <atomic>

namespace murmurscope::logging {

class MeetingLogLock {
 public:
  MeetingLogLock() = default;
  MeetingLogLock(const MeetingLogLock&) = delete;
  MeetingLogLock& operator=(const MeetingLogLock&) = delete;

  bool try_lock() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }
  void lock() noexcept {
    while (busy_.exchange(true, std::memory_order_acquire)) busy_.wait(true);
  }
  void unlock() noexcept {
    busy_.store(false, std::memory_order_release);
    busy_.notify_one();
  }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace murmurscope::logging
