#include "platform/meeting_detection/meeting_detector.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "os/processes/sim/sim_window_list.h"
#include "os/ui_automation/sim/sim_ui_automation.h"
#include "platform/meeting_detection/meeting_detection.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/event_recorder/event_recorder.h"
#include "support/eventually/eventually.h"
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

constexpr char kExitLine[] =
    "Meeting detector thread exiting: too many consecutive errors reading capture sessions";

// The detector on the sim's manual clock, which rings the detector at each change of the
// sessions: a poll runs when the test moves time past the thread's sleep (200 ms after a poll
// once a change rang, else the quiet poll or a grace's end).
class MeetingDetectorTest : public ::testing::Test {
 protected:
  MeetingDetectorTest() {
    processes->add_process(4242, "Murmurscope.exe");
    processes->add_process(10, "zoom.exe");
    audio->add_input(SimInputSpec{"mic", "Desk Mic"});
    app = harness.start(harness.builder());
    events.emplace(app,
                   std::initializer_list<std::string_view>{"meeting-started", "meeting-ended"});
  }
  ~MeetingDetectorTest() override {
    if (auto detector = app.try_state<MeetingDetector>(); detector && detector->has_thread()) {
      detector->stop();
      // The thread may still be inside the poll the test's last step released: time moved
      // before it sleeps again would never wake it.
      (void)test_support::eventually(
          [&] { return audio->thread_init_balance() == 0 || clock().wait_for_sleepers(1, 10ms); });
      clock().advance(kPollSleep);
      auto joined = detector->join_for(10s);  // a test may have joined it already
      EXPECT_TRUE(joined || joined.error() == base::JoinError::NotJoinable);
    }
  }

  os::audio::SimClock& clock() { return audio->sim_clock(); }
  std::size_t session_reads() const {
    auto calls = audio->calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.starts_with("capture_sessions"); });
  }
  // The thread has left its apartment: it has ended, joined or not.
  bool thread_ended() const {
    return test_support::eventually([&] { return audio->thread_init_balance() == 0; });
  }

  DetectionServices services() {
    return {audio, processes, windows, automation,
            std::make_shared<tabs::MeetingUrlMatcher>(
                tabs::MeetingHosts{"meet.google.com", "app.zoom.us", "teams.live.com"})};
  }

  std::shared_ptr<MeetingDetector> start(DetectorBounds bounds = {}) {
    auto started = harness.runtime->spawn_future(start_meeting_detection(app, services(), bounds));
    EXPECT_EQ(started.wait_for(10s), std::future_status::ready);
    return app.try_state<MeetingDetector>();
  }

  // The thread has finished a poll and sleeps.
  void settle() { ASSERT_TRUE(clock().wait_for_sleepers(1)); }
  // Time moves on by `step`; the thread has done what came due and sleeps again.
  void advance(std::chrono::milliseconds step) {
    clock().advance(step);
    settle();
  }
  // The sessions change (which wakes the thread) and their poll runs.
  void poll(std::vector<SimSession> sessions) {
    settle();
    const auto waits = clock().completed_waits();
    audio->set_sessions("mic", std::move(sessions));
    clock().advance(kPollSleep);
    ASSERT_TRUE(test_support::eventually([&] { return clock().completed_waits() > waits; }));
    settle();
  }

  test_support::LogCapture logs;
  std::shared_ptr<SimAudioSystem> audio = std::make_shared<SimAudioSystem>();
  std::shared_ptr<os::processes::SimProcessTable> processes =
      std::make_shared<os::processes::SimProcessTable>();
  std::shared_ptr<os::processes::SimWindowList> windows =
      std::make_shared<os::processes::SimWindowList>();
  std::shared_ptr<os::ui_automation::SimUiAutomation> automation =
      std::make_shared<os::ui_automation::SimUiAutomation>();
  test_support::HeadlessApp harness;
  shell::AppHandle app;
  std::optional<test_support::EventRecorder> events;
};

TEST_F(MeetingDetectorTest, AStartIsReportedAtOnceAndTheEndWhenTheGraceEnds) {
  audio->set_sessions("mic", {SimSession{10, SessionState::Active}});
  auto detector = start();
  ASSERT_TRUE(detector && detector->has_thread());
  EXPECT_TRUE(logs.has(log::Level::Info, "Starting meeting detection"));
  settle();  // the first poll runs without a sleep before it
  ASSERT_EQ(events->count("meeting-started"), 1u);
  EXPECT_EQ(nlohmann::json::parse(events->events()[0].second)["id"], "10");

  poll({SimSession{10, SessionState::Inactive}});
  const auto reads = session_reads();
  int steps = 0;
  while (events->count("meeting-ended") == 0 && steps < 40) {
    advance(kPollSleep);
    ++steps;
  }
  EXPECT_EQ(steps, 25);  // the 5 s grace
  // Nothing changed in between: the quiet polls at 2 and 4 s, and the one at the grace's end.
  EXPECT_EQ(session_reads() - reads, 3u);
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_EQ(events->count("meeting-ended"), 1u);
}

TEST_F(MeetingDetectorTest, AChangeIsPolledAfterTheShortSleepAndNothingElseBeforeTheQuietPoll) {
  auto detector = start();
  ASSERT_TRUE(detector && detector->has_thread());
  settle();
  auto reads = session_reads();
  // The ring wakes the thread at once, which then waits out the 200 ms since its poll.
  const auto waits = clock().completed_waits();
  audio->set_sessions("mic", {SimSession{10, SessionState::Active}});
  ASSERT_TRUE(test_support::eventually([&] { return clock().completed_waits() > waits; }));
  settle();
  EXPECT_EQ(session_reads(), reads);
  advance(kPollSleep);
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_EQ(session_reads(), reads + 1);

  // Quiet: the next poll comes at 2 s.
  reads = session_reads();
  for (int i = 0; i < 9; ++i) advance(kPollSleep);
  EXPECT_EQ(session_reads(), reads);
  advance(kPollSleep);
  EXPECT_EQ(session_reads(), reads + 1);
}

