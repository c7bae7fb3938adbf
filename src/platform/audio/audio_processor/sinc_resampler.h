// Windowed-sinc rate converter for mono or stereo float frames, with the chunked step that moves
// whole 10 ms chunks between rings and the tail conversion used once at flush. One resampler
// belongs to one conversion stage and is used only on its capture worker's thread. Buffers are
// sized at construction; no call allocates.
//
// The output lags the newest input by 50 to 51 frames, and the first ~50 input frames of a new
// resampler give near silence (the history starts at zero). The cut-off is the input Nyquist
// frequency, so converting down aliases.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/audio_processor/flush_watch.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "platform/audio/audio_processor/sinc_group_kernel.h"
#include "platform/audio/audio_processor/sinc_weight_table.h"

namespace murmurscope::platform::audio::audio_processor {

inline constexpr std::size_t kHistoryFrames = 100;
inline constexpr std::size_t kMaxTapsPerSide = 50;
inline constexpr std::size_t kMaxChunks = 4;
inline constexpr double kPi = 3.141592653589793;

// Anything a step can read from: the device ring or a stage's private staging ring.
template <typename Source>
concept SampleSource = requires(Source& source, std::span<float> out) {
  { source.occupancy() } -> std::convertible_to<std::size_t>;
  { source.pop(out) } -> std::convertible_to<std::size_t>;
};

// Tap weight w(x, D): sinc(x) under a raised-cosine window that reaches zero at |x| = D.
double sinc_window_weight(double x, double window_half_width);

// The interpolation kernel in its plain form: every weight evaluated afresh from sin and cos,
// reading `history` (kHistoryFrames interleaved frames) as a ring. `out` gets one frame.
void sinc_interpolate(std::span<const float> history, std::size_t channels, std::size_t history_pos,
                      std::size_t history_fill, double position, std::span<float> out);

class SincResampler {
 public:
  // Fast takes each position's weights from a table built once for the two rates and computes
  // many output frames side by side; for rate pairs with too many positions for a table it
  // evaluates each frame's weights with a few sin and cos calls and exact angle recurrences. It
  // agrees with Plain to within float rounding. Plain is kept to check it.
  enum class Kernel { Fast, Plain };

  // `channels` must be 1 or 2 and both rates at least 100 Hz; anything else is a broken
  // precondition of the caller and throws std::logic_error.
  SincResampler(std::size_t channels, std::uint32_t input_rate, std::uint32_t output_rate,
                Kernel kernel = Kernel::Fast);

  // Reads up to `frames` frames from the start of input_buffer(), writes the produced frames
  // (at most `max_out`) to the start of output_buffer() and returns their number.
  std::size_t process(std::size_t frames, std::size_t max_out);

  // One chunked step from `input` into `output`: at most kMaxChunks whole input chunks, and no
  // more than the output has room for in whole output chunks. Never waits. A step can make up
  // to two frames more than the room it found; those that do not fit are dropped.
  template <SampleSource Source>
  void step(Source& input, SampleRingProducer& output);

  // Converts a remainder smaller than one input chunk, waiting (bounded by `watch`) until the
  // output has room for everything it may make. Returns false when the watch gave up.
  template <SampleSource Source>
  bool flush_tail(Source& input, SampleRingProducer& output, FlushWatch& watch);

  std::span<float> input_buffer() { return input_buffer_; }
  std::span<const float> output_buffer() const { return output_buffer_; }

  std::size_t channels() const { return channels_; }
  double ratio() const { return ratio_; }
  double position() const { return position_; }
  std::size_t history_pos() const { return history_pos_; }
  std::size_t history_fill() const { return history_fill_; }
  std::span<const float> history() const { return history_; }
  std::size_t input_chunk_frames() const { return input_chunk_frames_; }
  std::size_t output_chunk_frames() const { return output_chunk_frames_; }
  std::size_t input_buffer_frames() const { return input_buffer_.size() / channels_; }
  std::size_t output_buffer_frames() const { return output_buffer_.size() / channels_; }
  // Frames at most for `frames` input frames: ceil(frames / ratio + 2), within the buffer.
  std::size_t max_output_frames(std::size_t frames) const;

