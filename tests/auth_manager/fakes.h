// Fakes for the auth manager's roles: an API whose answers are scripted and can be held
// behind gates, a store whose writes can be held, and recorders for the listener and events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "api/auth_api.h"
#include "api/event_emitter.h"
#include "auth_manager/auth_manager.h"
#include "auth_manager/auth_state.h"
#include "auth_manager/store.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::auth_manager {}
namespace murmurscope::test_support {
using namespace murmurscope::auth_manager;

using namespace std::chrono_literals;

// Waits (polling, without blocking the runtime thread) until the gate opens; at most 10 s.
inline runtime::Task<void> wait_gate(std::shared_ptr<Gate> gate) {
  // A null gate means the answer is not held at all.
  if (!gate) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // If the gate is still closed after 10 s the wait simply ends, and the held call goes on to give
  // its answer.
  while (!gate->is_open() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(1ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Waits on a condition variable for `predicate`, at most `timeout`.
template <typename Predicate>
bool wait_until(std::mutex& mutex, std::condition_variable& changed,
                std::chrono::milliseconds timeout, Predicate predicate) {
  std::unique_lock lock(mutex);
  // The predicate is checked with the mutex held, and first before any waiting, so a change that
  // came earlier is not missed. The result is false if it still does not hold at the timeout.
  return changed.wait_for(lock, timeout, predicate);
}

// Records each token it is given and answers refreshes from a script, first in, first out, falling
// back to a default once the script is empty. Calls arrive on runtime threads while the test
// thread scripts and inspects, so the shared fields are guarded by one mutex.
class FakeAuthApi final : public api::AuthApi {
 public:
  using RefreshAnswer = std::expected<std::string, api::AuthError>;
  // One refresh answer with the gate that holds it, so that successive calls can be held
  // separately.
  struct Scripted {
    RefreshAnswer answer;
    std::shared_ptr<Gate> gate;
  };

  void push_refresh(RefreshAnswer answer, std::shared_ptr<Gate> gate = nullptr) {
    std::lock_guard lock(mutex_);
    refresh_script_.push_back({std::move(answer), std::move(gate)});
  }
  void set_default_refresh(RefreshAnswer answer) {
    std::lock_guard lock(mutex_);
    default_refresh_ = std::move(answer);
  }
  // Unlike a refresh gate, this one applies to each later logout until it is replaced.
  void hold_logout(std::shared_ptr<Gate> gate) {
    std::lock_guard lock(mutex_);
    logout_gate_ = std::move(gate);
  }

  runtime::Task<std::expected<std::string, api::AuthError>> refresh(std::string token) override {
    Scripted next{default_refresh_, nullptr};
    {
      std::lock_guard lock(mutex_);
      // Recorded before the gate is awaited, so wait_for_refreshes can return while the answer is
      // still held.
      refresh_tokens_.push_back(token);
      if (!refresh_script_.empty()) {
        next = std::move(refresh_script_.front());
        refresh_script_.pop_front();
      } else {
        next.answer = default_refresh_;
      }
    }
    // The lock is released by now. Keeping it across the co_await would block the test thread's
    // calls for as long as the gate stays closed.
    changed_.notify_all();
    co_await wait_gate(next.gate);
    co_return next.answer;
  }

  runtime::Task<std::expected<void, api::AuthError>> logout(std::string token) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      logout_tokens_.push_back(token);
      // Copied under the lock, so that replacing the gate later does not affect a logout already
      // waiting.
      gate = logout_gate_;
    }
    changed_.notify_all();
    co_await wait_gate(gate);
    co_return std::expected<void, api::AuthError>{};
  }

  std::vector<std::string> refresh_tokens() {
    std::lock_guard lock(mutex_);
    return refresh_tokens_;
  }
  std::vector<std::string> logout_tokens() {
    std::lock_guard lock(mutex_);
    return logout_tokens_;
  }
  // The count is the total since the fake was created, not since the last wait.
  bool wait_for_refreshes(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    return wait_until(mutex_, changed_, timeout, [&] { return refresh_tokens_.size() >= count; });
  }
  bool wait_for_logouts(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    return wait_until(mutex_, changed_, timeout, [&] { return logout_tokens_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Scripted> refresh_script_;
  RefreshAnswer default_refresh_ = std::string("refreshed");
  std::shared_ptr<Gate> logout_gate_;
  std::vector<std::string> refresh_tokens_;
  std::vector<std::string> logout_tokens_;
};

// An in-memory store; save can be held at a gate (blocking the caller's thread, as a slow
// disk would).
class FakeTokenStore final : public TokenStore {
 public:
  std::expected<std::optional<std::string>, std::string> load() override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Marks the save as started, waits at the gate without the lock, then takes the lock again to
  // write. Until the gate opens, value() still returns the old token.
  std::expected<void, std::string> save(std::string_view token) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      gate = save_gate_;
      saving_ = true;
    }
    changed_.notify_all();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (gate && !gate->is_open() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex_);
    saving_ = false;
    // Tested after the gate, so a failure switched on while a save is held applies to that save. A
    // failed write leaves the value and the write count alone.
    if (fail_writes_) return std::unexpected(std::string("disk full"));
    value_ = std::string(token);
    ++writes_;
    return {};
  }
  // Not held by the save gate, but it shares the failure switch and counts as a write.
  std::expected<void, std::string> remove() override {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return std::unexpected(std::string("disk full"));
    value_.reset();
    ++writes_;
    return {};
  }

  std::optional<std::string> value() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Sets up or replaces the content directly, without counting as a write or being subject to
  // fail_writes.
  void set_value(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void hold_saves(std::shared_ptr<Gate> gate) {
    std::lock_guard lock(mutex_);
    save_gate_ = std::move(gate);
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
  }
  // True only while a save is in progress; once the save ends the flag is cleared again.
  bool wait_for_saving(std::chrono::milliseconds timeout = 5s) {
    return wait_until(mutex_, changed_, timeout, [&] { return saving_; });
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> value_;
  std::shared_ptr<Gate> save_gate_;
  bool saving_ = false;
  bool fail_writes_ = false;
  int writes_ = 0;
};

// Records listener calls and emitted events in one ordered list ("auth:changed checking", …).
class Recorder final : public api::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    // A failed emit leaves no entry, so the list holds only events that were delivered.
    if (fail_emits_) return std::unexpected(std::string("EmitFailed(\"window gone\")"));
    if (event == "auth:changed") {
      // Shortens {"status": "checking"} to "auth:changed checking". Other events keep their
      // payload as JSON text, so a string payload appears in quotes.
      entries_.push_back("auth:changed " + payload.at("status").get<std::string>());
    } else {
      entries_.push_back(std::string(event) + " " + payload.dump());
    }
    changed_.notify_all();
    return {};
  }
  // States go into a list of their own, so their order relative to the emitted events is not kept.
  void record_state(AuthState state) {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<AuthState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  void fail_emits(bool fail) {
    std::lock_guard lock(mutex_);
    fail_emits_ = fail;
  }
  // Counts emitted events only; recorded states wake the waiter but do not add to the number.
  bool wait_for_entries(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    return wait_until(mutex_, changed_, timeout, [&] { return entries_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<AuthState> states_;
  bool fail_emits_ = false;
};

// What the manager and command tests share: the runtime, the fakes, a builder over them, and a
// bounded run of a task from the test's thread.
class AuthFixture : public ::testing::Test {
 protected:
  // Leaves on_state_change unset, so that a test can attach its own listener before building the
  // manager.
  AuthManagerBuilder builder_over_fakes(Duration success = 10s, Duration error = 10s) {
    AuthManagerBuilder builder;
    builder.api = api_;
    builder.store = store_;
    builder.success_interval = success;
    builder.error_interval = error;
    return builder;
  }

  template <typename T>
  T run(runtime::Task<T> task) {
    auto future = runtime_.spawn_future(std::move(task));
    if (future.wait_for(15s) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      // Without a result there is nothing to return, and get() would block for as long as the task
      // hangs, so the whole test process is stopped.
      std::abort();
    }
    return future.get();
  }

  // Declared before the runtime, so the capture is in place when the worker threads start and is
  // destroyed only after the runtime.
  test_support::LogCapture logs_;
  runtime::Runtime runtime_{2, 1, "test-runtime"};
  std::shared_ptr<FakeAuthApi> api_ = std::make_shared<FakeAuthApi>();
  std::shared_ptr<FakeTokenStore> store_ = std::make_shared<FakeTokenStore>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

}  // namespace murmurscope::test_support