TEST_F(MeetingDetectorTest, FourFailedPollsInARowAreSurvived) {
  audio->set_sessions("mic", {SimSession{10, SessionState::Active}});
  // Each failed poll reads the device twice: before and after the immediate refresh.
  audio->inject(SimOp::CaptureSessions, SimFault().on("mic").with_times(8));
  start();
  for (int i = 0; i < 4; ++i) {
    settle();
    EXPECT_EQ(events->count("meeting-started"), 0u);
    clock().advance(kPollSleep);
  }
  settle();
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_FALSE(logs.contains(kExitLine));
}

TEST_F(MeetingDetectorTest, TheFifthFailedPollInARowEndsTheThread) {
  audio->inject(SimOp::CaptureSessions, SimFault().on("mic").with_times(-1));
  auto detector = start();
  for (int i = 0; i < 4; ++i) {
    settle();
    clock().advance(kPollSleep);
  }
  EXPECT_TRUE(detector->join_for(10s));  // no sleep after the last failure
  EXPECT_TRUE(logs.has(log::Level::Error, kExitLine));
}

TEST_F(MeetingDetectorTest, DetectionGoesOnThroughAServerAbsenceAndOneAtTheStart) {
  // No server answers yet at the start (a start at login can come first).
  audio->inject(SimOp::ActiveCaptureEndpoints,
                SimFault().with_text("Connection refused").with_times(-1));
  auto detector = start();
  ASSERT_TRUE(detector && detector->has_thread()) << logs.text();
  EXPECT_TRUE(logs.has(log::Level::Warn, "Failed to list capture devices: Connection refused"));
  for (int i = 0; i < 150; ++i) {  // 30 s of polls
    settle();
    clock().advance(kPollSleep);
  }
  audio->clear_faults();
  audio->set_sessions("mic", {SimSession{10, SessionState::Active}});
  for (int i = 0; i < 10 && events->count("meeting-started") == 0; ++i) {
    settle();
    clock().advance(kPollSleep);
  }
  EXPECT_EQ(events->count("meeting-started"), 1u);
  EXPECT_FALSE(logs.contains(kExitLine));
  EXPECT_EQ(logs.count_exact("Failed to list capture devices: Connection refused"), 1u);
}

TEST_F(MeetingDetectorTest, AStartUpThatHangsFailsTheStartWithinItsBound) {
  // The first listing of the devices blocks until the test moves the clock.
  audio->inject(SimOp::ActiveCaptureEndpoints, SimFault().with_delay(1s));
  auto detector = start({.start = 100ms});
  ASSERT_TRUE(detector);
  EXPECT_FALSE(detector->has_thread());
  EXPECT_TRUE(logs.has(log::Level::Error,
                       "Failed to start meeting detection: the detector thread did not confirm its "
                       "start within 100 ms"));
  // Released, the abandoned thread ends without a single poll.
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  clock().advance(1s);
  EXPECT_TRUE(thread_ended());
  EXPECT_EQ(session_reads(), 0u);
}

TEST_F(MeetingDetectorTest, ADroppedHandleWaitsForAHangingPollOnlyItsBound) {
  audio->inject(SimOp::CaptureSessions, SimFault().on("mic").with_delay(1s));
  auto detector = std::make_shared<MeetingDetector>(100ms);
  auto thread =
      spawn_meeting_detector(detector->stop_receiver(), services(), app, "Murmurscope.exe");
  ASSERT_TRUE(thread) << thread.error();
  detector->set_thread(std::move(*thread));
  ASSERT_TRUE(clock().wait_for_sleepers(1));  // inside the first poll's session read
  detector.reset();
  EXPECT_TRUE(
      logs.has(log::Level::Error,
               "The meeting detector thread did not end within 100 ms; it ends on its own"));
  // Released, it finishes the poll and ends at its look at the stop channel after it.
  clock().advance(1s);
  EXPECT_TRUE(thread_ended());
}

TEST_F(MeetingDetectorTest, AFailedStartIsLoggedAndTheHandleRegisteredAllTheSame) {
  const std::pair<SimOp, const char*> cases[] = {
      {SimOp::InitThread, "CoInitializeEx failed"},
      {SimOp::CreateEnumerator, "no enumerator"},
  };
  const shell::AppHandle original = app;
  for (const auto& [op, text] : cases) {
    test_support::HeadlessApp fresh;
    app = fresh.start(fresh.builder());
    audio->inject(op, SimFault().with_text(text));
    auto detector = start();
    ASSERT_TRUE(detector) << text;
    EXPECT_FALSE(detector->has_thread());
    EXPECT_TRUE(
        logs.has(log::Level::Error, std::string("Failed to start meeting detection: ") + text));
    EXPECT_EQ(audio->thread_init_balance(), 0);
    app = original;
  }
}

TEST(MeetingDetectorStart, MissingServicesFailTheStart) {
  test_support::LogCapture logs;
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  auto started = harness.runtime->spawn_future(start_meeting_detection(app, {}));
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(app.try_state<MeetingDetector>());
  EXPECT_TRUE(logs.contains("Failed to start meeting detection: "));
}

}  // namespace
}  // namespace murmurscope::platform::meeting_detection
