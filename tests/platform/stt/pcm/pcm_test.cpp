/*
 * Pins down how float audio becomes little-endian 16-bit PCM for speech. The stages are tested
 * alone first: stereo downmix, linear resampling and byte conversion. Tones then go through
 * to_speech_pcm and are decoded back to floats to measure their level. The last test requires the
 * combined call to give the same bytes as the stages run in that order.
 */
#include "platform/stt/pcm/pcm.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/support/signals.h"

namespace murmurscope::platform::stt::pcm {
namespace {

TEST(ToPcm16Bytes, ScalesClampsAndWritesLowByteFirst) {
  struct Case {
    float sample;
    std::uint8_t low;
    std::uint8_t high;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Scaling is by 32767 and truncates toward zero: 0.5 gives 16383.5, then 16383, which is 0x3FFF.
  // So -1.0 gives -32767 (0x8001), and only input below full scale reaches -32768 (0x8000). NaN of
  // either sign must become silence.
  const Case cases[] = {
      {1.0f, 0xFF, 0x7F}, {-1.0f, 0x01, 0x80}, {0.5f, 0xFF, 0x3F}, {-0.5f, 0x01, 0xC0},
      {2.0f, 0xFF, 0x7F}, {-2.0f, 0x00, 0x80}, {0.0f, 0x00, 0x00}, {nan, 0x00, 0x00},
      {-nan, 0x00, 0x00}, {inf, 0xFF, 0x7F},   {-inf, 0x00, 0x80}, {1.0f / 32767.0f, 0x01, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const float one[] = {c.sample};
    EXPECT_EQ(to_pcm16_bytes(one), (std::vector<std::uint8_t>{c.low, c.high}));
  }
  EXPECT_TRUE(to_pcm16_bytes({}).empty());
}

TEST(DownmixStereo, AveragesPairsAndDropsALoneLastSample) {
  const std::vector<float> in{1.0f, 0.0f, -0.5f, -0.5f, 0.25f};
  EXPECT_EQ(downmix_stereo(in), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_TRUE(downmix_stereo(std::vector<float>{0.7f}).empty());
}

TEST(ResampleLinear, From48kTo16kKeepsEveryThirdSample) {
  // The output length is n / 3 rounded up: 481 samples give 161, the last taken from index 480,
  // and a single sample still gives one.
  for (std::size_t n : {480u, 481u, 0u, 1u, 2u}) {
    SCOPED_TRACE(n);
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>(i);
    const auto out = resample_linear(in, 48000, 16000);
    ASSERT_EQ(out.size(), (n + 2) / 3);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], in[3 * i]);
  }
}

TEST(ResampleLinear, EqualRatesCopyAndUpsamplingInterpolates) {
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(resample_linear(in, 16000, 16000), in);
  const auto up = resample_linear(std::vector<float>{0.0f, 1.0f}, 16000, 48000);
  ASSERT_EQ(up.size(), 6u);
  // Divided in double and then narrowed, because the exact comparisons below depend on the
  // rounding of the weight. Outputs 4 and 5 fall past the last input, so they repeat it.
  const float third = static_cast<float>(1.0 / 3.0);
  const float two_thirds = static_cast<float>(2.0 / 3.0);
  EXPECT_EQ(up[0], 0.0f);
  EXPECT_EQ(up[1], third * 1.0f + (1.0f - third) * 0.0f);
  EXPECT_EQ(up[2], two_thirds * 1.0f + (1.0f - two_thirds) * 0.0f);
  EXPECT_EQ(up[3], 1.0f);
  EXPECT_EQ(up[4], 1.0f);
  EXPECT_EQ(up[5], 1.0f);
}

// The hand-off of a system-audio block: stereo 48 kHz float to 16 kHz mono PCM.
std::vector<float> decode_pcm16(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The cast to int16_t restores the sign: bytes 0x01, 0x80 join to 0x8001, which is -32767 and
    // decodes to -1.0.
    const auto bits = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = static_cast<float>(static_cast<std::int16_t>(bits)) / 32767.0f;
  }
  return out;
}

TEST(PcmHandOff, A10kHzToneLeavesNoEnergyAbove8kHz) {
  // 10 kHz is above the new Nyquist frequency; keeping every third sample folds it to 6 kHz.
  const auto stereo = test_support::sine(10000.0, 48000.0, 48000, 2);
  const auto pcm = decode_pcm16(to_speech_pcm(stereo, true, 48000, 16000));
  ASSERT_EQ(pcm.size(), 16000u);
  // A 16 kHz stream cannot carry anything above 8 kHz: the whole level sits at the folded tone.
  EXPECT_NEAR(test_support::tone_amplitude(pcm, 6000.0, 16000.0), 0.5, 0.01);
  // A sine's RMS is its amplitude over √2, about 0.354 here; a further component of any size would
  // push it higher.
  EXPECT_NEAR(test_support::rms(pcm), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(PcmHandOff, A1kHzToneKeepsItsLevel) {
  const auto stereo = test_support::sine(1000.0, 48000.0, 48000, 2);
  const auto pcm = decode_pcm16(to_speech_pcm(stereo, true, 48000, 16000));
  EXPECT_NEAR(test_support::tone_amplitude(pcm, 1000.0, 16000.0), 0.5, 0.005);
}

TEST(ToSpeechPcm, EqualsTheThreeStepsByteForByte) {
  struct Rates {
    std::uint32_t from;
    std::uint32_t to;
  };
  const Rates rates[] = {
      {48000, 16000}, {44100, 16000}, {16000, 48000}, {16000, 16000}, {0, 16000}};
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -3.0f, 1.0f, -1.0f};
  for (const bool stereo : {false, true}) {
    for (const auto& rate : rates) {
      // Odd lengths leave the downmix an unpaired sample.
      for (const std::size_t n : {0u, 1u, 2u, 3u, 481u, 960u}) {
        SCOPED_TRACE(::testing::Message() << "stereo " << stereo << ", " << rate.from << " -> "
                                          << rate.to << ", " << n << " samples");
        std::vector<float> in(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Indices 5, 102, 199, 296 and 393 take the five specials in turn, so only the two
          // longest inputs contain them. The factor 1.1 pushes some ordinary samples past full
          // scale too.
          in[i] = i % 97 == 5 ? specials[(i / 97) % std::size(specials)]
                              : std::sin(0.37f * static_cast<float>(i)) * 1.1f;
        }
        const std::vector<float> channel = stereo ? downmix_stereo(in) : in;
        // Comparing bytes also works for NaN input, which would never compare equal as floats.
        EXPECT_EQ(to_speech_pcm(in, stereo, rate.from, rate.to),
                  to_pcm16_bytes(resample_linear(channel, rate.from, rate.to)));
      }
    }
  }
}

}  // namespace
}  // namespace murmurscope::platform::stt::pcm
