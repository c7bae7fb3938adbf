// A wake-up signal from producers to one waiting thread: a producer rings after it made data
// available, the waiter sleeps until a ring or its time-out. Rings that come while nobody waits
// are kept (counted), so a ring between the waiter's last look and its wait is never lost. A
// waiter may ask for more than one ring (one from each of two producers, say): a ring before the
// last it asks for does not wake it. ring() never blocks and takes no lock, so an audio callback
// may ring. Linux futex underneath.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace murmurscope::base {

class Doorbell {
 public:
  void ring();
  // Wakes the waiter however many rings it waits for (a stop).
  void wake();
  // Consumes the pending rings, if any, without waiting.
  bool take() { return rung_.exchange(0, std::memory_order_acq_rel) != 0; }
  // Waits until rung `rings` times since the last take or `timeout` has passed; true when rung
  // that often (the rings are consumed). On a time-out fewer rings stay pending.
  bool wait_for(std::chrono::nanoseconds timeout, std::uint32_t rings = 1);

 private:
  std::atomic<std::uint32_t> rung_{0};  // rings since the last take
  std::atomic<std::uint32_t> wanted_{1};
  std::atomic<std::uint32_t> waiters_{0};
};

}  // namespace murmurscope::base
