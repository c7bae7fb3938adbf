/*
 * Runs the system audio source against a simulated audio system and process table. In the
 * fixture's tests the clock is manual, so a test decides when audio arrives and when the source
 * looks for a better endpoint. The source captures on a thread of its own; a test therefore moves
 * simulated time and then polls, within a real-time bound, the ring, the recorded simulator calls,
 * the log or the collected errors. The cases cover starting, moving between endpoints, failures, a
 * full ring and stopping, and a last test runs in real time.
 */
#include "platform/audio/system_audio/system_audio_source.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "platform/audio/support/capture_helpers.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::audio::system_audio {
namespace {

using audio_errors::CaptureRuntimeError;
using os::audio::Role;
using os::audio::SimAudioSystem;
using os::audio::SimClock;
using os::audio::SimFault;
using os::audio::SimOp;
using os::audio::SimRenderSpec;
using os::audio::SimSession;
using os::processes::SimProcessTable;
using Kind = AudioSourceError::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::drain;
using test_support::eventually;
using test_support::kCaptureBound;
using Errors = test_support::CapturedErrors;

// Counted in samples, not frames: at 48 kHz stereo it holds 30 s, as 48000 * 2 * 30 = 2880000.
constexpr std::size_t kCapacity = 2'880'000;

// Compares whole entries, so the endpoint's name has to be part of the call where the simulator
// records one.
std::size_t count_calls(const SimAudioSystem& sim, std::string_view call) {
  auto calls = sim.calls();
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Speakers (the default) and Headset, on a manual clock: the test moves time.
class SystemAudioTest : public ::testing::Test {
 protected:
  SystemAudioTest() : source(sim_share, processes_share) {
    // The two amplitudes differ so that the peak of the captured samples tells which endpoint they
    // came from: 0.25 for the speakers, 0.75 for the headset.
    sim.add_render(SimRenderSpec{"speakers", "Speakers", os::audio::sine(440, 0.25f)});
    sim.add_render(SimRenderSpec{"headset", "Headset", os::audio::sine(440, 0.75f)});
    sim.set_default_render("speakers");
    processes.add_process(200, "zoom.exe", 1);
  }
  // Runs after every test, including those that have stopped already; a second stop is allowed.
  // The capture thread thus ends while the log, the simulators and the error collector still
  // exist.
  ~SystemAudioTest() override { stop(); }

  SimClock& clock() { return sim.sim_clock(); }
  // The choice made at the start lists the endpoints too, so callers compare with an earlier
  // count, not with zero.
  std::size_t choices() { return count_calls(sim, "active_render_endpoints"); }

  // Moves time by one endpoint-check interval and waits until the thread has made that check:
  // listing the endpoints starts it; it is over once both endpoints' sessions are read, or, for
  // a check that fails before, once the thread sleeps again.
  void next_check() {
    // The thread reached its event wait, past the start and any earlier check: time moved
    // before it would move its last check along.
    ASSERT_TRUE(clock().wait_for_sleepers(1));
    // The counts are taken before time moves. Taken afterwards, they could already include the
    // check, and the wait below would look for one more that never comes.
    auto before = choices();
    auto speakers = count_calls(sim, "sessions speakers");
    auto headset = count_calls(sim, "sessions headset");
    auto sleeping = clock().sleepers();
    clock().advance(kEndpointCheckInterval);
    ASSERT_TRUE(eventually(
        [&] {
          if (choices() <= before) return false;
          bool read = count_calls(sim, "sessions speakers") > speakers &&
                      count_calls(sim, "sessions headset") > headset;
          return read || clock().sleepers() >= sleeping;
        },
        kCaptureBound));
  }

  // Stops on another thread while time moves, as the loopback thread waits on the clock.
  void stop() {
    // The stop blocks until the capture thread ends, and that thread may be asleep on the manual
    // clock. Stopping on this thread would leave nobody to move the time.
    auto stopped = std::async(std::launch::async, [this] { return source.stop(); });
    for (int i = 0; i < 1000 && stopped.wait_for(milliseconds(1)) != std::future_status::ready;
         ++i) {
      // Each round waits up to 1 ms of real time and moves 10 ms of simulated time, up to 10 s
      // simulated in all.
      clock().advance(milliseconds(10));
    }
    ASSERT_EQ(stopped.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
  }

  test_support::LogCapture logs;
  std::shared_ptr<SimAudioSystem> sim_share = std::make_shared<SimAudioSystem>();
  std::shared_ptr<SimProcessTable> processes_share = std::make_shared<SimProcessTable>(4242);
  // The references need the shared pointers above them to be initialised first, so the order of
  // these members matters.
  SimAudioSystem& sim = *sim_share;
  SimProcessTable& processes = *processes_share;
  Errors errors;
  // Declared last and so destroyed first: its error handler points into the collector above.
  SystemAudioSource source;
};

TEST_F(SystemAudioTest, StartReportsTheEndpointAndFillsTheRing) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer) << consumer.error().display();
  EXPECT_TRUE(logs.has(log::Level::Info, "Windows WASAPI loopback started at 48000Hz 2ch"));
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "Windows system audio mode: endpoint loopback on \"Speakers\" (default "
                       "output, nothing playing elsewhere)"));
  EXPECT_EQ(source.device_info(), (DeviceInfo{"Speakers", 48000, 2, true}));

  clock().advance(milliseconds(100));
  // 100 ms at 48 kHz are 4800 frames, or 9600 samples in stereo.
  ASSERT_TRUE(eventually([&] { return consumer->occupancy() >= 9600; }, kCaptureBound));
  auto samples = drain(*consumer);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.25f, 0.01f);
  // Left and right alike: interleaved stereo.
  EXPECT_EQ(samples[100], samples[101]);
  stop();
  EXPECT_TRUE(logs.has(log::Level::Info, "Windows system audio stopped"));
  EXPECT_EQ(sim.live_loopbacks(), 0u);
  // Each preparation of a thread for audio work has been undone by the time the stop returns.
  EXPECT_EQ(sim.thread_init_balance(), 0);
  // The description outlives the stop.
  EXPECT_EQ(source.device_info()->device_name, "Speakers");
}

