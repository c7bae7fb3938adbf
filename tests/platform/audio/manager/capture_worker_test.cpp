#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "platform/audio/manager/audio_manager.h"
#include "platform/audio/manager/restart_schedule.h"
#include "platform/audio/support/capture_helpers.h"
#include "support/eventually/eventually.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::audio::manager {
namespace {

using os::audio::AudioError;
using os::audio::SimAudioSystem;
using os::audio::SimClock;
using os::audio::SimFault;
using os::audio::SimInputSpec;
using os::audio::SimOp;
using std::chrono::milliseconds;
using test_support::drain;
using test_support::eventually;
using test_support::kCaptureBound;

// The devices a worker reported, in order.
class DeviceLog {
 public:
  DeviceInfoCallback callback() {
    return [this](DeviceInfo info) {
      std::lock_guard lock(mutex_);
      infos_.push_back(std::move(info));
    };
  }
  std::vector<DeviceInfo> infos() {
    std::lock_guard lock(mutex_);
    return infos_;
  }
  std::size_t size() { return infos().size(); }

 private:
  std::mutex mutex_;
  std::vector<DeviceInfo> infos_;
};

// A microphone worker through the audio manager, on the sim's audio system.
class CaptureWorkerTest : public ::testing::Test {
 protected:
  explicit CaptureWorkerTest(SimClock::Mode mode = SimClock::Mode::RealTime)
      : sim(std::make_shared<SimAudioSystem>(mode)) {
    sim->add_input(SimInputSpec{
        "mic", "Desk Mic", {1, 44100, std::nullopt}, true, os::audio::sine(300, 0.5F)});
    sim->add_input(
        SimInputSpec{"usb", "USB Mic", {2, 48000, std::nullopt}, true, os::audio::sine(500, 0.5F)});
    sim->set_default_input("mic");
  }

  AudioManager make_manager(ManagerTimings timings = {}) {
    AudioManager manager(sim, microphone_capture(*sim), nullptr, timings);
    auto ring = audio_processor::make_sample_ring(480'000);
    output = std::move(ring.consumer);
    manager.set_producers(std::move(ring.producer), {});
    return manager;
  }

  test_support::LogCapture logs;
  std::shared_ptr<SimAudioSystem> sim;
  audio_processor::SampleRingConsumer output;
  DeviceLog devices;
};

TEST_F(CaptureWorkerTest, RestartsAfterRecoverableErrorsReroutesAndDrainsAtStop) {
  AudioManager manager = make_manager();
  ASSERT_TRUE(manager.start_microphone(devices.callback()));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices.infos()[0], (DeviceInfo{"Desk Mic", 44100, 1, true}));
  ASSERT_TRUE(eventually([&] { return output.occupancy() >= 4800; }, kCaptureBound))
      << "44.1 kHz reached 48 kHz";

  // Each recoverable error restarts the source, and each start reports its device again.
  for (std::size_t starts = 2; starts <= 3; ++starts) {
    sim->raise_stream_error("mic", AudioError{AudioError::Kind::DeviceNotAvailable, "gone"});
    ASSERT_TRUE(eventually([&] { return devices.size() == starts; }, kCaptureBound));
  }
  EXPECT_EQ(logs.count_containing("Recoverable microphone streaming error"), 2u);

  sim->set_default_input("usb");
  ASSERT_TRUE(eventually([&] { return devices.size() == 4; }, kCaptureBound));
  EXPECT_EQ(devices.infos()[3], (DeviceInfo{"USB Mic", 48000, 2, true}));
  EXPECT_TRUE(logs.contains("Default input device changed. Rerouting microphone."));

