/*
 * Drives the detector's state machine without threads or devices. Each table row is a series of
 * polls for one process, and a helper replays them on a manual clock and turns the reported starts
 * and ends into a string with a mark for each poll. A separate test looks at the records kept
 * between polls.
 */
#include "platform/meeting_detection/detector_core.h"

#include <gtest/gtest.h>

#include "os/audio/sim/sim_clock.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using namespace std::chrono_literals;
using os::audio::SimClock;
using enum CaptureSessionState;

// One poll: time moves by `after`, then pid 7 is seen in `state` (none: absent from the poll).
struct Poll {
  std::chrono::milliseconds after;
  std::optional<CaptureSessionState> state;
};

struct Case {
  const char* name;
  std::vector<Poll> polls;
  std::string reports;  // "+" start, "-" end, "." a poll without a report
};

std::string run(const std::vector<Poll>& polls) {
  // The core reads this clock and calls back into the locals below, so all of them are declared
  // before it.
  SimClock clock;
  std::string out;
  bool reported = false;
  DetectorCore core(clock, [&](std::uint32_t pid, bool started) {
    EXPECT_EQ(pid, 7u);
    out += started ? "+" : "-";
    reported = true;
  });
  for (const auto& poll : polls) {
    clock.advance(poll.after);
    reported = false;
    // A poll without a state only moves time and never calls apply, so a deadline that passes
    // meanwhile reports nothing until the next call.
    if (poll.state) core.apply(SessionMap{{7, *poll.state}});
    if (!reported) out += ".";
  }
  return out;
}

TEST(DetectorCore, StateTable) {
  // In the short pause the process goes inactive at 1 s, which sets the deadline to 6 s. It is
  // active again at 4.9 s, which clears the deadline, so the poll at 14.9 s reports no end.
  const Case cases[] = {
      {"unknown and expired: nothing", {{0ms, Expired}}, "."},
      {"unknown and active: start", {{0ms, Active}}, "+"},
      {"unknown and inactive: recorded silently", {{0ms, Inactive}, {10s, Inactive}}, ".."},
      {"active stays active", {{0ms, Active}, {200ms, Active}, {10s, Active}}, "+.."},
      {"first seen inactive starts only when active", {{0ms, Inactive}, {1s, Active}}, ".+"},
      {"a pause under 5 s is neither end nor start",
       {{0ms, Active}, {1s, Inactive}, {3s, Inactive}, {900ms, Active}, {10s, Active}},
       "+...."},
      {"the end comes at the first poll at or after 5 s",
       {{0ms, Active}, {0ms, Inactive}, {4999ms, Inactive}, {1ms, Inactive}},
       "+..-"},
      {"after an end: inactive is recorded again, a later active is a new start",
       {{0ms, Active}, {0ms, Inactive}, {5s, Inactive}, {200ms, Inactive}, {200ms, Active}},
       "+.-.+"},
      {"a deadline already passed is cleared by active without a start",
       {{0ms, Active}, {0ms, Inactive}, {6s, Active}},
       "+.."},
      {"active then expired: end at once", {{0ms, Active}, {200ms, Expired}}, "+-"},
      {"inactive without a deadline then expired: forgotten silently",
       {{0ms, Inactive}, {200ms, Expired}, {200ms, Active}},
       "..+"},
      {"expired during the grace: the end is reported",
       {{0ms, Active}, {0ms, Inactive}, {1s, Expired}, {10s, Inactive}},
       "+.-."},
      {"absent from polls: untouched, no second start",
       {{0ms, Active}, {10s, std::nullopt}, {10s, std::nullopt}, {0ms, Active}},
       "+..."},
      {"absent during the grace: the end waits for the next poll that sees it",
       {{0ms, Active}, {0ms, Inactive}, {10s, std::nullopt}, {0ms, Inactive}},
       "+..-"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.polls), c.reports) << c.name;
}

TEST(DetectorCore, RecordsHoldOnlyActiveOrInactiveAndDeadlinesOnlyWhenInactive) {
  SimClock clock;
  DetectorCore core(clock, [](std::uint32_t, bool) {});
  core.apply(SessionMap{{1, Active}, {2, Inactive}, {3, Expired}});
  clock.advance(1s);
  // Process 1 turns inactive at 1 s, so its deadline is that time plus the grace. Process 2 is
  // missing from this poll and keeps its record; it was never active, so it has no deadline.
  // Process 3 was expired when first seen and left no record.
  core.apply(SessionMap{{1, Inactive}});
  ASSERT_EQ(core.tracked().size(), 2u);
  EXPECT_EQ(core.tracked().at(1), (TrackedProcess{Inactive, clock.now() + kInactiveGrace}));
  EXPECT_EQ(core.tracked().at(2), (TrackedProcess{Inactive, std::nullopt}));
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection
