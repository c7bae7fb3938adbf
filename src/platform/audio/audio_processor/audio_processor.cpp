/*
 * Converts device audio between two sample rings by copying, averaging channels, resampling, or
 * averaging and then resampling. build() checks the rates and channels, picks the conversion and
 * sizes its buffers, and the result is held as one alternative of a variant. process() and flush()
 * then visit that variant and run the overload for the stage in it. Regular steps move whole 10 ms
 * chunks, while a flush also moves the shorter remainder and uses a FlushWatch to limit its
 * waiting. The stage buffers are reused by each step, so calls on one processor must not overlap.
 */
#include "platform/audio/audio_processor/audio_processor.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::platform::audio::audio_processor {

namespace {
constexpr std::string_view kTarget = "Murmurscope::platform::audio::audio_processor";
}  // namespace

using audio_errors::AudioSourceError;

const char* kind_name(AudioProcessorKind kind) {
  switch (kind) {
    case AudioProcessorKind::Passthrough:
      return "Passthrough";
    case AudioProcessorKind::Mono:
      return "Mono";
    case AudioProcessorKind::Resample:
      return "Resample";
    case AudioProcessorKind::ResampleMono:
      return "ResampleMono";
    case AudioProcessorKind::Unsupported:
      return "Unsupported";
  }
  return "Unsupported";
}

// Decides from the channel counts, the rates and the interleaved flag alone; range checks are left
// to build(). For example, 2 channels at 44100 Hz to 1 channel at 48000 Hz gives ResampleMono, and
// to 2 channels gives Resample.
AudioProcessorKind choose_audio_processor_kind(const AudioProcessorBuilder& builder) {
  const bool same_rate = builder.input_sample_rate == builder.output_sample_rate;
  const std::uint64_t in = builder.input_channels;
  const unsigned out = builder.output_channels;
  if (in == 1) {
    if (out != 1) return AudioProcessorKind::Unsupported;
    if (same_rate) return AudioProcessorKind::Passthrough;
    // The interleaved flag matters for a single channel only when the rate changes; at equal rates
    // Passthrough was already chosen above.
    return builder.interleaved ? AudioProcessorKind::Resample : AudioProcessorKind::Unsupported;
  }
  if (in == 2) {
    if (!builder.interleaved || out > 2) return AudioProcessorKind::Unsupported;
    if (out == 1) return same_rate ? AudioProcessorKind::Mono : AudioProcessorKind::ResampleMono;
    return same_rate ? AudioProcessorKind::Passthrough : AudioProcessorKind::Resample;
  }
  // Input counts other than 1 and 2 can only be averaged to mono at an unchanged rate. Six
  // channels at 48000 Hz to mono at 48000 Hz is Mono, but to 44100 Hz it is Unsupported.
  if (out == 1 && same_rate && builder.interleaved) return AudioProcessorKind::Mono;
  return AudioProcessorKind::Unsupported;
}

namespace {

std::string channel_text(std::uint64_t channels) {
  return fmt::format("{} channel{}", channels, channels == 1 ? "" : "s");
}

// `why` is appended directly after the last "Hz", so a non-empty reason must bring its own leading
// space.
AudioSourceError unsupported(const AudioProcessorBuilder& builder, std::string_view why) {
  return AudioSourceError(
      AudioSourceError::Kind::UnsupportedFormat,
      fmt::format("{}: {}{} at {} Hz cannot be converted to {} at {} Hz{}", builder.name,
                  channel_text(builder.input_channels),
                  builder.interleaved ? "" : " (not interleaved)", builder.input_sample_rate,
                  channel_text(builder.output_channels), builder.output_sample_rate, why));
}

}  // namespace

