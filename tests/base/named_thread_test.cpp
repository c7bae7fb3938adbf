/*
 * Checks named threads and the outcome threads that hand back a result: names, numbers, stack
 * size, escaping exceptions and joins with a time limit. A join that gives up detaches the thread,
 * so a body that may outlive its test owns what it uses.
 */
#include "base/named_thread.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/outcome_thread.h"

namespace murmurscope::base {
namespace {

using namespace std::chrono_literals;

// Linux keeps 15 characters of a thread name and this one has 28, so the full name must be stored
// elsewhere. Reading it after the join avoids a race.
TEST(NamedThread, KeepsNamesLongerThanTheKernelLimit) {
  std::string seen;
  auto thread = spawn_named("murmurscope-meeting-detector", [&] { seen = current_thread_name(); });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->join());
  EXPECT_EQ(seen, "murmurscope-meeting-detector");
}

TEST(NamedThread, ThreadNumbersAreDistinct) {
  std::uint64_t other = 0;
  auto thread = spawn_named("numbered", [&] { other = current_thread_number(); });
  ASSERT_TRUE(thread && thread->join());
  EXPECT_EQ(current_thread_number(), 1u);  // gtest runs on the process's main thread
  EXPECT_EQ(current_thread_name(), "main");
  EXPECT_GT(other, 1u);
}

TEST(NamedThread, JoinForGivesUpOnAStuckThreadAndReportsIt) {
  // Shared by value because the thread is detached after the time-out and may still read the flag
  // when this test has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named("stuck", [release] {
    while (!*release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(thread);
  auto joined = thread->join_for(20ms);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), JoinError::TimedOut);
  EXPECT_FALSE(thread->joinable());
  *release = true;
}

TEST(NamedThread, AJoinOnTheThreadItselfDetachesItAtOnce) {
  // A wait for itself would last the whole bound and then report a time-out.
  auto handle = std::make_shared<std::promise<NamedThread*>>();
  // The thread needs a pointer to its own handle, which exists only once spawn_named has returned,
  // so one promise carries the pointer in and the other carries the result out.
  auto outcome = std::make_shared<std::promise<std::expected<void, JoinError>>>();
  auto thread = spawn_named("self-joiner", [handle = handle->get_future(), outcome]() mutable {
    NamedThread* self = handle.get();
    auto joined = self->join_for(60s);
    const bool detached = !self->joinable();
    // If the handle stayed joinable, a success is sent instead, which makes the check for a
    // failure below fail.
    outcome->set_value(detached ? joined : std::expected<void, JoinError>{});
  });
  ASSERT_TRUE(thread);
  auto joined = outcome->get_future();
  handle->set_value(&*thread);
  auto result = joined.get();
  ASSERT_FALSE(result) << "the thread was left joinable";
  EXPECT_EQ(result.error(), JoinError::NotJoinable);
  EXPECT_FALSE(thread->joinable());
}

TEST(NamedThread, AnEscapingExceptionIsReportedNotFatal) {
  std::string reported_thread;
  std::string reported_text;
  // The handler refers to locals of this test, so it is removed again before they go out of scope.
  set_thread_exception_handler([&](const std::string& name, std::exception_ptr error) {
    reported_thread = name;
    reported_text = describe_exception(error);
  });
  auto thread = spawn_named("thrower", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread && thread->join());
  set_thread_exception_handler(nullptr);
  EXPECT_EQ(reported_thread, "thrower");
  EXPECT_EQ(reported_text, "boom");
}

TEST(NamedThread, HonoursALargeStack) {
  bool ran = false;
  auto thread = spawn_named(
      "big-stack",
      [&] {
        // The 6 MiB buffer fits only if the requested 8 MiB stack was granted. It is volatile so
        // that the writes to both ends really happen.
        volatile char buffer[6 * 1024 * 1024];
        buffer[0] = 1;
        buffer[sizeof buffer - 1] = 1;
        ran = buffer[0] == 1;
      },
      8 * 1024 * 1024);
  ASSERT_TRUE(thread && thread->join());
  EXPECT_TRUE(ran);
}

TEST(OutcomeThread, JoinTellsAValueFromAFailureFromAThreadStillRunning) {
  set_thread_exception_handler([](const std::string&, std::exception_ptr) {});
  // A move-only body owns its state.
  auto valued = OutcomeThread<int>::spawn(
      "valued", [owned = std::make_unique<int>(41)] { return *owned + 1; });
  auto failing = OutcomeThread<int>::spawn(
      "failing", []() -> int { throw std::runtime_error("no value today"); });
  // The body owns the future, whose shared state stays valid after the thread is detached.
  std::promise<void> release;
  auto stuck = OutcomeThread<int>::spawn("stuck", [released = release.get_future()] {
    released.wait();
    return 0;
  });
  ASSERT_TRUE(valued && failing && stuck);
  EXPECT_EQ(valued->join_for(10s), 42);
  // A failure carries the exception's text, and a time-out names the thread and the limit, so
  // callers can tell them apart by message.
  EXPECT_EQ(failing->join_for(10s), std::unexpected(std::string("no value today")));
  EXPECT_EQ(stuck->join_for(20ms), std::unexpected(std::string("stuck did not end within 20 ms")));
  EXPECT_FALSE(stuck->joinable()) << "detached, it keeps its own state alive";
  // Lets the detached thread finish.
  release.set_value();
  set_thread_exception_handler(nullptr);
}

}  // namespace
}  // namespace murmurscope::base
