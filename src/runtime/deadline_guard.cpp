#include "runtime/deadline_guard.h"

#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace murmurscope::runtime {

// The pending wait holds the state, timer included, so that a wait whose expiry was already
// queued when the guard went still finds its flags; the state ends with that wait's handler.
struct DeadlineGuard::State {
  State(boost::asio::any_io_executor strand, std::chrono::steady_clock::time_point deadline,
        std::function<void()> action)
      : timer(std::move(strand), deadline), on_expiry(std::move(action)) {}
  boost::asio::steady_timer timer;
  std::function<void()> on_expiry;
  bool finished = false;
  bool expired = false;
};

DeadlineGuard::DeadlineGuard(boost::asio::any_io_executor strand,
                             std::chrono::steady_clock::time_point deadline,
                             std::function<void()> on_expiry)
    : state_(std::make_shared<State>(std::move(strand), deadline, std::move(on_expiry))) {
  state_->timer.async_wait([state = state_](boost::system::error_code ec) {
    if (ec || state->finished) return;
    state->expired = true;
    if (state->on_expiry) state->on_expiry();
  });
}

DeadlineGuard::~DeadlineGuard() {
  state_->finished = true;
  state_->on_expiry = nullptr;  // what it captured goes with the guard, not with the late wait
  state_->timer.cancel();
}

bool DeadlineGuard::expired() const { return state_->expired; }

}  // namespace murmurscope::runtime