TEST_F(SystemAudioTest, AnotherEndpointChosenOnceThenNotIsNoMove) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  sim.add_session("headset", SimSession{200});
  next_check();
  // The three checks choose headset, speakers, headset. No two in a row agree on the headset, so
  // the source must not even open it.
  sim.clear_sessions("headset");
  next_check();
  sim.add_session("headset", SimSession{200});
  next_check();
  EXPECT_EQ(count_calls(sim, "open_loopback headset"), 0u);
  EXPECT_FALSE(logs.contains("moved to"));
}

TEST_F(SystemAudioTest, TwoChecksInARowMoveToTheOtherEndpointInTheSameRing) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  sim.add_session("headset", SimSession{200});
  next_check();
  // The first check only notes the candidate; the second confirms it and makes the move.
  EXPECT_EQ(count_calls(sim, "open_loopback headset"), 0u);
  next_check();
  ASSERT_TRUE(logs.wait_for("moved to"));
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "Windows system audio moved to \"Headset\" (Zoom plays on it, pid 200)"));
  // The new endpoint opens before the old one stops.
  auto calls = sim.calls();
  // Both searches find the first entry of their kind, so the comparison below is about the order
  // in which the calls were recorded.
  auto opened = std::find(calls.begin(), calls.end(), "open_loopback headset");
  auto stopped = std::find(calls.begin(), calls.end(), "stop_loopback speakers");
  ASSERT_NE(opened, calls.end());
  ASSERT_NE(stopped, calls.end());
  EXPECT_LT(opened, stopped);

  // Throws away what the speakers delivered, so that the peak measured below belongs to the
  // headset.
  drain(*consumer);
  clock().advance(milliseconds(100));
  ASSERT_TRUE(eventually([&] { return consumer->occupancy() >= 9600; }, kCaptureBound));
  auto samples = drain(*consumer);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.75f, 0.01f);
  // The start's description stays that of the first endpoint.
  EXPECT_EQ(source.device_info()->device_name, "Speakers");
}

TEST_F(SystemAudioTest, AnEndpointThatCannotBeOpenedIsTriedAgainAtEveryCheck) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  // The first check notes the headset, the second and third fail to open it, and the fourth
  // succeeds: three attempts in all, two of them logged as failures.
  sim.inject(SimOp::OpenLoopback, SimFault().on("headset").with_times(2));
  sim.add_session("headset", SimSession{200});
  next_check();
  next_check();
  const std::string staying =
      "Windows system audio could not move to \"Headset\": Failed to initialize audio system: "
      "injected failure. Staying put.";
  ASSERT_TRUE(logs.wait_for("Staying put."));
  // Once the headset is confirmed, a failed move needs no second confirmation: a single further
  // check tries again.
  next_check();
  ASSERT_TRUE(eventually([&] { return logs.count_exact(staying) == 2; }, kCaptureBound));
  next_check();
  ASSERT_TRUE(logs.wait_for("moved to \"Headset\""));
  EXPECT_EQ(count_calls(sim, "open_loopback headset"), 3u);
  // A move that fails is logged only. The capture goes on, so the error handler hears nothing.
  EXPECT_EQ(errors.size(), 0u);
}

