// The conversion stage of a capture worker: brings device audio of any supported rate and
// channel layout to the wanted channel count at the output rate, in whole 10 ms chunks, from the
// device ring into the worker's output ring. Built, driven and flushed on the capture worker's
// thread only. Every buffer is allocated by build(); process() and flush() allocate nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_processor/flush_watch.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/audio_processor/sinc_resampler.h"
#include "platform/audio/audio_processor/staging_ring.h"

namespace murmurscope::platform::audio::audio_processor {

struct AudioProcessorBuilder {
  std::string name;  // the device's name, for messages only
  std::uint32_t input_sample_rate = 0;
  std::uint64_t input_channels = 0;
  bool interleaved = true;
  std::uint32_t output_sample_rate = 0;
  std::uint8_t output_channels = 0;
};

enum class AudioProcessorKind { Passthrough, Mono, Resample, ResampleMono, Unsupported };

const char* kind_name(AudioProcessorKind kind);

// Which conversion a layout gets; Unsupported for every layout without one.
AudioProcessorKind choose_audio_processor_kind(const AudioProcessorBuilder& builder);

// Device layouts with more channels than this are refused rather than sized.
inline constexpr std::uint64_t kMaxInputChannels = 256;

class AudioProcessor {
 public:
  // Output channels 0, output rate 0 or an output rate below 100 Hz are broken preconditions of
  // the caller (std::logic_error). A device layout without a conversion, or a device rate below
  // 100 Hz, is refused with UnsupportedFormat, so the recording start fails with a clear error
  // instead of capturing silence.
  static std::expected<AudioProcessor, audio_errors::AudioSourceError> build(
      const AudioProcessorBuilder& builder);

  // One step: moves only whole chunks (at most kMaxChunks for the converting kinds) and never
  // waits. Samples that do not fit stay in the device ring for a later step.
  void process(SampleRingProducer& output, SampleRingConsumer& device);

  // Drains the device ring (which no longer grows) into the output ring, sleeping 5 ms at a
  // time while the output ring is full. Gives up, leaving the rest behind, when the output
  // ring's reader is gone or has made no room for `stall_limit`.
  FlushOutcome flush(SampleRingProducer& output, SampleRingConsumer& device,
                     std::chrono::milliseconds stall_limit = FlushWatch::kDefaultStallLimit);

  AudioProcessorKind kind() const;
  const std::string& name() const { return name_; }

 private:
  struct Passthrough {
    std::size_t chunk_samples;
    std::vector<float> scratch;
  };
  struct Mono {
    std::size_t chunk_frames;
    std::size_t channels;
    std::vector<float> staging;  // drained completely by every step, so linear is enough
    std::vector<float> output;
  };
  struct Resample {
    SincResampler resampler;
  };
  struct ResampleMono {
    SincResampler resampler;
    std::size_t input_chunk_frames;
    std::size_t output_chunk_frames;
    std::vector<float> stereo;
    std::vector<float> mono;
    StagingRing staging;
  };
  using Stage = std::variant<Passthrough, Mono, Resample, ResampleMono>;

  AudioProcessor(std::string name, Stage stage)
      : name_(std::move(name)), stage_(std::move(stage)) {}

  static void process_stage(Passthrough& stage, SampleRingProducer& output,
                            SampleRingConsumer& device);
  static void process_stage(Mono& stage, SampleRingProducer& output, SampleRingConsumer& device);
  static void process_stage(Resample& stage, SampleRingProducer& output,
                            SampleRingConsumer& device);
  static void process_stage(ResampleMono& stage, SampleRingProducer& output,
                            SampleRingConsumer& device);

  static void flush_stage(Passthrough& stage, SampleRingProducer& output,
                          SampleRingConsumer& device, FlushWatch& watch);
  static void flush_stage(Mono& stage, SampleRingProducer& output, SampleRingConsumer& device,
                          FlushWatch& watch);
  static void flush_stage(Resample& stage, SampleRingProducer& output, SampleRingConsumer& device,
                          FlushWatch& watch);
  static void flush_stage(ResampleMono& stage, SampleRingProducer& output,
                          SampleRingConsumer& device, FlushWatch& watch);

  std::string name_;
  Stage stage_;
};

// Drains `input` through `resampler`: steps while input shrinks, the tail once it is below one
// input chunk, bounded waits while the output is full. Shared by both resampling kinds.
template <SampleSource Source>
void drain_through_resampler(SincResampler& resampler, Source& input, SampleRingProducer& output,
                             FlushWatch& watch) {
  const std::size_t chunk_samples = resampler.channels() * resampler.input_chunk_frames();
  while (true) {
    const std::size_t before = input.occupancy();
    resampler.step(input, output);
    const std::size_t after = input.occupancy();
    if (after == 0) return;
    if (after < before) {
      watch.progressed(output);
      continue;
    }
    if (after < chunk_samples) {
      resampler.flush_tail(input, output, watch);
      return;
    }
    if (!watch.wait_for_room(output)) return;
  }
}

}  // namespace murmurscope::platform::audio::audio_processor