std::expected<AudioProcessor, AudioSourceError> AudioProcessor::build(
    const AudioProcessorBuilder& builder) {
  // Bad output settings throw, while bad device settings further down are returned as errors, so a
  // caller has to expect both ways of failing.
  if (builder.output_channels == 0) {
    throw std::logic_error(
        "Output channels is 0. Must set output channels before building AudioProcessor");
  }
  if (builder.output_sample_rate == 0) {
    throw std::logic_error(
        "Output sample rate is 0. Must set sample rate before building AudioProcessor");
  }
  if (builder.output_sample_rate < 100) {
    throw std::logic_error(fmt::format(
        "Output sample rate {} Hz is below 100 Hz. AudioProcessor works in 10 ms chunks",
        builder.output_sample_rate));
  }
  // Below 100 Hz, rate / 100 is 0 in integer division. The chunk size would then be 0, and the
  // steps divide by it.
  if (builder.input_sample_rate < 100) {
    return std::unexpected(unsupported(builder, " (device rates below 100 Hz are not supported)"));
  }
  // Checked before any buffer is sized, because the Mono staging buffer grows with the input
  // channel count.
  if (builder.input_channels > kMaxInputChannels) {
    return std::unexpected(unsupported(
        builder, fmt::format(" (at most {} device channels are supported)", kMaxInputChannels)));
  }

  const std::uint32_t in_rate = builder.input_sample_rate;
  const std::uint32_t out_rate = builder.output_sample_rate;
  switch (choose_audio_processor_kind(builder)) {
    case AudioProcessorKind::Passthrough: {
      // Passthrough implies equal channel counts on both sides, so the output count also describes
      // the input. Stereo at 48000 Hz gives 480 * 2 = 960 samples per chunk.
      const std::size_t chunk = (in_rate / 100) * builder.output_channels;
      return AudioProcessor(builder.name,
                            Passthrough{chunk, std::vector<float>(kMaxChunks * chunk, 0.0f)});
    }
    case AudioProcessorKind::Mono: {
      // Mono is chosen only at equal rates, so one chunk length serves both input and output.
      const std::size_t chunk = out_rate / 100;
      // An input count of 0 can reach this case; raising it to 1 keeps the frame size and the
      // averaging divisor above zero.
      const std::size_t channels = std::max<std::uint64_t>(builder.input_channels, 1);
      return AudioProcessor(
          builder.name,
          Mono{chunk, channels, std::vector<float>(kMaxChunks * chunk * channels, 0.0f),
               std::vector<float>(kMaxChunks * chunk, 0.0f)});
    }
    case AudioProcessorKind::Resample:
      return AudioProcessor(builder.name,
                            Resample{SincResampler(builder.output_channels, in_rate, out_rate)});
    // Averaging comes before resampling, so the resampler handles one channel instead of two. From
    // 44100 to 48000 Hz, a chunk is 441 frames in and 480 out, and the stereo buffer holds two
    // samples for each input frame.
    case AudioProcessorKind::ResampleMono: {
      const std::size_t in_chunk = in_rate / 100;
      return AudioProcessor(
          builder.name, ResampleMono{SincResampler(1, in_rate, out_rate), in_chunk, out_rate / 100,
                                     std::vector<float>(kMaxChunks * in_chunk * 2, 0.0f),
                                     std::vector<float>(kMaxChunks * in_chunk, 0.0f),
                                     StagingRing(kMaxChunks * in_chunk)});
    }
    case AudioProcessorKind::Unsupported:
      break;
  }
  return std::unexpected(unsupported(builder, ""));
}

// The numbers follow the order of the alternatives in Stage; reordering that variant requires the
// same change here.
AudioProcessorKind AudioProcessor::kind() const {
  switch (stage_.index()) {
    case 0:
      return AudioProcessorKind::Passthrough;
    case 1:
      return AudioProcessorKind::Mono;
    case 2:
      return AudioProcessorKind::Resample;
    default:
      return AudioProcessorKind::ResampleMono;
  }
}

void AudioProcessor::process(SampleRingProducer& output, SampleRingConsumer& device) {
  std::visit([&](auto& stage) { process_stage(stage, output, device); }, stage_);
}