  manager.stop_microphone();
  EXPECT_EQ(sim->live_input_streams(), 0u);
  EXPECT_EQ(sim->thread_init_balance(), 0);
  EXPECT_FALSE(output.producer_alive()) << "the worker released its output ring";
}

TEST_F(CaptureWorkerTest, AFatalErrorEndsTheWorkerAndTheLaterStopIsLogged) {
  AudioManager manager = make_manager();
  ASSERT_TRUE(manager.start_microphone(devices.callback()));
  sim->raise_stream_error("mic", AudioError{AudioError::Kind::BackendSpecific, "broken"});
  ASSERT_TRUE(logs.wait_for("Fatal error during microphone streaming"));
  ASSERT_TRUE(eventually([&] { return sim->live_input_streams() == 0; }, kCaptureBound));
  manager.stop_microphone();
  EXPECT_TRUE(logs.has(log::Level::Error,
                       "Failed to send stop signal to mic worker thread: channel is closed"));
}

TEST(CaptureWorkerForwarder, AFullChannelDropsTheFifthErrorWithAWarning) {
  test_support::LogCapture logs;
  auto [sender, receiver] = base::make_channel<WorkerNotification>(kCommandCapacity);
  auto forward = make_forwarder(sender, "microphone");
  const AudioSourceError error(AudioSourceError::Kind::StartFailed, "x");
  for (int i = 0; i < 5; ++i) forward(error);
  EXPECT_EQ(receiver.len(), 4u);
  EXPECT_EQ(logs.count_exact("microphone: notification channel full, dropping message"), 1u);
  receiver = {};
  forward(error);
  EXPECT_TRUE(logs.has(log::Level::Warn, "microphone: notification channel disconnected"));
}

TEST(CaptureWorkerStatistics, ExtremesOfThePeriodInTheirDebugForm) {
  AudioThreadStatistics statistics;
  statistics.sample(10, 0);
  statistics.sample(4, 7);
  statistics.sample(12, 3);
  EXPECT_EQ(statistics.debug(),
            "AudioThreadStatistics { min_outputbound_occupancy: 4, min_inbound_occupancy: 0, "
            "max_outputbound_occupancy: 12, max_inbound_occupancy: 7 }");
}

class CaptureWorkerStartTest : public CaptureWorkerTest {
 protected:
  CaptureWorkerStartTest() : CaptureWorkerTest(SimClock::Mode::Manual) {}

  // Moves the manual clock until `done` is ready, as the worker sleeps on it.
  template <typename T>
  T advance_until(std::future<T>& done) {
    for (int i = 0; i < 5000 && done.wait_for(milliseconds(1)) != std::future_status::ready; ++i)
      sim->sim_clock().advance(milliseconds(5));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return done.get();
  }
};

class CaptureWorkerOutageTest : public CaptureWorkerStartTest {
 protected:
  // Moves the manual clock (5 ms a step, as the worker sleeps on it) until `done()`.
  bool advance_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      sim->sim_clock().advance(milliseconds(5));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }
  // A started worker whose device then goes, with no default input until `clear_faults`.
  void start_and_lose_the_device(AudioManager& manager) {
    auto started = std::async(std::launch::async,
                              [&] { return manager.start_microphone(devices.callback()); });
    ASSERT_TRUE(CaptureWorkerStartTest::advance_until(started));
    sim->inject(SimOp::DefaultInputDevice, SimFault{}.with_times(-1));
    sim->raise_stream_error("mic", AudioError{AudioError::Kind::DeviceNotAvailable, "gone"});
    ASSERT_TRUE(advance_until([&] { return logs.contains("Failed to restart microphone audio"); }));
  }
};