TEST_F(SystemAudioTest, ChecksThatFailLeaveTheCaptureWhereItIs) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  // Both endpoints leave the active list, though the speakers keep their signal. The checks then
  // fail before they read any session, and the helper notices their end by the thread going back
  // to sleep.
  sim.add_render(SimRenderSpec{"speakers", "Speakers", os::audio::sine(440, 0.25f), false, false});
  sim.add_render(SimRenderSpec{"headset", "Headset", {}, false, false});
  next_check();
  next_check();
  ASSERT_TRUE(eventually(
      [&] {
        return logs.count_exact(
                   "Windows system audio could not check output devices: Unable to find device "
                   "with "
                   "name: no active output device") == 2;
      },
      kCaptureBound));
  drain(*consumer);
  clock().advance(milliseconds(50));
  // The old capture still runs: 50 ms give 2400 frames, or 4800 samples.
  EXPECT_TRUE(eventually([&] { return consumer->occupancy() >= 4800; }, kCaptureBound));
}

TEST_F(SystemAudioTest, AReadFailureAfterTheStartReachesTheNotifier) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  // Injected after the start has succeeded, so the failure meets the running thread and has to
  // come through the handler instead of the start's result.
  sim.inject(SimOp::LoopbackRead, SimFault().with_text("read broke"));
  clock().advance(milliseconds(20));
  auto error = errors.wait_first();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, AudioSourceError(
                        CaptureRuntimeError(CaptureRuntimeError::Kind::Unknown, "read broke")));
  EXPECT_FALSE(error->is_recoverable());
  // Polled, because the handler may run before the thread has released its loopback.
  ASSERT_TRUE(eventually([&] { return sim.live_loopbacks() == 0; }, kCaptureBound));
  // Released without stop.
  EXPECT_EQ(count_calls(sim, "stop_loopback speakers"), 0u);
  EXPECT_EQ(source.device_info()->device_name, "Speakers");
}

TEST_F(SystemAudioTest, ARemovedEndpointFailsRecoverably) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  // The test does not move time after this. Unlike the broken read above, the loss of the device
  // is reported as recoverable.
  sim.remove_render("speakers");
  auto error = errors.wait_first();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->runtime_error().kind(), CaptureRuntimeError::Kind::DeviceUnavailable);
  EXPECT_TRUE(error->is_recoverable());
}

TEST_F(SystemAudioTest, AFullRingKeepsWhatFitsAndLogsTheDropsOnceWithTheirCount) {
  auto consumer = source.start(100, errors.handler());
  ASSERT_TRUE(consumer);
  // 20 ms offer 960 frames, or 1920 samples, to a ring of 100: the first 100 stay and the rest is
  // dropped.
  clock().advance(milliseconds(20));
  ASSERT_TRUE(eventually([&] { return consumer->occupancy() == 100; }, kCaptureBound));
  clock().advance(milliseconds(20));
  // Waits for a second read, which finds the ring already full, to show that continued dropping
  // adds no warning of its own.
  ASSERT_TRUE(
      eventually([&] { return count_calls(sim, "loopback_read speakers") >= 2; }, kCaptureBound));
  EXPECT_EQ(consumer->occupancy(), 100u);
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty()) << "not per block, while it lasts";
  // Stopping ends the run of drops, and only then is the single warning with the total written.
  stop();
  auto warnings = logs.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  unsigned long long dropped = 0;
  ASSERT_EQ(
      std::sscanf(warnings[0].c_str(), "Windows system audio: dropped %llu samples", &dropped), 1)
      << warnings[0];
  // Two reads of at least 10 ms of stereo each, less the 100 samples kept.
  EXPECT_GE(dropped, 2 * 960u - 100u);
}

