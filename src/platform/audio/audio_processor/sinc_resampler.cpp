/*
 * Converts interleaved frames between two rates by walking a fractional position through the input
 * and evaluating a windowed sinc at each stop. process hands over to the table path when a table
 * was built; otherwise it alternates push_history, which takes in one input frame, with
 * interpolate, which makes one output frame by the plain or the fast kernel. Position and history
 * persist between calls, so consecutive chunks join without a seam.
 */
#include "platform/audio/audio_processor/sinc_resampler.h"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace murmurscope::platform::audio::audio_processor {

// Zero is answered apart because sin(px) / px would be 0 / 0. At |x| = window_half_width the
// cosine is −1 and the weight 0; beyond that the window rises again, so callers must keep x within
// it.
double sinc_window_weight(double x, double window_half_width) {
  const double px = kPi * x;
  const double sinc = x == 0.0 ? 1.0 : std::sin(px) / px;
  return sinc * (0.5 + 0.5 * std::cos(px / window_half_width));
}

void sinc_interpolate(std::span<const float> history, std::size_t channels, std::size_t history_pos,
                      std::size_t history_fill, double position, std::span<float> out) {
  const double t = position;
  const std::size_t taps = std::min(history_fill + 1, kMaxTapsPerSide);
  // history_pos is the next slot to write. After 3 pushes (position 3, fill 3) upper is 6 and taps
  // is 4: backward taps read slots 5, 4, 3 and 2, where 2 holds the newest frame, and forward taps
  // read the still silent 6 to 9. From a fill of 50 on, the two sides together cover all 100
  // slots.
  const std::size_t upper = (history_pos + history_fill) % kHistoryFrames;
  for (std::size_t channel = 0; channel < channels; ++channel) {
    float sum = 0.0f;
    for (std::size_t l = 0; l < taps; ++l) {
      // The added turns keep the unsigned value from wrapping below zero: upper 0 with l = 49
      // gives 150, which is slot 50.
      const std::size_t back_slot = (upper + 2 * kHistoryFrames - 1 - l) % kHistoryFrames;
      const std::size_t forward_slot = (upper + l) % kHistoryFrames;
      const double lag = static_cast<double>(l);
      const double reach = static_cast<double>(taps);
      // Each side has its own half-width, so its window reaches zero exactly at the first sample
      // not taken, t + taps behind or 1 − t + taps ahead.
      const float back =
          static_cast<float>(static_cast<double>(history[back_slot * channels + channel]) *
                             sinc_window_weight(t + lag, t + reach));
      const float forward =
          static_cast<float>(static_cast<double>(history[forward_slot * channels + channel]) *
                             sinc_window_weight(1.0 - t + lag, 1.0 - t + reach));
      sum = (sum + back) + forward;
    }
    out[channel] = sum;
  }
}