TEST_F(CaptureWorkerOutageTest,
       ASourceThatStaysDownIsRetriedUntilItComesBackAndTheOutageIsToldOnce) {
  AudioManager manager = make_manager();
  ASSERT_NO_FATAL_FAILURE(start_and_lose_the_device(manager));
  const auto down_at = sim->sim_clock().now();
  const std::string down_line =
      "microphone capture has been down for 3.0 s: no microphone audio reaches the transcript "
      "until it comes back; retrying (Audio device unavailable: No default input device found.)";
  ASSERT_TRUE(advance_until([&] { return logs.contains(down_line); }));
  ASSERT_TRUE(
      advance_until([&] { return sim->sim_clock().now() - down_at > std::chrono::seconds(8); }));
  // Only the first restart's attempts are warnings; the timer's retries are quiet.
  auto warnings = logs.messages(log::Level::Warn);
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& w) { return w.find("attempt") != w.npos; }),
            10);
  EXPECT_EQ(logs.count_containing("has been down"), 1u);

  sim->clear_faults();
  ASSERT_TRUE(advance_until([&] { return devices.size() == 2; }));
  EXPECT_EQ(devices.infos()[1].device_name, "Desk Mic");
  // The retries back off to 2 s at most: the device is found again within one of them.
  EXPECT_LE(sim->sim_clock().now() - down_at,
            std::chrono::seconds(8) + std::chrono::milliseconds(2300));
  ASSERT_TRUE(advance_until([&] { return logs.contains("microphone capture resumed after "); }));
  EXPECT_EQ(logs.count_containing("capture resumed"), 1u);
  drain(output);
  ASSERT_TRUE(advance_until([&] { return output.occupancy() >= 4800; })) << "audio flows again";

  auto stopped = std::async(std::launch::async, [&] { manager.stop_microphone(); });
  CaptureWorkerStartTest::advance_until(stopped);
  EXPECT_EQ(sim->live_input_streams(), 0u);
}

// A server that comes back first names a default that cannot be opened yet: the reroute's
// failure is told, and the retries start again at their first pace instead of their slowest.
TEST_F(CaptureWorkerOutageTest, AFailedRerouteWhileDownIsToldAndRetriedSoon) {
  AudioManager manager = make_manager();
  auto started =
      std::async(std::launch::async, [&] { return manager.start_microphone(devices.callback()); });
  ASSERT_TRUE(CaptureWorkerStartTest::advance_until(started));
  // The device goes and what is default cannot be opened, a failure the source does not retry:
  // no attempt sleeps on the clock, so it can stand still while the worker handles a change.
  sim->inject(SimOp::DefaultInputConfig, SimFault{}.with_text("not ready").with_times(-1));
  sim->raise_stream_error("mic", AudioError{AudioError::Kind::DeviceNotAvailable, "gone"});
  ASSERT_TRUE(advance_until([&] { return logs.contains("Failed to restart microphone audio"); }));
  const auto down_at = sim->sim_clock().now();
  // The retries have backed off to their slowest by then.
  ASSERT_TRUE(
      advance_until([&] { return sim->sim_clock().now() - down_at > std::chrono::seconds(6); }));

  const auto changed_at = sim->sim_clock().now();
  sim->set_default_input("mic");
  ASSERT_TRUE(logs.wait_for("Failed to reroute microphone audio")) << logs.text();
  const auto warnings = logs.messages(log::Level::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Failed to reroute microphone audio, waiting for later retry or device "
                      "change notification: ConfigurationFailed(\"A backend-specific error has "
                      "occurred: not ready\")."),
            warnings.end())
      << logs.text();
  // One first-pace period later the retry finds the device (a start that works sleeps on no
  // clock); the slowest pace would still be waiting.
  sim->clear_faults();
  sim->sim_clock().advance(RestartSchedule::kFirstRetry);
  EXPECT_TRUE(test_support::eventually([&] { return devices.size() == 2; }));
  EXPECT_EQ(sim->sim_clock().now() - changed_at, RestartSchedule::kFirstRetry);
  ASSERT_TRUE(advance_until([&] { return logs.contains("microphone capture resumed after "); }));

  auto stopped = std::async(std::launch::async, [&] { manager.stop_microphone(); });
  CaptureWorkerStartTest::advance_until(stopped);
}

