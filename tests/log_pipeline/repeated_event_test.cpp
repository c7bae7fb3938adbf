/*
 * Drives RepeatedEvent with a clock read from a test variable, so intervals pass by adding to
 * `now` and no test sleeps. The captured lines show which events are written at once and which are
 * folded into a count. Each event object lives in an inner scope, because its end can write a last
 * count.
 */
#include "log_pipeline/repeated_event.h"

#include <gtest/gtest.h>

#include "support/log_capture/log_capture.h"

namespace murmurscope::log_pipeline {
namespace {

using namespace std::chrono_literals;

TEST(RepeatedEvent, AFloodIsTheFirstLineAndItsCountPerInterval) {
  test_support::LogCapture logs;
  RepeatedEvent::Clock::time_point now{};
  {
    RepeatedEvent event(log::Level::Warn, "Murmurscope::test", "Refused callbacks", 10s,
                        [&now] { return now; });
    for (int i = 0; i < 5000; ++i) {
      event.log("Refused callback {}", i);
      now += 1ms;  // 5 s of them
    }
    EXPECT_EQ(logs.messages(log::Level::Warn), std::vector<std::string>{"Refused callback 0"});

    now += 6s;  // the next one opens another interval
    // The clock stands at 5 s + 6 s = 11 s, past the 10 s interval, so event 5000 brings out the
    // old count (5000 - 1 = 4999) before its own line.
    event.log("Refused callback {}", 5000);
    event.log("Refused callback {}", 5001);
    EXPECT_EQ(logs.messages(log::Level::Warn),
              (std::vector<std::string>{"Refused callback 0",
                                        "Refused callbacks: 4999 more in the last 11 s",
                                        "Refused callback 5000"}));
    now += 2s;
  }
  // The counter's end says what it still held.
  auto lines = logs.messages(log::Level::Warn);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "Refused callbacks: 1 more in the last 2 s");
  for (const auto& record : logs.records()) EXPECT_EQ(record.target, "Murmurscope::test");
}

TEST(RepeatedEvent, EventsFarApartAreEachLoggedAndNothingIsCounted) {
  test_support::LogCapture logs;
  RepeatedEvent::Clock::time_point now{};
  {
    RepeatedEvent event(log::Level::Info, "Murmurscope::test", "Notices", 10s,
                        [&now] { return now; });
    // The step equals the interval, so an event exactly 10 s after the last line is already logged
    // again.
    for (int i = 0; i < 3; ++i) {
      event.log("Notice {}", i);
      now += 10s;
    }
  }
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{"Notice 0", "Notice 1", "Notice 2"}));
}

}  // namespace
}  // namespace murmurscope::log_pipeline