 private:
  void push_history(const float* frame);
  void interpolate(float* out);
  void interpolate_fast(float* out);
  // The table path (sinc_resampler_table.cpp).
  void prepare_table_path();
  std::size_t process_with_table(std::size_t frames, std::size_t max_out);
  void load_line(std::size_t frames);
  void store_history(std::size_t from, std::size_t consumed);
  void interpolate_lattice(std::size_t begin, std::size_t end);
  void interpolate_groups(std::size_t begin, std::size_t end);
  void interpolate_by_position(std::size_t begin, std::size_t end);
  void interpolate_off_lattice(std::size_t frame, std::size_t consumed, double position);
  const float* lattice_lower(std::size_t channel, std::uint64_t stream_frame) const;

  std::size_t channels_;
  double ratio_;
  Kernel kernel_;
  double position_ = 0.0;
  std::vector<float> history_;  // kHistoryFrames interleaved frames, a ring
  // The same history per channel, written twice (slot and slot + kHistoryFrames), so that
  // every tap run of the fast kernel is one contiguous stretch.
  std::vector<float> mirror_;
  std::size_t history_pos_ = 0;
  std::size_t history_fill_ = 0;
  std::size_t input_chunk_frames_;
  std::size_t output_chunk_frames_;
  std::vector<float> input_buffer_;
  std::vector<float> output_buffer_;

  // The table path: per channel a line of the 100 history frames, oldest first, followed by
  // the input frames of the call, with room on both sides for lanes outside the call.
  std::optional<SincWeightTable> table_;
  std::vector<float> line_;
  std::size_t line_stride_ = 0;
  std::uint64_t emitted_ = 0;  // output frames of the stream before this call
  std::uint64_t taken_ = 0;    // input frames of the stream before this call
  // Frames whose position float drift has taken off the table's lattice (just short of 1.0
  // instead of past it, typically): computed on their own after the rest.
  struct OffLattice {
    std::uint32_t frame;
    std::uint32_t consumed;
    double position;
  };
  std::vector<OffLattice> off_lattice_;
  std::vector<float> run_results_;  // per phase and channel, one call's frames of that phase
  // Where float rounding lets the position come back to the same value after a period of the
  // table (16 kHz to 48 kHz does), the walk repeats itself exactly and whole periods are
  // skipped: once a period has come back to the position it started from, the positions of the
  // next period are noted, index by index, and a walk that meets one of them skips ahead.
  struct PeriodWalk {
    bool repeats = false;
    std::size_t recorded = 0;  // positions of period_positions_ noted so far
    bool noted = false;        // a period started at `noted_position` is being walked
    double noted_position = 0.0;
    std::size_t noted_consumed = 0;
    std::size_t noted_off_lattice = 0;
  };
  std::vector<double> period_positions_;
  PeriodWalk period_walk_;
  std::array<float, kSincGroupsPerCall * 2 * SincWeightTable::kLanes> group_results_{};
};

template <SampleSource Source>
void SincResampler::step(Source& input, SampleRingProducer& output) {
  const std::size_t input_chunk = channels_ * input_chunk_frames_;
  const std::size_t output_chunk = channels_ * output_chunk_frames_;
  const std::size_t chunks =
      std::min({input.occupancy() / input_chunk, output.room() / output_chunk, kMaxChunks});
  if (chunks == 0) return;
  const std::size_t frames = chunks * input_chunk_frames_;
  input.pop(std::span<float>(input_buffer_.data(), frames * channels_));
  const std::size_t produced = process(frames, max_output_frames(frames));
  output.push(std::span<const float>(output_buffer_.data(), produced * channels_));
}

template <SampleSource Source>
bool SincResampler::flush_tail(Source& input, SampleRingProducer& output, FlushWatch& watch) {
  const std::size_t remainder = std::min(input.occupancy(), input_buffer_.size());
  if (remainder < channels_) return true;
  const std::size_t frames = remainder / channels_;
  const std::size_t max_out = max_output_frames(frames);
  while (output.room() < max_out * channels_) {
    if (!watch.wait_for_room(output)) return false;
  }
  input.pop(std::span<float>(input_buffer_.data(), remainder));
  const std::size_t produced = process(frames, max_out);
  output.push(std::span<const float>(output_buffer_.data(), produced * channels_));
  watch.progressed(output);
  return true;
}

}  // namespace murmurscope::platform::audio::audio_processor