// The clock runs on in 1 ms steps while the worker wakes and goes to sleep again, then stands
// at each retry's due time: the retry must come without another step. A worker that measured
// its sleep from a second reading of the clock would sleep past it whenever a step fell between.
TEST_F(CaptureWorkerOutageTest, EachRetryComesAtItsDueTimeThoughTheClockMovedWhileTheWorkerWoke) {
  AudioManager manager = make_manager();
  auto started =
      std::async(std::launch::async, [&] { return manager.start_microphone(devices.callback()); });
  ASSERT_TRUE(CaptureWorkerStartTest::advance_until(started));
  // A failure the source does not retry itself: no attempt sleeps on the clock.
  sim->inject(SimOp::DefaultInputConfig, SimFault{}.with_times(-1));
  sim->raise_stream_error("mic", AudioError{AudioError::Kind::DeviceNotAvailable, "gone"});
  ASSERT_TRUE(logs.wait_for("Failed to restart microphone audio"));
  SimClock& clock = sim->sim_clock();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  auto attempts = [&] {
    const auto calls = sim->calls();
    return std::count(calls.begin(), calls.end(), "default_input_config mic");
  };

  auto due = clock.now();
  for (const auto delay : {milliseconds(250), milliseconds(500), milliseconds(1000),
                           milliseconds(2000), milliseconds(2000), milliseconds(2000)}) {
    due += delay;
    const auto before = attempts();
    while (clock.now() < due) clock.advance(milliseconds(1));
    ASSERT_TRUE(eventually([&] { return attempts() > before; }, kCaptureBound))
        << "no retry at " << (due - clock.epoch()).count() << " ns though it was due";
    EXPECT_EQ(attempts(), before + 1);
    // Asleep again, its next retry counted from now: the clock may move.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  sim->clear_faults();
  auto stopped = std::async(std::launch::async, [&] { manager.stop_microphone(); });
  CaptureWorkerStartTest::advance_until(stopped);
}

TEST_F(CaptureWorkerOutageTest, AStopWhileTheSourceIsDownEndsTheWorkerAndSaysHowLongItWasDown) {
  AudioManager manager = make_manager();
  ASSERT_NO_FATAL_FAILURE(start_and_lose_the_device(manager));
  ASSERT_TRUE(advance_until([&] { return logs.contains("has been down"); }));
  auto stopped = std::async(std::launch::async, [&] { manager.stop_microphone(); });
  CaptureWorkerStartTest::advance_until(stopped);
  EXPECT_TRUE(logs.contains("microphone capture was still down at the stop, after "));
  EXPECT_FALSE(logs.contains("capture resumed"));
  EXPECT_FALSE(output.producer_alive()) << "the worker ended";
}

TEST_F(CaptureWorkerStartTest, ASourceThatFailsToStartFailsTheStartWithItsError) {
  sim->set_default_input(std::nullopt);
  AudioManager manager = make_manager();
  auto started = std::async(std::launch::async, [&] { return manager.start_microphone({}); });
  auto result = advance_until(started);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AudioSourceError::Kind::DeviceUnavailable);
  EXPECT_EQ(sim->thread_init_balance(), 0);
}

TEST_F(CaptureWorkerStartTest, AWorkerThatNeverConfirmsIsStoppedJoinedAndReported) {
  // The stream's start waits on the manual clock, which nobody moves until the start gave up.
  sim->inject(SimOp::Play, SimFault{}.with_delay(std::chrono::seconds(1)));
  AudioManager manager = make_manager({.start_confirmation_limit = milliseconds(200)});
  auto started = std::async(std::launch::async, [&] { return manager.start_microphone({}); });
  ASSERT_TRUE(logs.wait_for("microphone audio worker did not confirm startup within 10 seconds"));
  auto result = advance_until(started);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Failed to initialize audio system: Timed out waiting for microphone worker startup");
  EXPECT_EQ(sim->live_input_streams(), 0u) << "the worker ended and released its source";
}

}  // namespace
}  // namespace murmurscope::platform::audio::manager
