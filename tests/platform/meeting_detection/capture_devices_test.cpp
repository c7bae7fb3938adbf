/*
 * Exercises the polling of capture sessions against a simulated audio system with a manual clock.
 * A collect first refreshes the list of watched devices when a second has passed, then reads each
 * device's sessions and merges them by process id. A device that cannot be read is dropped, and a
 * second pass follows an immediate refresh, so the poll fails only if a device that was found
 * again fails too. The list carries the devices, the programs and the refresh time from one poll
 * to the next.
 */
#include "platform/meeting_detection/capture_devices.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::meeting_detection {
namespace {

using namespace std::chrono_literals;
using os::audio::SessionState;
using os::audio::SimAudioSystem;
using os::audio::SimFault;
using os::audio::SimInputSpec;
using os::audio::SimOp;
using os::audio::SimSession;

class CaptureDevicesTest : public ::testing::Test {
 protected:
  CaptureDevicesTest() {
    // Every test starts with mic-a plugged in but not yet watched; the first refresh activates it.
    sim.add_input(SimInputSpec{"mic-a", "Desk Mic"});
    enumerator = std::move(*sim.create_enumerator());
  }
  std::expected<SessionMap, CollectFailure> collect() {
    // Time comes from the simulated clock, so a regular refresh falls due only when a test
    // advances it.
    return collect_capture_sessions(list, *enumerator, sim.sim_clock().now());
  }
  long count_calls(const std::string& call) {
    // Counts whole strings, so a call made on a device matches only with the device id in the
    // text.
    auto calls = sim.calls();
    return std::count(calls.begin(), calls.end(), call);
  }

  test_support::LogCapture logs;
  SimAudioSystem sim;
  std::unique_ptr<os::audio::DeviceEnumerator> enumerator;
  WatchedDeviceList list;
};

TEST_F(CaptureDevicesTest, TheEndpointsAreEnumeratedAtMostOnceASecond) {
  auto& clock = sim.sim_clock();
  ASSERT_TRUE(refresh_capture_devices(list, *enumerator, clock.now()));
  // 990 ms is still inside the second, so the list is not read again. The next 10 ms make exactly
  // 1000 and the count goes to 2: the limit is inclusive.
  clock.advance(990ms);
  ASSERT_TRUE(refresh_capture_devices(list, *enumerator, clock.now()));
  EXPECT_EQ(count_calls("active_capture_endpoints"), 1);
  clock.advance(10ms);
  ASSERT_TRUE(refresh_capture_devices(list, *enumerator, clock.now()));
  EXPECT_EQ(count_calls("active_capture_endpoints"), 2);
  // A known device keeps its session manager; the label is logged once.
  EXPECT_EQ(count_calls("activate_session_manager mic-a"), 1);
  EXPECT_TRUE(logs.has(log::Level::Info, "Meeting detection watching capture device: Desk Mic"));
}

TEST_F(CaptureDevicesTest, SessionsMergeByPrecedenceAcrossDevices) {
  sim.add_input(SimInputSpec{"mic-b", std::nullopt});
  // Process 10 is inactive here and active on mic-b, so it merges to active; 11 is expired here
  // and inactive there, so it merges to inactive. Process 12 has no readable state and the last
  // session has no process id, so neither gets an entry.
  sim.set_sessions("mic-a",
                   {SimSession{10, SessionState::Inactive}, SimSession{11, SessionState::Expired},
                    SimSession{12, std::nullopt}, SimSession{std::nullopt, SessionState::Active}});
  sim.set_sessions("mic-b",
                   {SimSession{10, SessionState::Active}, SimSession{11, SessionState::Inactive}});
  auto sessions = collect();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions,
            (SessionMap{{10, CaptureSessionState::Active}, {11, CaptureSessionState::Inactive}}));
  // Unnamed devices are labelled by their id.
  EXPECT_TRUE(logs.has(log::Level::Info, "Meeting detection watching capture device: mic-b"));
}

TEST_F(CaptureDevicesTest, AnUnpluggedDeviceIsLostAndTheSecondPassSucceedsEmpty) {
  sim.set_sessions("mic-a", {SimSession{10, SessionState::Active}});
  ASSERT_TRUE(collect());
  sim.remove_input("mic-a");  // gone before the next refresh notices
  // Only 200 ms pass, so no refresh is due and the first pass still tries mic-a. Its failure drops
  // the device, the refresh finds nothing to watch, and the second pass returns an empty map
  // instead of an error.
  sim.sim_clock().advance(200ms);
  auto sessions = collect();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
  EXPECT_TRUE(list.devices.empty());
  EXPECT_TRUE(logs.has(log::Level::Info, "Meeting detection lost capture device: mic-a"));
  // The lost device had already left the list.
  EXPECT_FALSE(logs.contains("stopped watching"));
}