namespace {

constexpr std::size_t kLanes = 4;  // the leap below is two angle doublings

// Weights w(x0 + l, x0 + taps) for l = 0 … taps − 1. sin(π(x0 + l)) is ±sin(πx0), and the
// window's angles π(x0 + l)/D step by π/D, so rotations replace a cos per tap. Four lanes
// rotate by 4π/D side by side, which keeps each dependency chain short. sin(πx0) is taken
// from x0 itself: from sin(πt) it would lose all precision where 1 − t is tiny.
void side_weights(double x0, std::size_t taps, double* weights) {
  const double reach = x0 + static_cast<double>(taps);
  const double sin_x0 = std::sin(kPi * x0);
  const double angle = (kPi * x0) / reach;
  const double step = kPi / reach;
  const double cos_step = std::cos(step);
  const double sin_step = std::sin(step);
  double lane_cos[kLanes];
  double lane_sin[kLanes];
  lane_cos[0] = std::cos(angle);
  lane_sin[0] = std::sin(angle);
  // Lane k starts at the cosine and sine of angle + k * step, by the angle-addition formulas.
  for (std::size_t k = 1; k < kLanes; ++k) {
    lane_cos[k] = lane_cos[k - 1] * cos_step - lane_sin[k - 1] * sin_step;
    lane_sin[k] = lane_sin[k - 1] * cos_step + lane_cos[k - 1] * sin_step;
  }
  const double cos_double = cos_step * cos_step - sin_step * sin_step;
  const double sin_double = 2.0 * sin_step * cos_step;
  const double cos_leap = cos_double * cos_double - sin_double * sin_double;
  const double sin_leap = 2.0 * sin_double * cos_double;

  // Filled in whole fours: 50 taps write entries 0 to 51, which needs the spare room.
  std::array<double, kMaxTapsPerSide + kLanes> window;
  for (std::size_t l = 0; l < taps; l += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      window[l + k] = lane_cos[k];
      // Held back because the sine's update still needs the old cosine.
      const double next_cos = lane_cos[k] * cos_leap - lane_sin[k] * sin_leap;
      lane_sin[k] = lane_sin[k] * cos_leap + lane_cos[k] * sin_leap;
      lane_cos[k] = next_cos;
    }
  }
  for (std::size_t l = 0; l < taps; ++l) {
    const double x = x0 + static_cast<double>(l);
    const double signed_sin = (l % 2 == 0) ? sin_x0 : -sin_x0;
    // x is zero only for l = 0 with x0 = 0, an output exactly on an input frame. The backward
    // weights are then 1 followed by zeros.
    const double sinc = x == 0.0 ? 1.0 : signed_sin / (kPi * x);
    weights[l] = sinc * (0.5 + 0.5 * window[l]);
  }
}

// Tap products of one channel: each sample times its weight in double, rounded to float.
void tap_products(const float* lane, std::size_t upper, std::size_t taps,
                  const double* back_weights, const double* forward_weights, float* back_products,
                  float* forward_products) {
  // Backward tap l reads slot (upper − 1 − l) mod 100, forward tap l slot (upper + l) mod 100.
  const float* back = lane + upper + kHistoryFrames - 1;
  // With upper at most 99 and l at most 49, the backward reads stay within 50 … 198 and the
  // forward ones within 0 … 148, inside the 200 mirrored entries and with no modulo per tap.
  const float* forward = lane + upper;
  for (std::size_t l = 0; l < taps; ++l) {
    back_products[l] = static_cast<float>(
        static_cast<double>(*(back - static_cast<std::ptrdiff_t>(l))) * back_weights[l]);
    forward_products[l] = static_cast<float>(static_cast<double>(forward[l]) * forward_weights[l]);
  }
}

}  // namespace

SincResampler::SincResampler(std::size_t channels, std::uint32_t input_rate,
                             std::uint32_t output_rate, Kernel kernel)
    : channels_(channels),
      ratio_(static_cast<double>(input_rate) / static_cast<double>(output_rate)),
      kernel_(kernel),
      input_chunk_frames_(input_rate / 100),
      output_chunk_frames_(output_rate / 100) {
  if (channels != 1 && channels != 2) {
    throw std::logic_error(fmt::format("Unsupported channel count: {}", channels));
  }
  // A lower rate would make a chunk of zero frames, by which step would then divide.
  if (input_rate < 100 || output_rate < 100) {
    throw std::logic_error(fmt::format(
        "Sample rates below 100 Hz cannot be resampled: {} Hz to {} Hz", input_rate, output_rate));
  }
  history_.assign(kHistoryFrames * channels_, 0.0f);
  mirror_.assign(2 * kHistoryFrames * channels_, 0.0f);
  input_buffer_.assign(kMaxChunks * input_chunk_frames_ * channels_, 0.0f);
  // Room for the largest call: 48 kHz to 16 kHz has chunks of 480 frames and ratio 3, so 1920 / 3
  // + 2 = 642 frames.
  const auto output_frames = static_cast<std::size_t>(
      std::ceil(static_cast<double>(kMaxChunks * input_chunk_frames_) / ratio_ + 2.0));
  output_buffer_.assign(output_frames * channels_, 0.0f);
  if (kernel_ == Kernel::Fast) table_ = SincWeightTable::build(input_rate, output_rate);
  if (table_) prepare_table_path();
}

