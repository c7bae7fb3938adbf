// A named thread whose body returns a value, joined with a bound: the joiner learns whether the
// body returned, threw (the failure's text) or is still running (detached, reported). The body
// may own move-only state; it owns everything it touches, so a detached thread keeps its own
// state alive.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/named_thread.h"

namespace murmurscope::base {

template <typename R>
class OutcomeThread {
 public:
  OutcomeThread() = default;

  static std::expected<OutcomeThread, std::string> spawn(std::string name,
                                                         std::move_only_function<R()> body) {
    auto outcome = std::make_shared<Outcome>();
    auto thread = spawn_named(name, [outcome, name, body = std::move(body)]() mutable {
      std::optional<R> value;
      std::string failure;
      try {
        value.emplace(body());
      } catch (...) {
        failure = describe_exception(std::current_exception());
        report_thread_exception(name, std::current_exception());
      }
      body = nullptr;  // what the body owned is released before the thread counts as ended
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(value);
      outcome->failure = std::move(failure);
    });
    if (!thread) return std::unexpected(thread.error());
    OutcomeThread made;
    made.thread_ = std::move(*thread);
    made.outcome_ = std::move(outcome);
    return made;
  }

  bool joinable() const { return thread_.joinable(); }
  const std::string& name() const { return thread_.name(); }

  // The body's value, or why there is none: its exception's text, or that it did not end
  // within `bound` (the thread is then detached).
  std::expected<R, std::string> join_for(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return std::unexpected(std::string("thread is not joinable"));
    if (auto joined = thread_.join_for(bound); !joined) {
      return std::unexpected(
          fmt::format("{} did not end within {} ms", thread_.name(), bound.count()));
    }
    std::lock_guard lock(outcome_->mutex);
    if (outcome_->value) return std::move(*outcome_->value);
    return std::unexpected(outcome_->failure.empty() ? std::string("thread ended without a result")
                                                     : outcome_->failure);
  }

  void detach() { thread_.detach(); }

 private:
  struct Outcome {
    std::mutex mutex;
    std::optional<R> value;
    std::string failure;
  };
  NamedThread thread_;
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace murmurscope::base