TEST_F(CaptureDevicesTest, ADeviceListedButUnreadableFailsBothPasses) {
  ASSERT_TRUE(collect());
  sim.sim_clock().advance(200ms);
  // Two failures cover exactly one poll, one for each pass. The device is still listed, so the
  // refresh in between activates it a second time.
  sim.inject(SimOp::CaptureSessions, SimFault().on("mic-a").with_times(2));
  EXPECT_FALSE(collect());
  EXPECT_EQ(count_calls("activate_session_manager mic-a"), 2);  // found again at once
  // The failed pass cleared the last refresh: the next poll finds the device again at once.
  sim.set_sessions("mic-a", {SimSession{10, SessionState::Active}});
  auto sessions = collect();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 1u);
}

TEST_F(CaptureDevicesTest, ActivationFailuresAreRetriedAtEveryRefresh) {
  // The two failures use up the refreshes at 0 s and 1 s, giving two warnings; the one at 2 s
  // succeeds. Each step must be a full second, or no refresh would run.
  sim.inject(SimOp::ActivateSessionManager, SimFault().on("mic-a").with_text("busy").with_times(2));
  EXPECT_TRUE(collect());  // no device watched: an empty map
  sim.sim_clock().advance(1s);
  EXPECT_TRUE(collect());
  sim.sim_clock().advance(1s);
  EXPECT_TRUE(collect());
  EXPECT_EQ(
      logs.messages(log::Level::Warn),
      (std::vector<std::string>{"Meeting detection cannot watch capture device Desk Mic: busy",
                                "Meeting detection cannot watch capture device Desk Mic: busy"}));
  EXPECT_EQ(list.devices.size(), 1u);
}

TEST_F(CaptureDevicesTest, AFailedEnumerationKeepsTheWatchedDevices) {
  ASSERT_TRUE(collect());
  sim.sim_clock().advance(1s);
  sim.inject(SimOp::ActiveCaptureEndpoints, SimFault().with_text("no enumerator"));
  sim.set_sessions("mic-a", {SimSession{10, SessionState::Active}});
  // The refresh fails, yet mic-a stays in the list and its sessions are still read. A failed
  // listing must not be taken for an empty one.
  auto sessions = collect();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 1u);
  EXPECT_TRUE(logs.has(log::Level::Warn, "Failed to list capture devices: no enumerator"));
  // A device that leaves the active list is released.
  sim.set_input_active("mic-a", false);
  // Without this second the refresh would not be due and mic-a would still be watched.
  sim.sim_clock().advance(1s);
  ASSERT_TRUE(collect());
  EXPECT_TRUE(list.devices.empty());
  EXPECT_TRUE(
      logs.has(log::Level::Info, "Meeting detection stopped watching capture device: mic-a"));
}

TEST_F(CaptureDevicesTest, WhileTheServerIsAwayPollsReadNothingAndTheListIsTriedOnceASecond) {
  sim.set_sessions("mic-a", {SimSession{10, SessionState::Active},
                             SimSession{11, SessionState::Active, "zoom", "us.zoom.Zoom"}});
  ASSERT_TRUE(collect());
  // Only process 11 was given a program name and id, so process 10 has no entry here.
  EXPECT_EQ(list.programs,
            (StreamPrograms{{11, os::processes::StreamProgram{"zoom", "us.zoom.Zoom"}}}));
  // The server goes away: neither the watched device nor the list can be read.
  sim.inject(SimOp::CaptureSessions, SimFault().on("mic-a").with_times(-1));
  // A count of -1 keeps the fault in place until clear_faults, so it lasts through all the polls
  // below.
  sim.inject(SimOp::ActiveCaptureEndpoints, SimFault().with_text("server gone").with_times(-1));
  auto& clock = sim.sim_clock();
  const long listings_before = count_calls("active_capture_endpoints");
  for (int poll = 0; poll < 50; ++poll) {  // 10 s of polls
    clock.advance(200ms);
    auto sessions = collect();
    ASSERT_TRUE(sessions) << "a poll that reaches no server reads nothing; it does not fail";
    EXPECT_TRUE(sessions->empty());
  }
  // Fifty polls at 200 ms cover 10 s, and one listing a second makes 10. The warning appears once
  // for all of them.
  EXPECT_EQ(count_calls("active_capture_endpoints") - listings_before, 10);
  EXPECT_EQ(logs.count_exact("Failed to list capture devices: server gone"), 1u);
  EXPECT_TRUE(list.programs.empty());

  // The server is back: the device is found again within a second.
  sim.clear_faults();
  // Five polls of 200 ms make up the one second within which a listing must be tried again.
  for (int poll = 0; poll < 5 && list.devices.empty(); ++poll) {
    clock.advance(200ms);
    ASSERT_TRUE(collect());
  }
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(collect()->size(), 2u);
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection
