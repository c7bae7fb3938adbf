/*
 * Runs MicrophoneSource against a simulated audio system and checks the start result, logged
 * warnings, reported errors and the samples that reach the ring. A typical test registers an input
 * with the id "mic", injects faults into chosen simulator operations, calls start with a ring
 * capacity and an error handler, and then delivers blocks or advances the simulated clock. Retry
 * behaviour is read from three traces: warnings, recorded sleeps and the simulator's call list.
 * Tests that count these per table row build their own simulator and log capture for the row, so
 * that the counts begin at zero. One test calls the sample conversion functions directly.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "platform/audio/microphone/microphone_source.h"
#include "platform/audio/microphone/sample_conversion.h"
#include "platform/audio/support/capture_helpers.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::audio::microphone {
namespace {

using audio_errors::CaptureRuntimeError;
using os::audio::AudioError;
using os::audio::InputConfig;
using os::audio::SampleFormat;
using os::audio::SimAudioSystem;
using os::audio::SimClock;
using os::audio::SimFault;
using os::audio::SimInputSpec;
using os::audio::SimOp;
using Kind = AudioSourceError::Kind;
using std::chrono::milliseconds;
using test_support::drain;

// Copies the values' object representation into raw bytes, in the machine's own byte order, which
// is the form deliver takes. Three int16 values give 6 bytes, three floats give 12.
template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Adds the bool result of a whole-string comparison, so an entry counts only when it equals the
// text exactly, device id included.
std::size_t count_calls(const SimAudioSystem& sim, std::string_view call) {
  std::size_t n = 0;
  for (const auto& c : sim.calls()) n += c == call;
  return n;
}

// Single-threaded: the retry sleeps move the sim clock themselves.
class MicrophoneTest : public ::testing::Test {
 protected:
  MicrophoneTest() : sim(SimClock::Mode::AutoAdvance) {}

  // Registers the input under the fixed id "mic" and makes it the default. Tests call it again on
  // the same simulator to change the name or format that the next start will see. Passing nullopt
  // as the name gives a device without one.
  void add_mic(InputConfig config = {1, 48000, std::nullopt, SampleFormat::F32},
               std::optional<std::string> name = "Desk Mic") {
    sim.add_input(SimInputSpec{"mic", std::move(name), config});
    sim.set_default_input("mic");
  }
  // Holds what was logged since the capture began or was last cleared, so a test that checks two
  // phases has to clear the logs between them.
  std::vector<std::string> warnings() const { return logs.messages(log::Level::Warn); }
  std::size_t sleeps() { return sim.sim_clock().sleeps().size(); }

  // Declared before the simulator, so it is built first and destroyed last, and covers the
  // simulator's whole lifetime.
  test_support::LogCapture logs;
  SimAudioSystem sim;
  std::vector<AudioSourceError> errors;
  // Captures the fixture itself. The sources that receive it are locals of the test bodies and so
  // are gone before the fixture is destroyed.
  AudioErrorHandler on_error = [this](AudioSourceError e) { errors.push_back(std::move(e)); };
};

TEST_F(MicrophoneTest, NoInputDeviceRetriesTenTimesThenGivesUp) {
  MicrophoneSource source(sim);
  // The first argument is the capacity of the sample ring, counted in samples; the overflow test
  // below shows this with a capacity of 100.
  auto started = source.start(96000, on_error);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            AudioSourceError(Kind::DeviceUnavailable, "No default input device found."));
  auto warned = warnings();
  ASSERT_EQ(warned.size(), 10u);
  EXPECT_EQ(warned.front(),
            "Default input device attempt 1/10 failed: Audio device unavailable: No default "
            "input device found.");
  EXPECT_EQ(warned.back(),
            "Default input device attempt 10/10 failed: Audio device unavailable: No default "
            "input device found.");
  // The pause lies between attempts: ten lookups leave nine gaps, and no sleep follows the last
  // failure.
  ASSERT_EQ(sleeps(), 9u);
  for (auto sleep : sim.sim_clock().sleeps()) EXPECT_EQ(sleep, milliseconds(300));
  EXPECT_FALSE(source.running());
}

TEST_F(MicrophoneTest, DeviceArrivingDuringTheRetriesIsTakenAndTheStreamLoopStartsAtOne) {
  add_mic();
  // The device is present all along, but the first three lookups fail, which looks to the source
  // like a device that turns up late. The fourth lookup succeeds, after three warnings and three
  // sleeps.
  sim.inject(SimOp::DefaultInputDevice, SimFault().with_times(3));
  MicrophoneSource source(sim);
  ASSERT_TRUE(source.start(96000, on_error));
  EXPECT_EQ(warnings().size(), 3u);
  // rfind with position 0 can match only at the start of the string, so a result of 0 means that
  // the message begins with this text.
  EXPECT_EQ(warnings().back().rfind("Default input device attempt 3/10 failed", 0), 0u);
  EXPECT_EQ(sleeps(), 3u);
  // One build call shows that the failed lookups were not charged to the stream loop, which
  // succeeds on its own first attempt.
  EXPECT_EQ(count_calls(sim, "build_input_stream mic"), 1u);
  EXPECT_EQ(source.device_name(), "Desk Mic");
}

TEST_F(MicrophoneTest, DeviceFailuresThatAreNotRetried) {
  struct Case {
    const char* label;
    bool supports_input;
    // Left empty when the failure comes from supports_input alone; otherwise the kind of error
    // injected into the default configuration query.
    std::optional<AudioError::Kind> config_error;
    AudioSourceError expected;
  };
  const Case cases[] = {
      {"no input", false, std::nullopt,
       AudioSourceError(Kind::InitializationFailed, "Input device does not support input.")},
      {"unplugged", true, AudioError::Kind::DeviceNotAvailable,
       AudioSourceError(Kind::ConfigurationFailed,
                        "The requested device is no longer available. For example, it has been "
                        "unplugged.")},
      {"stream type", true, AudioError::Kind::StreamTypeNotSupported,
       AudioSourceError(Kind::ConfigurationFailed,
                        "The requested stream type is not supported by the device.")},
      {"backend", true, AudioError::Kind::BackendSpecific,
       AudioSourceError(Kind::ConfigurationFailed,
                        "A backend-specific error has occurred: injected failure")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh simulator and capture for each row keep an earlier row's warnings, sleeps and faults
    // out of this one's counts.
    SimAudioSystem local(SimClock::Mode::AutoAdvance);
    test_support::LogCapture local_logs;
    SimInputSpec spec{"mic", "Mic"};
    spec.supports_input = c.supports_input;
    local.add_input(spec);
    local.set_default_input("mic");
    if (c.config_error)
      local.inject(SimOp::DefaultInputConfig, SimFault().with_audio_kind(*c.config_error));
    MicrophoneSource source(local);
    auto started = source.start(100, on_error);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    // One warning together with no sleep is the evidence of a single attempt, in contrast to the
    // missing-device case, which goes through all ten.
    EXPECT_EQ(local_logs.messages(log::Level::Warn).size(), 1u);
    EXPECT_TRUE(local.sim_clock().sleeps().empty());
  }
}

TEST_F(MicrophoneTest, SampleFormats) {
  struct Case {
    SampleFormat format;
    bool starts;
  };
  // Only the first three formats can be started. The rest are real formats of the audio layer that
  // the source turns down, wider ones such as F64 included.
  const Case cases[] = {{SampleFormat::I16, true},  {SampleFormat::U16, true},
                        {SampleFormat::F32, true},  {SampleFormat::I24, false},
                        {SampleFormat::F64, false}, {SampleFormat::I32, false},
                        {SampleFormat::U8, false},  {SampleFormat::DsdU8, false}};
  for (const auto& c : cases) {
    std::string name(os::audio::short_name(c.format));
    SCOPED_TRACE(name);
    SimAudioSystem local(SimClock::Mode::AutoAdvance);
    test_support::LogCapture local_logs;
    local.add_input(SimInputSpec{"mic", "Mic", InputConfig{2, 44100, std::nullopt, c.format}});
    local.set_default_input("mic");
    MicrophoneSource source(local);
    auto started = source.start(100, on_error);
    EXPECT_EQ(bool(started), c.starts);
    if (c.starts) {
      // The stored configuration is the device's own, so neither the format nor the 44100 Hz rate
      // has been replaced by a default.
      EXPECT_EQ(source.input_config()->sample_format, c.format);
      EXPECT_EQ(source.input_config()->sample_rate, 44100u);
      continue;
    }
    EXPECT_EQ(started.error(),
              AudioSourceError(Kind::UnsupportedFormat, "Unsupported sample format: " + name));
    EXPECT_EQ(local_logs.messages(log::Level::Warn),
              std::vector<std::string>{"Input stream attempt 1/10 failed: Unsupported audio "
                                       "format: Unsupported sample format: " +
                                       name});
    // The format is rejected before the audio system is asked for a stream. The failure is still
    // logged as attempt 1/10 of the stream loop, but it ends the loop at once.
    EXPECT_EQ(count_calls(local, "build_input_stream mic"), 0u);
  }
}

TEST_F(MicrophoneTest, StreamBuildErrors) {
  using RK = CaptureRuntimeError::Kind;
  // Pairs a build failure with the error the caller receives and the number of attempts made. The
  // kind of failure decides between one attempt and all ten.
  struct Case {
    AudioError::Kind build_error;
    AudioSourceError expected;
    std::size_t attempts;
  };
  // DeviceNotAvailable and StreamIdOverflow are tried ten times; the other three end after one.
  // Retrying does not follow from the error being a CaptureRuntimeError, since the BackendSpecific
  // row yields one and still stops at once.
  const Case cases[] = {
      {AudioError::Kind::DeviceNotAvailable,
       AudioSourceError(CaptureRuntimeError(
           RK::DeviceUnavailable,
           "The requested device is no longer available. For example, it has been unplugged.")),
       10},
      {AudioError::Kind::StreamConfigNotSupported,
       AudioSourceError(Kind::InitializationFailed,
                        "The requested stream configuration is not supported by the device."),
       1},
      {AudioError::Kind::InvalidArgument,
       AudioSourceError(Kind::ConfigurationFailed,
                        "The requested device does not support this capability (invalid argument)"),
       1},
      {AudioError::Kind::StreamIdOverflow,
       AudioSourceError(
           CaptureRuntimeError(RK::StreamError, "Adding a new stream ID would cause an overflow")),
       10},
      {AudioError::Kind::BackendSpecific,
       AudioSourceError(CaptureRuntimeError(
           RK::Unknown, "A backend-specific error has occurred: injected failure")),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::audio::kind_name(c.build_error));
    SimAudioSystem local(SimClock::Mode::AutoAdvance);
    test_support::LogCapture local_logs;
    local.add_input(SimInputSpec{"mic", "Mic"});
    local.set_default_input("mic");
    // A count of -1 keeps the fault in place for every build, so the rows that are retried run out
    // of attempts instead of succeeding later.
    local.inject(SimOp::BuildInputStream, SimFault().with_audio_kind(c.build_error).with_times(-1));
    MicrophoneSource source(local);
    auto started = source.start(100, on_error);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    EXPECT_EQ(count_calls(local, "build_input_stream mic"), c.attempts);
    auto warned = local_logs.messages(log::Level::Warn);
    ASSERT_EQ(warned.size(), c.attempts);
    // The number in the last warning has to agree with the count of build calls, for example
    // "10/10" after ten calls or "1/10" after one.
    EXPECT_EQ(warned.back().rfind("Input stream attempt " + std::to_string(c.attempts) + "/10", 0),
              0u);
    // Again one sleep fewer than attempts: nine for the retried rows, none for the others.
    EXPECT_EQ(local.sim_clock().sleeps().size(), c.attempts - 1);
    EXPECT_EQ(local.live_input_streams(), 0u);
  }
}

TEST_F(MicrophoneTest, UnpluggedDuringTheBuildThenBackOnTheThirdTry) {
  add_mic();
  // Two builds fail and the third goes through, hence three build calls with two pauses between
  // them.
  sim.inject(SimOp::BuildInputStream,
             SimFault().with_audio_kind(AudioError::Kind::DeviceNotAvailable).with_times(2));
  MicrophoneSource source(sim);
  auto consumer = source.start(1000, on_error);
  ASSERT_TRUE(consumer);
  EXPECT_EQ(count_calls(sim, "build_input_stream mic"), 3u);
  EXPECT_EQ(sleeps(), 2u);
}

TEST_F(MicrophoneTest, PlayFailureKeepsTheEarlierStreamNameAndConfiguration) {
  add_mic({1, 48000, std::nullopt, SampleFormat::F32}, "Desk Mic");
  MicrophoneSource source(sim);
  auto first = source.start(10000, on_error);
  ASSERT_TRUE(first);

  // Changes the name, channel count, rate and format behind the same id, so that any value taken
  // over from the failed start would show up in the checks below.
  sim.add_input(
      SimInputSpec{"mic", "Other Mic", InputConfig{2, 16000, std::nullopt, SampleFormat::I16}});
  // Lets the stream be built and fails the step after it. At this stage even DeviceNotAvailable is
  // reported as Unknown, with the kind's name in the text, and not as DeviceUnavailable.
  sim.inject(SimOp::Play, SimFault().with_audio_kind(AudioError::Kind::DeviceNotAvailable));
  auto second = source.start(10000, on_error);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), AudioSourceError(CaptureRuntimeError(
                                CaptureRuntimeError::Kind::Unknown,
                                "Failed to start streaming from microphone: DeviceNotAvailable")));
  EXPECT_EQ(source.device_name(), "Desk Mic");
  EXPECT_EQ(source.input_config()->channels, 1u);
  // One live stream means that the failed second stream was released while the first one was left
  // running.
  EXPECT_EQ(sim.live_input_streams(), 1u);

  // A fault given as text appears as BackendSpecific with that text. The message is then quoted
  // once more by the outer error, which is why the inner quotes are escaped.
  sim.inject(SimOp::Play, SimFault().with_text("busy"));
  auto third = source.start(10000, on_error);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().display(),
            "Audio capture runtime error: Unknown(\"Failed to start streaming from microphone: "
            "BackendSpecific(\\\"busy\\\")\")");

  // The first ring still fills from the first stream.
  std::vector<float> block(480, 0.5f);
  // 480 mono floats of 4 bytes make a block of 1920 bytes. It is sent as F32, the format of the
  // first stream, although the device now advertises I16.
  sim.deliver("mic", SampleFormat::F32,
              {reinterpret_cast<const std::byte*>(block.data()), 480 * 4});
  EXPECT_EQ(first->occupancy(), 480u);
}

TEST(SampleConversion, IntegerFormatsMapOntoMinusOneToOne) {
  // The values correspond to division by 32768, so -32768 gives exactly -1 while 32767 gives
  // 32767/32768 and stays just below 1. The divisor is a power of two and the results are exact in
  // a float, which allows comparison without a tolerance.
  EXPECT_EQ(i16_to_f32(-32768), -1.0f);
  EXPECT_EQ(i16_to_f32(0), 0.0f);
  EXPECT_EQ(i16_to_f32(32767), 0.999969482421875f);
  EXPECT_EQ(i16_to_f32(1), 3.0517578125e-05f);
  // Unsigned samples have their midpoint at 32768, which maps to silence. 65535 lies 32767 above
  // it and so gives the same result as the largest signed sample.
  EXPECT_EQ(u16_to_f32(0), -1.0f);
  EXPECT_EQ(u16_to_f32(32768), 0.0f);
  EXPECT_EQ(u16_to_f32(65535), 0.999969482421875f);
}

TEST_F(MicrophoneTest, DeliveredBlocksReachTheRingAsFloat) {
  struct Case {
    SampleFormat format;
    std::vector<std::byte> raw;
    std::vector<float> expected;
  };
  // The integer rows repeat the limits of the conversion test, this time through a running stream.
  // The float row includes -2.0 to show that float input is passed on without clamping.
  const Case cases[] = {
      {SampleFormat::I16,
       bytes_of<std::int16_t>({-32768, 0, 32767}),
       {-1.0f, 0.0f, 0.999969482421875f}},
      {SampleFormat::U16,
       bytes_of<std::uint16_t>({0, 32768, 65535}),
       {-1.0f, 0.0f, 0.999969482421875f}},
      {SampleFormat::F32, bytes_of<float>({0.25f, -2.0f, 1.0f}), {0.25f, -2.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::audio::short_name(c.format));
    // Registers "mic" again with this row's format. The source and its consumer live for one pass
    // of the loop, so each row reads from a new ring.
    add_mic({1, 48000, std::nullopt, c.format});
    MicrophoneSource source(sim);
    auto consumer = source.start(100, on_error);
    ASSERT_TRUE(consumer);
    sim.deliver("mic", c.format, c.raw);
    EXPECT_EQ(drain(*consumer), c.expected);
  }
}

TEST_F(MicrophoneTest, AFullRingDropsTheNewestAndStopReportsThemOnce) {
  add_mic();
  MicrophoneSource source(sim);
  auto consumer = source.start(100, on_error);
  ASSERT_TRUE(consumer);
  std::vector<float> block(480);
  // A rising ramp gives each position its own value, so the last sample kept reveals which part of
  // the block survived.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) / 1000.0f;
  sim.deliver("mic", SampleFormat::F32, bytes_of(block));
  auto kept = drain(*consumer);
  ASSERT_EQ(kept.size(), 100u);
  // Index 99 is the last of the first 100 samples, so the oldest were kept and the 380 that
  // followed were discarded.
  EXPECT_EQ(kept.back(), block[99]);

  ASSERT_TRUE(source.stop());
  // 480 delivered minus 100 kept gives the 380 in the message. It is the only warning so far, so
  // the overflow itself was not logged at delivery.
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Microphone: dropped 380 samples due to ring buffer overflow"});
  EXPECT_FALSE(source.running());
  EXPECT_EQ(sim.live_input_streams(), 0u);
  // Cleared so that the second stop is judged alone: it succeeds and logs nothing, which shows
  // that the drop count is not reported again.
  logs.clear();
  ASSERT_TRUE(source.stop());
  EXPECT_TRUE(logs.records().empty());
  // Name and configuration outlive the stop.
  EXPECT_EQ(source.device_name(), "Desk Mic");
  EXPECT_TRUE(source.input_config());
}

TEST_F(MicrophoneTest, StopWithNothingDroppedIsQuietAndTheDestructorSaysGoodbye) {
  add_mic();
  {
    // The inner block ends the source's lifetime before the final check, because the message
    // looked for there comes from its destructor.
    MicrophoneSource source(sim);
    ASSERT_TRUE(source.start(10000, on_error));
    // At 48 kHz mono, 50 ms is at most 2400 samples, well within the capacity of 10000, so nothing
    // can overflow.
    sim.sim_clock().advance(milliseconds(50));
    ASSERT_TRUE(source.stop());
    EXPECT_TRUE(warnings().empty());
  }
  EXPECT_TRUE(logs.has(log::Level::Info, "Microphone dropped"));
}

TEST_F(MicrophoneTest, AnUnnamedDeviceLeavesTheNameAsItWas) {
  add_mic({1, 48000, std::nullopt, SampleFormat::F32}, std::nullopt);
  MicrophoneSource fresh(sim);
  ASSERT_TRUE(fresh.start(100, on_error));
  EXPECT_EQ(fresh.device_name(), std::nullopt);

  add_mic({1, 48000, std::nullopt, SampleFormat::F32}, "Named");
  MicrophoneSource named(sim);
  ASSERT_TRUE(named.start(100, on_error));
  // The name can no longer be read during the next start. That start still succeeds, and the name
  // from the previous one stays.
  sim.inject(SimOp::DeviceName);
  ASSERT_TRUE(named.start(100, on_error));
  EXPECT_EQ(named.device_name(), "Named");
}

TEST_F(MicrophoneTest, RunTimeErrorsReachTheHandlerAndTheStreamGoesOn) {
  add_mic();
  MicrophoneSource source(sim);
  auto consumer = source.start(100000, on_error);
  ASSERT_TRUE(consumer);
  // The first two kinds arrive as StreamError and the backend error as Unknown with its own text
  // appended.
  sim.raise_stream_error("mic", AudioError{AudioError::Kind::BufferXrun, {}});
  sim.raise_stream_error("mic", AudioError{AudioError::Kind::StreamInvalidated, {}});
  sim.raise_stream_error("mic", AudioError{AudioError::Kind::BackendSpecific, "gone wrong"});
  // Unplugging the device produces the fourth error without a raise call; it is the one checked
  // for being recoverable.
  sim.remove_input("mic");
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].debug(), "RuntimeError(StreamError(\"Buffer underrun/overrun occurred.\"))");
  EXPECT_EQ(errors[1].debug(),
            "RuntimeError(StreamError(\"The stream configuration is no longer valid and must be "
            "rebuilt.\"))");
  EXPECT_EQ(errors[2].debug(),
            "RuntimeError(Unknown(\"A backend-specific error has occurred: gone wrong\"))");
  EXPECT_TRUE(errors[3].is_recoverable());
  EXPECT_EQ(errors[3].runtime_error().kind(), CaptureRuntimeError::Kind::DeviceUnavailable);
  // An error, even the loss of the device, does not change the running state by itself; the source
  // counts as running until it is stopped.
  EXPECT_TRUE(source.running());
}

TEST_F(MicrophoneTest, GeneratedSignalArrivesInTenMillisecondBlocks) {
  sim.add_input(SimInputSpec{"mic", "Mic", InputConfig{2, 44100, std::nullopt, SampleFormat::I16},
                             true, os::audio::sine(440, 0.5f)});
  sim.set_default_input("mic");
  MicrophoneSource source(sim);
  auto consumer = source.start(100000, on_error);
  ASSERT_TRUE(consumer);
  // Advancing the clock by 100 ms produces ten blocks. At 44100 Hz each has 441 frames of two
  // samples, 8820 samples in total, which fits the ring.
  sim.sim_clock().advance(milliseconds(100));
  auto samples = drain(*consumer);
  ASSERT_EQ(samples.size(), 441u * 10 * 2);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  // The tolerance allows for sample points that miss the crest of the sine and for rounding to 16
  // bits.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
}  // namespace murmurscope::platform::audio::microphone
