// A bound for a step that has none of its own (a send, a connect, a closing handshake): when the
// deadline passes before the guard is destroyed, the guard runs its action once, which drops
// whatever the step waits on so that the step ends with an error.
// Create and destroy the guard on the strand that owns what the action touches: the action runs
// there too, so it never overlaps the guarded step, and it never runs after the destructor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace murmurscope::runtime {

class DeadlineGuard {
 public:
  DeadlineGuard(boost::asio::any_io_executor strand, std::chrono::steady_clock::time_point deadline,
                std::function<void()> on_expiry);
  ~DeadlineGuard();
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

  // True once the action has run.
  bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace murmurscope::runtime
