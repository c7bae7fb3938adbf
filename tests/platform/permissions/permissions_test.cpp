/*
 * Checks the microphone probe against a simulated audio system, and the request function that
 * opens the settings through a callable supplied by the test. Fixture tests run the probe as a
 * future on a small runtime, then compare its answer with the calls the simulator recorded and the
 * logs captured. The request tests use no fixture: they count launches and compare the returned
 * error text.
 */
#include "platform/permissions/permissions.h"

#include <future>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::permissions {
namespace {

using os::audio::SimAudioSystem;
using os::audio::SimClock;
using os::audio::SimFault;
using os::audio::SimInputSpec;
using os::audio::SimOp;

// The probe's retries sleep on the sim clock, which moves by itself here.
class PermissionsTest : public ::testing::Test {
 protected:
  PermissionsTest() : sim(SimClock::Mode::AutoAdvance) {}
  // Adds the device before naming it the default by its id. A test that skips this call runs with
  // no input device at all.
  void add_mic() {
    sim.add_input(SimInputSpec{"mic", "Desk Mic"});
    sim.set_default_input("mic");
  }
  // get() blocks until the probe's task has answered, so checks made through here run one after
  // another.
  bool check() { return runtime.spawn_future(check_microphone_permission(runtime, sim)).get(); }

  // Members are destroyed in reverse order, so the runtime goes first, while the simulator and the
  // logger its tasks may use still exist.
  test_support::LogCapture logs;
  SimAudioSystem sim;
  runtime::Runtime runtime{2, 2};
};

TEST_F(PermissionsTest, NoMicrophoneAnswersFalse) {
  EXPECT_FALSE(check());
  EXPECT_TRUE(logs.has(log::Level::Warn,
                       "Windows microphone probe could not start input stream: Audio device "
                       "unavailable: No default input device found."));
}

TEST_F(PermissionsTest, AMicrophoneThatOpensAnswersTrueAndIsClosedAgain) {
  add_mic();
  EXPECT_TRUE(check());
  // A true answer alone would not show that the stream was given back; the live count and the
  // release call do.
  EXPECT_EQ(sim.live_input_streams(), 0u);
  auto calls = sim.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "release_input_stream mic"), calls.end());
}

TEST_F(PermissionsTest, AccessRefusedThenGranted) {
  add_mic();
  // The second check succeeds with no further setup, so this one fault must be spent by the first
  // check.
  sim.inject(SimOp::Play, SimFault().with_text("access denied"));
  EXPECT_FALSE(check());
  EXPECT_TRUE(logs.contains("Failed to start streaming from microphone"));
  EXPECT_TRUE(check());
}

TEST_F(PermissionsTest, OverlappingChecksEachOpenTheirOwnStream) {
  add_mic();
  // Both probes are spawned before either is waited for, so that they can overlap; two "play mic"
  // calls then show that no stream was shared.
  auto first = runtime.spawn_future(check_microphone_permission(runtime, sim));
  auto second = runtime.spawn_future(check_microphone_permission(runtime, sim));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  auto calls = sim.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "play mic"), 2);
  EXPECT_EQ(sim.live_input_streams(), 0u);
}

TEST(RequestMicrophonePermission, OpensTheSettingsOrRejectsWithTheirText) {
  int opened = 0;
  EXPECT_TRUE(request_microphone_permission([&]() -> std::expected<void, std::string> {
    ++opened;
    return {};
  }));
  EXPECT_EQ(opened, 1);
  auto failed = request_microphone_permission(
      []() -> std::expected<void, std::string> { return std::unexpected(std::string("none")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open the microphone settings: none");
}

// With no microphone at all, the settings still open, and the answer says first that none was
// found, before what went wrong with the settings.
TEST(RequestMicrophonePermission, WithoutAMicrophoneSaysSoFirst) {
  const std::string none(kNoMicrophoneText);
  int opened = 0;
  auto launched = request_microphone_permission(
      [&]() -> std::expected<void, std::string> {
        ++opened;
        return {};
      },
      false);
  EXPECT_EQ(opened, 1);
  // A launch that succeeds is still reported as an error here, because the missing microphone
  // remains to be told.
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), none);
  auto failed = request_microphone_permission(
      []() -> std::expected<void, std::string> { return std::unexpected(std::string("none")); },
      false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), none + " Failed to open the microphone settings: none");
}

TEST_F(PermissionsTest, AMicrophoneIsThereOnlyWithAnInputDevice) {
  EXPECT_FALSE(has_microphone(sim));
  add_mic();
  EXPECT_TRUE(has_microphone(sim));
}

}  // namespace
}  // namespace murmurscope::platform::permissions
