/*
 * Runs the echo processor on a scripted canceller and suppressor, so that block sizes, call order,
 * error handling and allocations can be checked exactly. A test pushes samples into the producer
 * ends of two rings, calls process_audio, and compares the returned system, raw and cleaned
 * samples with what went in. The fakes write to a journal shared with the test, which both scripts
 * their failures and shows what reached them. The rings must be attached before the first step,
 * and that step creates the canceller.
 */
#include "platform/audio/echo_processor/echo_processor.h"

#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/audio/echo_processor/fake_echo_backends.h"
#include "platform/audio/support/allocation_counter.h"
#include "platform/audio/support/signals.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::audio::echo_processor {
namespace {

using audio_processor::make_sample_ring;
using audio_processor::SampleRingProducer;
using ::testing::ElementsAre;

constexpr std::string_view kTarget = "Murmurscope::platform::audio::echo_processor";

struct Rig {
  // Must stay above processor, whose initializer hands this pointer to the fakes.
  std::shared_ptr<fakes::Journal> journal = std::make_shared<fakes::Journal>();
  EchoProcessor processor{fakes::fake_backends(journal)};
  SampleRingProducer system;
  SampleRingProducer microphone;

  Rig() {
    // Large enough for the biggest feed in these tests, 50 blocks of 960 samples, or 48000.
    auto system_ring = make_sample_ring(100000);
    auto mic_ring = make_sample_ring(100000);
    system = std::move(system_ring.producer);
    microphone = std::move(mic_ring.producer);
    // The processor takes the reading ends and the rig keeps the writing ends, so the test plays
    // the part of the capture side.
    processor.attach_ring_consumers(std::move(system_ring.consumer), std::move(mic_ring.consumer));
  }
  void feed_system(std::size_t samples, float value = 0.25f) {
    system.push(std::vector<float>(samples, value));
  }
  void feed_microphone(std::size_t samples, float value = 0.25f) {
    microphone.push(std::vector<float>(samples, value));
  }
};

TEST(EchoProcessor, FirstStepCreatesTheCancellerEvenWithEmptyRings) {
  Rig rig;
  EXPECT_FALSE(rig.processor.has_aec());
  const auto outputs = rig.processor.process_audio();
  EXPECT_TRUE(rig.processor.has_aec());
  EXPECT_TRUE(outputs.empty());
  // A second step must reuse the canceller, so the journal still counts one.
  rig.processor.process_audio();
  EXPECT_EQ(rig.journal->cancellers_created, 1);
}

TEST(EchoProcessor, TakesOnlyWholeBlocksAndFrames) {
  struct Case {
    std::size_t system_in;
    std::size_t mic_in;
    std::size_t system_out;
    std::size_t mic_out;
  };
  // A system block is 960 samples and a microphone frame is 480. The first case is one sample
  // short of each and gives nothing. In the second, 1000 system samples give one block and 1000
  // microphone samples give two frames, with 40 left over in each ring. The third shows that the
  // two streams need not supply the same number of units.
  for (const auto& c :
       {Case{959, 479, 0, 0}, Case{1000, 1000, 960, 960}, Case{1920, 480, 1920, 480}}) {
    SCOPED_TRACE(::testing::Message() << c.system_in << " system, " << c.mic_in << " microphone");
    Rig rig;
    rig.feed_system(c.system_in);
    rig.feed_microphone(c.mic_in);
    const auto outputs = rig.processor.process_audio();
    EXPECT_EQ(outputs.system.size(), c.system_out);
    EXPECT_EQ(outputs.raw_microphone.size(), c.mic_out);
    EXPECT_EQ(outputs.cleaned_microphone.size(), c.mic_out);
    // The rest stays for the next step.
    rig.feed_system(c.system_out);
    rig.feed_microphone(c.mic_out);
    const auto next = rig.processor.process_audio();
    EXPECT_EQ(next.system.size(), c.system_out);
    EXPECT_EQ(next.raw_microphone.size(), c.mic_out);
  }
}

TEST(EchoProcessor, RendersEverySystemBlockBeforeTheFirstMicrophoneFrame) {
  Rig rig;
  // The microphone is fed first on purpose, to show that the order of calls comes from the
  // processor and not from the order of arrival.
  rig.feed_microphone(960);
  rig.feed_system(1920);
  rig.processor.process_audio();
  EXPECT_THAT(rig.journal->calls,
              ElementsAre("render", "render", "capture", "suppress", "capture", "suppress"));
}

TEST(EchoProcessor, ARenderErrorStillReturnsTheBlock) {
  test_support::LogCapture logger;
  Rig rig;
  // Fails the first of the two blocks. The single warning below shows that the second was still
  // rendered.
  rig.journal->failing_renders = {0};
  rig.system.push(test_support::white_noise(1920, 0.5, 1));
  const auto outputs = rig.processor.process_audio();
  EXPECT_EQ(outputs.system.size(), 1920u);
  const auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, kTarget);
  // The backend's text contains quotes itself, so the debug form of the error escapes them.
  EXPECT_EQ(lines[0].message,
            "Failed to feed system audio to echo processor: "
            "RenderFrameProcessingError(\"render \\\"refused\\\"\")");
}

