// A wake-up signal from producers to one waiting thread: a producer rings after it made data
// available, the waiter sleeps until a ring or its time-out. Rings that come while nobody waits
// are kept (one), so a ring between the waiter's last look and its wait is never lost. ring()
// never blocks and takes no lock, so an audio callback may ring. Linux futex underneath.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace murmurscope::base {

class Doorbell {
 public:
  void ring();
  // Consumes a pending ring, if any, without waiting.
  bool take() { return rung_.exchange(0, std::memory_order_acq_rel) != 0; }
  // Waits until rung or `timeout` has passed; true when rung (the ring is consumed).
  bool wait_for(std::chrono::nanoseconds timeout);

 private:
  std::atomic<std::uint32_t> rung_{0};
  std::atomic<std::uint32_t> waiters_{0};
};

}  // namespace murmurscope::base