std::size_t SincResampler::max_output_frames(std::size_t frames) const {
  const auto wanted =
      static_cast<std::size_t>(std::ceil(static_cast<double>(frames) / ratio_ + 2.0));
  return std::min(wanted, output_buffer_frames());
}

// position_ counts input frames from the lower neighbour. At ratio 3 from a fresh start, 6 input
// frames give 3 outputs: one before any input is taken and one after each 3 frames. Input left
// over when max_out is reached is not carried on, as the next call reads the buffer from its
// start; a limit from max_output_frames is high enough for this loop to take all of it.
std::size_t SincResampler::process(std::size_t frames, std::size_t max_out) {
  frames = std::min(frames, input_buffer_frames());
  max_out = std::min(max_out, output_buffer_frames());
  if (table_) return process_with_table(frames, max_out);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  while (produced < max_out) {
    while (position_ >= 1.0) {
      // position_ stays at 1 or more here, and the next call resumes by taking the input still
      // owed.
      if (consumed == frames) return produced;
      push_history(&input_buffer_[consumed * channels_]);
      position_ -= 1.0;
      ++consumed;
    }
    interpolate(&output_buffer_[produced * channels_]);
    ++produced;
    position_ += ratio_;
  }
  return max_out;
}

void SincResampler::push_history(const float* frame) {
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    history_[history_pos_ * channels_ + channel] = frame[channel];
    if (table_) continue;  // the table path reads its own line
    float* lane = &mirror_[channel * 2 * kHistoryFrames];
    // Slot 7 is also written at 107, so a stretch of taps that crosses slot 99 can read straight
    // on.
    lane[history_pos_] = frame[channel];
    lane[history_pos_ + kHistoryFrames] = frame[channel];
  }
  if (++history_pos_ == kHistoryFrames) history_pos_ = 0;
  // Stops at 50, not 100: the fill is also the distance from the write slot to `upper`, which has
  // to settle halfway round the ring.
  if (history_fill_ < kMaxTapsPerSide) ++history_fill_;
}

void SincResampler::interpolate(float* out) {
  if (kernel_ == Kernel::Plain) {
    sinc_interpolate(history_, channels_, history_pos_, history_fill_, position_,
                     std::span<float>(out, channels_));
    return;
  }
  interpolate_fast(out);
}

// taps and upper must be derived as in sinc_interpolate, or the two kernels would read different
// frames. The weights depend on the position alone, so one set serves both channels.
void SincResampler::interpolate_fast(float* out) {
  const double t = position_;
  const std::size_t taps = std::min(history_fill_ + 1, kMaxTapsPerSide);
  const std::size_t upper = (history_pos_ + history_fill_) % kHistoryFrames;
  std::array<double, kMaxTapsPerSide> back_weights;
  std::array<double, kMaxTapsPerSide> forward_weights;
  side_weights(t, taps, back_weights.data());
  side_weights(1.0 - t, taps, forward_weights.data());

  // Only the first `taps` entries are filled, and the sums below read no further.
  std::array<float, kMaxTapsPerSide> back[2];
  std::array<float, kMaxTapsPerSide> forward[2];
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    tap_products(&mirror_[channel * 2 * kHistoryFrames], upper, taps, back_weights.data(),
                 forward_weights.data(), back[channel].data(), forward[channel].data());
  }
  // The sums keep the plain kernel's order, so only the weights' last bits can differ; the
  // two channels' chains run side by side.
  if (channels_ == 1) {
    float sum = 0.0f;
    for (std::size_t l = 0; l < taps; ++l) sum = (sum + back[0][l]) + forward[0][l];
    out[0] = sum;
    return;
  }
  float left = 0.0f;
  float right = 0.0f;
  for (std::size_t l = 0; l < taps; ++l) {
    left = (left + back[0][l]) + forward[0][l];
    right = (right + back[1][l]) + forward[1][l];
  }
  out[0] = left;
  out[1] = right;
}

}  // namespace murmurscope::platform::audio::audio_processor