TEST(EchoProcessor, ACaptureErrorDropsTheFrameFromTheCleanedOutputOnly) {
  test_support::LogCapture logger;
  Rig rig;
  rig.journal->failing_captures = {1};
  const auto mic = test_support::white_noise(3 * 480, 0.5, 2);
  rig.microphone.push(mic);
  const auto outputs = rig.processor.process_audio();
  EXPECT_EQ(outputs.raw_microphone, mic);
  // The dropped frame is not replaced by silence: raw has 1440 samples and cleaned has 960, so
  // frame 2 directly follows frame 0 and the two outputs no longer line up by index.
  ASSERT_EQ(outputs.cleaned_microphone.size(), 960u);
  // Frames 0 and 2 went through (the fakes pass audio unchanged).
  for (std::size_t i = 0; i < 480; ++i) {
    EXPECT_FLOAT_EQ(outputs.cleaned_microphone[i], mic[i]);
    EXPECT_FLOAT_EQ(outputs.cleaned_microphone[480 + i], mic[960 + i]);
  }
  const auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].message,
            "Failed to feed microphone audio to echo processor: "
            "CaptureFrameProcessingError(\"capture failed\")");
}

TEST(EchoProcessor, TheSuppressorWorksInTheSixteenBitRangeWithoutClamping) {
  Rig rig;
  std::vector<float> frame(480, 0.0f);
  frame[0] = 1.0f;
  frame[1] = -1.0f;
  // Beyond full scale: it must reach the suppressor as 49150.5, above the 16-bit maximum, and come
  // back as 1.5.
  frame[2] = 1.5f;
  frame[3] = 0.5f;
  rig.microphone.push(frame);
  const auto outputs = rig.processor.process_audio();
  ASSERT_EQ(rig.journal->suppressor_inputs.size(), 1u);
  const auto& in = rig.journal->suppressor_inputs[0];
  EXPECT_EQ(in[0], 32767.0f);
  EXPECT_EQ(in[1], -32767.0f);
  EXPECT_EQ(in[2], 1.5f * 32767.0f);
  EXPECT_EQ(in[3], 0.5f * 32767.0f);
  ASSERT_EQ(outputs.cleaned_microphone.size(), 480u);
  EXPECT_EQ(outputs.cleaned_microphone[0], 1.0f);
  EXPECT_EQ(outputs.cleaned_microphone[2], 1.5f);
}