FlushOutcome AudioProcessor::flush(SampleRingProducer& output, SampleRingConsumer& device,
                                   std::chrono::milliseconds stall_limit) {
  // A new watch for each flush starts the stall clock now and the outcome at Complete.
  FlushWatch watch(stall_limit);
  std::visit([&](auto& stage) { flush_stage(stage, output, device, watch); }, stage_);
  if (watch.gave_up()) {
    log::warn(kTarget, "{}: stopped flushing with {} samples left, {}", name_, device.occupancy(),
              flush_outcome_text(watch.outcome()));
  }
  return watch.outcome();
}

namespace {

// Moves `count` samples through `scratch`, which may be smaller than `count`.
void move_samples(SampleRingConsumer& from, SampleRingProducer& to, std::size_t count,
                  std::vector<float>& scratch) {
  // With a count of 2500 and a scratch of 960, the pieces are 960, 960 and 580.
  while (count > 0) {
    const std::size_t piece = std::min(count, scratch.size());
    const std::size_t got = from.pop(std::span<float>(scratch.data(), piece));
    to.push(std::span<const float>(scratch.data(), got));
    // A short pop means the source ran dry; going on would spin without moving anything.
    if (got < piece) return;
    count -= piece;
  }
}

// Averages `frames` frames of `channels` samples: summed in channel order, then divided.
void average_frames(const float* in, std::size_t frames, std::size_t channels, float* out) {
  const float divisor = static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < channels; ++channel)
      sum += in[frame * channels + channel];
    out[frame] = sum / divisor;
  }
}

// Two-channel form of average_frames: samples 0.2 and 0.6 become (0.2 + 0.6) * 0.5 = 0.4.
void average_pairs(const float* in, std::size_t frames, float* out) {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    out[frame] = (in[2 * frame] + in[2 * frame + 1]) * 0.5f;
  }
}

}  // namespace

// Takes the smaller of the chunks available and the chunks that fit. With 960-sample chunks, 2500
// samples waiting and room for 2000, two chunks (1920 samples) move and 580 stay. No kMaxChunks
// limit is needed, since move_samples loops over its scratch.
void AudioProcessor::process_stage(Passthrough& stage, SampleRingProducer& output,
                                   SampleRingConsumer& device) {
  const std::size_t chunks =
      std::min(device.occupancy() / stage.chunk_samples, output.room() / stage.chunk_samples);
  if (chunks == 0) return;
  move_samples(device, output, chunks * stage.chunk_samples, stage.scratch);
}

void AudioProcessor::process_stage(Mono& stage, SampleRingProducer& output,
                                   SampleRingConsumer& device) {
  const std::size_t frame_samples = stage.chunk_frames * stage.channels;
  // Input is counted in samples and output in frames, hence the two divisors. With 6 channels and
  // 480-frame chunks, 6000 samples offer two chunks (2880 each), but room for 700 allows one. The
  // kMaxChunks limit keeps the pop inside the staging buffer.
  const std::size_t chunks = std::min(
      {device.occupancy() / frame_samples, kMaxChunks, output.room() / stage.chunk_frames});
  if (chunks == 0) return;
  const std::size_t frames = chunks * stage.chunk_frames;
  device.pop(std::span<float>(stage.staging.data(), frames * stage.channels));
  average_frames(stage.staging.data(), frames, stage.channels, stage.output.data());
  output.push(std::span<const float>(stage.output.data(), frames));
}

void AudioProcessor::process_stage(Resample& stage, SampleRingProducer& output,
                                   SampleRingConsumer& device) {
  stage.resampler.step(device, output);
}

