#include "base/doorbell.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace murmurscope::base {
namespace {

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr,
                 0);
}

constexpr std::uint32_t kWakeRings = 1u << 30;

}  // namespace

void Doorbell::ring() {
  std::uint32_t rings = rung_.load(std::memory_order_relaxed);
  // Counted up to a cap far above any waiter's want, so that rings nobody takes never wrap.
  while (rings < kWakeRings &&
         !rung_.compare_exchange_weak(rings, rings + 1, std::memory_order_seq_cst)) {
  }
  // Only the ring that reaches what the waiter wants wakes it; the waiter looks at the count
  // after it said what it wants, so a ring that saw an older want is never the one it misses.
  const std::uint32_t wanted = wanted_.load(std::memory_order_seq_cst);
  if (rings < wanted && rings + 1 >= wanted && waiters_.load(std::memory_order_seq_cst) != 0)
    futex(rung_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void Doorbell::wake() {
  rung_.store(kWakeRings, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0)
    futex(rung_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool Doorbell::wait_for(std::chrono::nanoseconds timeout, std::uint32_t rings) {
  rings = rings == 0 ? 1 : rings;
  if (rung_.load(std::memory_order_seq_cst) >= rings) return take();
  if (timeout <= std::chrono::nanoseconds::zero()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  wanted_.store(rings, std::memory_order_seq_cst);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool rung = false;
  for (;;) {
    const std::uint32_t seen = rung_.load(std::memory_order_seq_cst);
    if (seen >= rings) {
      rung = take();
      break;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec relative{static_cast<time_t>(seconds.count()),
                      static_cast<long>((left - seconds).count())};
    // Returns at once when a ring came after the look above (the word is no longer `seen`).
    futex(rung_, FUTEX_WAIT_PRIVATE, seen, &relative);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  wanted_.store(1, std::memory_order_seq_cst);
  return rung;
}

}  // namespace murmurscope::base
