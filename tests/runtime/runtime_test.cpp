/*
 * Exercises the coroutine runtime and its async mutex from plain test threads. A test starts a
 * coroutine with spawn_future, which bridges it to a std::future, and then waits at most five
 * seconds, so a lost wake-up fails the test instead of hanging it. Values are read only after that
 * wait has succeeded. The mutex tests take the lock on the test thread first, so that coroutines
 * have to queue behind it.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_mutex.h"
#include "runtime/with_timeout.h"
#include "support/eventually/eventually.h"

namespace murmurscope::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnedTaskFailureDoesNotStopTheWorkers) {
  Runtime runtime(2, 1);
  runtime.spawn(
      []() -> Task<void> {
        // The co_return below is never reached, but it makes the lambda a coroutine. Without it
        // the throw would happen in the call itself, on the test thread, before spawn received a
        // task.
        throw std::runtime_error("task blew up");
        co_return;
      }(),
      "failing task");
  auto answer = runtime.spawn_future([]() -> Task<int> { co_return 42; }());
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
}

TEST(Runtime, SpawnBlockingResumesWithTheResult) {
  Runtime runtime(2, 2);
  // The runtime comes in as a parameter because the closure is a temporary that dies with this
  // statement, while the coroutine may still be running.
  auto result = runtime.spawn_future([](Runtime& rt) -> Task<std::string> {
    co_return co_await rt.spawn_blocking([] { return std::string("done"); });
  }(runtime));
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "done");
}

// The work's captures live until it has run, and are destroyed once.
TEST(Runtime, SpawnBlockingKeepsTheWorksCapturesAlive) {
  Runtime runtime(2, 2);
  auto counter = std::make_shared<int>(0);
  auto result =
      runtime.spawn_future([](Runtime& rt, std::shared_ptr<int> shared) -> Task<std::string> {
        std::string prefix(64, 'x');
        std::vector<std::string> parts{"a", "b", "c"};
        // Named before the co_await: GCC 12 would destroy a temporary closure twice.
        auto work = [prefix, parts, shared] {
          ++*shared;
          std::string all = prefix;
          for (const auto& part : parts) all += part;
          return all;
        };
        auto joined = co_await rt.spawn_blocking(std::move(work));
        co_return joined;
      }(runtime, counter));
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::string(64, 'x') + "abc");
  EXPECT_EQ(*counter, 1);
  // The coroutine parameter and the closure each hold a share of the counter. Stopping the runtime
  // first means the count of 1 is checked when neither should still exist.
  runtime.shutdown();
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(Runtime, WithTimeoutCancelsTheSlowSide) {
  Runtime runtime(2, 1);
  auto slow = runtime.spawn_future([]() -> Task<bool> {
    // The inner sleep is longer than the five seconds the test waits, so a timeout that let the
    // slow side finish first would fail below.
    auto r = co_await with_timeout(10ms, []() -> Task<int> {
      co_await sleep_for(10s);
      co_return 1;
    }());
    co_return !r.has_value();
  }());
  ASSERT_EQ(slow.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(slow.get());

  auto fast = runtime.spawn_future([]() -> Task<int> {
    auto r = co_await with_timeout(5s, []() -> Task<int> { co_return 7; }());
    co_return r.value_or(-1);
  }());
  ASSERT_EQ(fast.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fast.get(), 7);
}

TEST(AsyncMutex, TryLockAndFairHandOver) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    // Coroutine lambdas take what they use as parameters: captures die with the temporary.
    waiters.push_back(runtime.spawn_future(
        [](AsyncMutex& m, std::mutex& om, std::vector<int>& out, int id) -> Task<void> {
          auto guard = co_await m.lock();
          // The plain mutex keeps the vector intact even if the async one let two waiters in.
          // Nothing is awaited while it is held, so it is unlocked on the thread that locked it.
          std::lock_guard lock(om);
          out.push_back(id);
        }(mutex, order_mutex, order, i)));
    // Each waiter queues before the next one starts.
    const auto queued = static_cast<std::size_t>(i) + 1;
    ASSERT_TRUE(test_support::eventually([&] { return mutex.waiting() == queued; }));
  }
  held->release();
  for (auto& w : waiters) ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ATimedOutWaiterLeavesTheQueue) {
  Runtime runtime(2, 1);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto timed_out = runtime.spawn_future([](AsyncMutex& m) -> Task<bool> {
    auto r = co_await with_timeout(10ms, m.lock());
    co_return !r.has_value();
  }(mutex));
  ASSERT_EQ(timed_out.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(timed_out.get());
  held->release();
  // Succeeds only if the release did not hand the lock to the waiter that had already given up.
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace murmurscope::runtime