TEST(EchoProcessor, BrokenPreconditionsAndAMissingCancellerStopTheCaller) {
  auto message_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    // Reached when nothing was thrown, so a call that wrongly succeeds fails the comparison with
    // its expected message.
    return "";
  };
  auto journal = std::make_shared<fakes::Journal>();
  EchoProcessor detached(fakes::fake_backends(journal));
  EXPECT_EQ(message_of([&] { detached.process_audio(); }),
            "Attach ring buffers consumers before calling process_audio");

  // The rings are attached but no step has run, so there is no canceller yet and both feed methods
  // must refuse.
  Rig rig;
  EXPECT_EQ(message_of([&] { rig.processor.feed_sa_consumer(); }),
            "Call ensure_aec before feed_sa_consumer");
  EXPECT_EQ(message_of([&] { rig.processor.feed_mic_consumer(); }),
            "Call ensure_aec before feed_mic_consumer");

  test_support::LogCapture logger;
  Rig refused;
  // Can be set after construction because the canceller factory reads it when called, which
  // happens in the first step.
  refused.journal->refuse_canceller = true;
  EXPECT_EQ(message_of([&] { refused.processor.process_audio(); }),
            "Critical: Could not instantiate AecProcessor");
  EXPECT_FALSE(refused.processor.has_aec());
  ASSERT_EQ(logger.lines().size(), 1u);
  EXPECT_EQ(logger.lines()[0].message, "[AecError] InitError: no device");
}

TEST(EchoProcessor, AttachingAgainReleasesTheEarlierReaders) {
  Rig rig;
  auto system_ring = make_sample_ring(10);
  auto mic_ring = make_sample_ring(10);
  rig.processor.attach_ring_consumers(std::move(system_ring.consumer),
                                      std::move(mic_ring.consumer));
  // Seen from the rig's producers, the old reading ends are gone, while the new producer still has
  // its reader.
  EXPECT_FALSE(rig.system.consumer_alive());
  EXPECT_FALSE(rig.microphone.consumer_alive());
  EXPECT_TRUE(system_ring.producer.consumer_alive());
}

TEST(EchoProcessor, AllocatesPerStepNotPerFrame) {
  Rig rig;
  // The journal's own entries would otherwise be counted as allocations of the step.
  rig.journal->record = false;
  // Creates the canceller now, so that its one-time allocations fall outside the measured steps.
  rig.processor.process_audio();
  auto allocations_for = [&rig](std::size_t frames) {
    rig.feed_system(960 * frames);
    rig.feed_microphone(480 * frames);
    // Opened after feeding, because the feed helpers build a vector themselves.
    test_support::AllocationScope scope;
    auto outputs = rig.processor.process_audio();
    return scope.allocations();
  };
  const std::size_t one = allocations_for(1);
  EXPECT_EQ(allocations_for(50), one);
  EXPECT_LE(one, 3u);  // the three outputs
}

TEST(EchoProcessor, StepsIntoReusedOutputsAllocateNothingOnceGrown) {
  Rig rig;
  rig.journal->record = false;
  EchoOutputs outputs;
  rig.feed_system(960 * 4);
  rig.feed_microphone(480 * 4);
  rig.processor.process_audio(outputs);  // the outputs grow to four frames here
  // No step exceeds the four frames already grown to. The empty step checks that old samples are
  // cleared, and the step of three after it that the capacity was kept.
  for (std::size_t frames : {1u, 4u, 0u, 3u}) {
    SCOPED_TRACE(frames);
    // Differs from the 0.25 of the first feed, so samples left over from it would show up in the
    // comparison.
    rig.feed_system(960 * frames, 0.5f);
    rig.feed_microphone(480 * frames, 0.5f);
    test_support::AllocationScope scope;
    rig.processor.process_audio(outputs);
    // Read before the comparisons below, which allocate their expected vectors.
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(outputs.system, std::vector<float>(960 * frames, 0.5f));
    EXPECT_EQ(outputs.raw_microphone, std::vector<float>(480 * frames, 0.5f));
    EXPECT_EQ(outputs.cleaned_microphone.size(), 480 * frames);
  }
}

}  // namespace
}  // namespace murmurscope::platform::audio::echo_processor