TEST_F(SystemAudioTest, PacketsFlaggedSilentBecomeZeros) {
  // The signal is still a sine and only the flag marks it as silent, so zeros in the ring show
  // that the flag is obeyed over the data.
  sim.add_render(SimRenderSpec{"speakers", "Speakers", os::audio::sine(440, 0.25f), true});
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  clock().advance(milliseconds(30));
  ASSERT_TRUE(eventually([&] { return consumer->occupancy() >= 2880; }, kCaptureBound));
  auto samples = drain(*consumer);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(SystemAudioTest, StopEndsTheThreadWithinOneEventWait) {
  auto consumer = source.start(kCapacity, errors.handler());
  ASSERT_TRUE(consumer);
  // Silence plays; the thread sits in its 200 ms wait while time stands still.
  sim.add_render(SimRenderSpec{"speakers", "Speakers"});
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  auto began = clock().now();
  // Started directly and not through the fixture's helper, which would keep moving time and hide
  // how long the stop takes.
  auto stopped = std::async(std::launch::async, [this] { return source.stop(); });
  // The stop waits for the thread's end on the same clock, once its signal is sent.
  ASSERT_TRUE(clock().wait_for_sleepers(2));
  // One event wait has to be enough for the thread to wake, see the signal and end.
  clock().advance(kEventWait);
  ASSERT_EQ(stopped.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_LE(clock().now() - began, kEventWait);
  EXPECT_FALSE(source.running());
  // An orderly stop stops the loopback exactly once, whereas a failed read releases it without
  // that call.
  EXPECT_EQ(count_calls(sim, "stop_loopback speakers"), 1u);
}

TEST_F(SystemAudioTest, StopWithoutAStartOrTwiceOnlyLogs) {
  ASSERT_TRUE(source.stop());
  ASSERT_TRUE(source.stop());
  EXPECT_EQ(logs.count_exact("Windows system audio stopped"), 2u);
  // Two records in total: neither call logged a warning or anything else besides its message.
  EXPECT_EQ(logs.records().size(), 2u);
}

TEST_F(SystemAudioTest, AStartThatTakesLongerThanThreeSecondsTimesOut) {
  // The delay runs on the simulated clock and outlasts the 3 s deadline by one second.
  sim.inject(SimOp::CreateEnumerator, SimFault().with_delay(seconds(4)));
  auto started =
      std::async(std::launch::async, [this] { return source.start(kCapacity, errors.handler()); });
  // The caller waits on its 3 s deadline, the thread sleeps in its slow call.
  ASSERT_TRUE(clock().wait_for_sleepers(2));
  // Read before time moves, so that the end of the caller's wait shows as an increase.
  auto waits = clock().completed_waits();
  // Moves to the deadline and no further. Going straight to 4 s would wake the caller and the slow
  // call together, and the start might succeed after all.
  clock().advance(kStartTimeout);
  ASSERT_TRUE(eventually([&] { return clock().completed_waits() > waits; }, kCaptureBound));
  // The slow call still has a second to sleep, about ten rounds of 100 ms, and the start may wait
  // for its thread to end before it returns.
  for (int i = 0; i < 1000 && started.wait_for(milliseconds(1)) != std::future_status::ready; ++i) {
    clock().advance(milliseconds(100));
  }
  ASSERT_EQ(started.wait_for(seconds(10)), std::future_status::ready);
  auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AudioSourceError(Kind::InitializationFailed,
                                             "Timed out waiting for WASAPI loopback startup"));
  EXPECT_FALSE(source.running());
  // Without a successful start there is no endpoint to describe.
  EXPECT_EQ(source.device_info(), std::nullopt);
  EXPECT_EQ(sim.live_loopbacks(), 0u);
}

TEST_F(SystemAudioTest, StartFailures) {
  struct Case {
    const char* label;
    SimOp op;
    SimFault fault;
    AudioSourceError expected;
  };
  // The rows follow the steps of a start. The last two inject the same operation at different
  // stages: failing to open gives InitializationFailed, failing to start gives StartFailed.
  const Case cases[] = {
      {"thread preparation", SimOp::InitThread, SimFault().with_text("no apartment"),
       AudioSourceError(Kind::InitializationFailed, "no apartment")},
      {"enumerator", SimOp::CreateEnumerator, SimFault().with_text("no enumerator"),
       AudioSourceError(Kind::InitializationFailed, "no enumerator")},
      {"no output device", SimOp::DefaultRender, SimFault().with_text("Element not found."),
       AudioSourceError(Kind::DeviceUnavailable, "Element not found.")},
      {"open", SimOp::OpenLoopback, SimFault().with_text("bad format"),
       AudioSourceError(Kind::InitializationFailed, "bad format")},
      {"start", SimOp::OpenLoopback, SimFault().with_text("not started").at_start_stage(),
       AudioSourceError(Kind::StartFailed, "not started")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the fault of the previous row. The source itself is used again, so each row also
    // shows that a failed start does not prevent another.
    sim.clear_faults();
    sim.inject(c.op, c.fault);
    auto started = source.start(kCapacity, errors.handler());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(sim.live_loopbacks(), 0u);
    EXPECT_EQ(sim.thread_init_balance(), 0);
  }
  // Failures of a start are returned to the caller and do not reach the handler as well.
  EXPECT_EQ(errors.size(), 0u);
}

TEST(SystemAudioRealTime, CapturesAsRealTimePasses) {
  auto sim = std::make_shared<SimAudioSystem>(SimClock::Mode::RealTime);
  sim->add_render(SimRenderSpec{"speakers", "Speakers", os::audio::sine(1000, 0.5f)});
  sim->set_default_render("speakers");
  SystemAudioSource source(sim, std::make_shared<SimProcessTable>());
  // A null handler is accepted; this run expects no error that would need one.
  auto consumer = source.start(kCapacity, nullptr);
  ASSERT_TRUE(consumer);
  ASSERT_TRUE(eventually([&] { return consumer->occupancy() >= 9600; }, kCaptureBound));
  // Can be called on this thread, since the clock moves by itself here.
  ASSERT_TRUE(source.stop());
  EXPECT_EQ(sim->live_loopbacks(), 0u);
}

}  // namespace
}  // namespace murmurscope::platform::audio::system_audio
