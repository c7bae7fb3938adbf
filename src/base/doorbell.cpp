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

}  // namespace

void Doorbell::ring() {
  if (rung_.exchange(1, std::memory_order_seq_cst) != 0) return;  // already pending
  if (waiters_.load(std::memory_order_seq_cst) != 0)
    futex(rung_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool Doorbell::wait_for(std::chrono::nanoseconds timeout) {
  if (take()) return true;
  if (timeout <= std::chrono::nanoseconds::zero()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool rung = false;
  for (;;) {
    if ((rung = take())) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec relative{static_cast<time_t>(seconds.count()),
                      static_cast<long>((left - seconds).count())};
    // Returns at once when a ring came after take() looked (the word is no longer 0).
    futex(rung_, FUTEX_WAIT_PRIVATE, 0, &relative);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return rung;
}

}  // namespace murmurscope::base