void AudioProcessor::process_stage(ResampleMono& stage, SampleRingProducer& output,
                                   SampleRingConsumer& device) {
  // Room is checked in output chunks and input in stereo chunks, since the rates differ. From
  // 44100 to 48000 Hz, 2000 samples offer two chunks of 882, but room for 500 allows only one of
  // 480.
  const std::size_t chunks = std::min({device.occupancy() / (2 * stage.input_chunk_frames),
                                       output.room() / stage.output_chunk_frames, kMaxChunks});
  if (chunks == 0) return;
  const std::size_t frames = chunks * stage.input_chunk_frames;
  device.pop(std::span<float>(stage.stereo.data(), 2 * frames));
  average_pairs(stage.stereo.data(), frames, stage.mono.data());
  // The averaged frames go through a ring because the resampler reads from a sample source, not a
  // plain buffer.
  stage.staging.push(std::span<const float>(stage.mono.data(), frames));
  stage.resampler.step(stage.staging, output);
}

// Moves whatever fits, without regard to chunk borders, so the last partial chunk gets out too.
void AudioProcessor::flush_stage(Passthrough& stage, SampleRingProducer& output,
                                 SampleRingConsumer& device, FlushWatch& watch) {
  // Fixes the amount to drain at the start, so the loop ends once that many samples have moved.
  const std::size_t target = device.occupancy();
  std::size_t moved = 0;
  while (true) {
    const std::size_t count = std::min(device.occupancy(), output.room());
    if (count > 0) {
      move_samples(device, output, count, stage.scratch);
      moved += count;
      watch.progressed(output);
      if (moved >= target) return;
    } else if (device.occupancy() == 0) {
      return;
    }
    // Reached when the output could not take everything; the reader must free room before the next
    // round.
    if (!watch.wait_for_room(output)) return;
  }
}

// Moves whole chunks with a normal step first, then whole frames in a loop.
void AudioProcessor::flush_stage(Mono& stage, SampleRingProducer& output,
                                 SampleRingConsumer& device, FlushWatch& watch) {
  process_stage(stage, output, device);
  const std::size_t channels = stage.channels;
  // Fewer samples than one frame cannot be averaged and stay behind. With 6 channels and 20
  // samples, 18 become three frames and 2 remain.
  while (device.occupancy() >= channels) {
    std::size_t samples = std::min(device.occupancy(), channels * output.room());
    samples = std::min(samples, stage.staging.size());
    samples -= samples % channels;
    // At least one frame is waiting and the staging buffer holds more than that, so 0 here can
    // only mean a full output ring.
    if (samples == 0) {
      if (!watch.wait_for_room(output)) return;
      continue;
    }
    device.pop(std::span<float>(stage.staging.data(), samples));
    const std::size_t frames = samples / channels;
    average_frames(stage.staging.data(), frames, channels, stage.output.data());
    output.push(std::span<const float>(stage.output.data(), frames));
    watch.progressed(output);
  }
}

void AudioProcessor::flush_stage(Resample& stage, SampleRingProducer& output,
                                 SampleRingConsumer& device, FlushWatch& watch) {
  drain_through_resampler(stage.resampler, device, output, watch);
}

// Averages the remaining pairs into the staging ring piece by piece and drains each piece through
// the resampler before taking the next.
void AudioProcessor::flush_stage(ResampleMono& stage, SampleRingProducer& output,
                                 SampleRingConsumer& device, FlushWatch& watch) {
  process_stage(stage, output, device);
  // The drain below can end because the watch gave up; without this check the loop would go on
  // feeding a ring nobody empties.
  while (device.occupancy() > 0 && !watch.gave_up()) {
    std::size_t samples = std::min(device.occupancy(), 2 * kMaxChunks * stage.input_chunk_frames);
    // Each mono slot in the staging ring takes two stereo samples.
    samples = std::min(samples, 2 * stage.staging.room());
    // Keeps left and right together: 7 samples become 6, and a lone last sample becomes 0 and ends
    // the loop.
    samples -= samples % 2;
    if (samples == 0) return;
    device.pop(std::span<float>(stage.stereo.data(), samples));
    average_pairs(stage.stereo.data(), samples / 2, stage.mono.data());
    stage.staging.push(std::span<const float>(stage.mono.data(), samples / 2));
    drain_through_resampler(stage.resampler, stage.staging, output, watch);
  }
}

}  // namespace murmurscope::platform::audio::audio_processor
