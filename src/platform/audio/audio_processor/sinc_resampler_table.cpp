// The table path of SincResampler: the position walks exactly as process() is written, and the
// frames are then computed many side by side with the weight table's weights.
#include <array>
#include <cmath>
#include <utility>

#include "platform/audio/audio_processor/sinc_resampler.h"

namespace murmurscope::platform::audio::audio_processor {
namespace {

constexpr std::size_t kLanes = SincWeightTable::kLanes;
constexpr std::size_t kTaps = kMaxTapsPerSide;
// Room in a line before the history and after the input for lanes that lie outside the call:
// group lane offsets reach four times kLanes, and window and block loads reach further.
constexpr std::size_t kLineBefore = 6 * kLanes;
constexpr std::size_t kLineAfter = 8 * kLanes;
// Float drift of the position away from the lattice that the table's weights still stand for:
// an output moves by at most about π times the drift.
constexpr double kLatticeTolerance = 1e-7;

}  // namespace

void SincResampler::prepare_table_path() {
  line_stride_ = kLineBefore + kHistoryFrames + input_buffer_frames() + kLineAfter;
  line_.assign(line_stride_ * channels_, 0.0f);
  off_lattice_.resize(output_buffer_frames());
  period_positions_.assign(table_->period(), 0.0);
  if (table_->layout() == SincWeightTable::Layout::ByPosition) {
    const std::size_t lanes = output_buffer_frames() / table_->phases() + 2;
    run_results_.assign(table_->phases() * channels_ * (lanes + sinc_run_block(channels_)), 0.0f);
  }
}

std::size_t SincResampler::process_with_table(std::size_t frames, std::size_t max_out) {
  load_line(frames);
  const SincWeightTable& table = *table_;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // Until the history is full a frame needs the history as it stands when it is made.
  while (produced < max_out && history_fill_ < kMaxTapsPerSide) {
    while (position_ >= 1.0 && consumed < frames) {
      push_history(&input_buffer_[consumed * channels_]);
      position_ -= 1.0;
      ++consumed;
    }
    if (position_ >= 1.0 || history_fill_ == kMaxTapsPerSide) break;
    sinc_interpolate(history_, channels_, history_pos_, history_fill_, position_,
                     std::span<float>(&output_buffer_[produced * channels_], channels_));
    ++produced;
    position_ += ratio_;
  }
  const std::size_t warm = produced;
  const std::size_t pushed = consumed;

  // The rest of the walk only notes the frames whose position is not the lattice's.
  std::size_t off_lattice = 0;
  period_walk_.noted = false;
  double position = position_;
  const double ratio = ratio_;
  const std::size_t period = table.period();
  std::size_t index = static_cast<std::size_t>((emitted_ + produced) % period);
  auto period_start =
      static_cast<std::int64_t>((emitted_ + produced) / period * table.period_inputs()) -
      static_cast<std::int64_t>(taken_);
  const auto period_inputs = static_cast<std::int64_t>(table.period_inputs());
  PeriodWalk& walk = period_walk_;
  while (produced < max_out) {
    // A repeating walk is skipped by whole periods from its first frame in the call on, or from
    // a period's start.
    if ((index == 0 || produced == warm) && walk.recorded == period &&
        position == period_positions_[index]) {
      const std::size_t periods =
          std::min((max_out - produced) / period, (frames - consumed) / table.period_inputs());
      produced += periods * period;
      consumed += periods * table.period_inputs();
      period_start += static_cast<std::int64_t>(periods) * period_inputs;
      if (produced == max_out) break;
    } else if (index == 0 && !walk.repeats) {
      if (walk.noted && position == walk.noted_position &&
          consumed == walk.noted_consumed + table.period_inputs() &&
          off_lattice == walk.noted_off_lattice) {
        walk.repeats = true;
      }
      walk.noted = true;
      walk.noted_position = position;
      walk.noted_consumed = consumed;
      walk.noted_off_lattice = off_lattice;
    }
    if (walk.repeats && walk.recorded < period && index == walk.recorded) {
      period_positions_[walk.recorded++] = position;
    }
    while (position >= 1.0 && consumed < frames) {
      position -= 1.0;
      ++consumed;
    }
    if (position >= 1.0) break;
    const bool on_lattice =
        static_cast<std::int64_t>(consumed) == period_start + table.inputs_in_period(index) &&
        std::abs(position - table.lattice_position(index)) <= kLatticeTolerance;
    if (!on_lattice) {
      off_lattice_[off_lattice++] = {static_cast<std::uint32_t>(produced),
                                     static_cast<std::uint32_t>(consumed), position};
    }
    if (++index == period) {
      index = 0;
      period_start += period_inputs;
    }
    ++produced;
    position += ratio;
  }
  position_ = position;

  store_history(pushed, consumed);

  interpolate_lattice(warm, produced);
  for (std::size_t i = 0; i < off_lattice; ++i) {
    interpolate_off_lattice(off_lattice_[i].frame, off_lattice_[i].consumed,
                            off_lattice_[i].position);
  }
  emitted_ += produced;
  taken_ += consumed;
  return produced;
}

namespace {

// One channel of `count` interleaved frames into a lane; a fixed stride lets it vectorise.
template <std::size_t kChannels>
void take_channel(const float* frames, std::size_t count, float* lane) {
  for (std::size_t i = 0; i < count; ++i) lane[i] = frames[i * kChannels];
}

void take_channel(const float* frames, std::size_t channels, std::size_t count, float* lane) {
  if (channels == 1) return take_channel<1>(frames, count, lane);
  take_channel<2>(frames, count, lane);
}

}  // namespace

void SincResampler::load_line(std::size_t frames) {
  // The history ring from its oldest slot on, then the input, one lane per channel.
  const std::size_t older = kHistoryFrames - history_pos_;
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    float* line = &line_[channel * line_stride_ + kLineBefore];
    const float* ring = history_.data() + channel;
    take_channel(ring + history_pos_ * channels_, channels_, older, line);
    take_channel(ring, channels_, history_pos_, line + older);
    take_channel(input_buffer_.data() + channel, channels_, frames, line + kHistoryFrames);
  }
}

// Brings the history ring up to date with the inputs [from, consumed) of the call: only the last
// 100 of them stay.
void SincResampler::store_history(std::size_t from, std::size_t consumed) {
  if (consumed - from > kHistoryFrames) {
    history_pos_ = (history_pos_ + (consumed - kHistoryFrames - from)) % kHistoryFrames;
    from = consumed - kHistoryFrames;
  }
  const std::size_t count = consumed - from;
  const std::size_t first_run = std::min(count, kHistoryFrames - history_pos_);
  std::copy_n(&input_buffer_[from * channels_], first_run * channels_,
              &history_[history_pos_ * channels_]);
  std::copy_n(&input_buffer_[(from + first_run) * channels_], (count - first_run) * channels_,
              history_.data());
  history_pos_ = (history_pos_ + count) % kHistoryFrames;
  history_fill_ = std::min(kMaxTapsPerSide, history_fill_ + count);
}

// Output frame `stream_frame`'s lower neighbour in the line, as the lattice places it: the
// newest frame before the call sits at kHistoryFrames - 1, the lower neighbour 50 frames before
// the newest.
const float* SincResampler::lattice_lower(std::size_t channel, std::uint64_t stream_frame) const {
  const auto taken_in_call = static_cast<std::int64_t>(table_->inputs_before(stream_frame)) -
                             static_cast<std::int64_t>(taken_);
  return line_.data() + channel * line_stride_ + kLineBefore + kTaps - 1 + taken_in_call;
}

void SincResampler::interpolate_lattice(std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  switch (table_->layout()) {
    case SincWeightTable::Layout::Whole:
      for (std::size_t channel = 0; channel < channels_; ++channel) {
        const float* lower = lattice_lower(channel, emitted_ + begin);
        const auto step = static_cast<std::size_t>(table_->period_inputs() / table_->period());
        for (std::size_t frame = begin; frame < end; ++frame, lower += step) {
          output_buffer_[frame * channels_ + channel] = *lower;
        }
      }
      return;
    case SincWeightTable::Layout::ByPosition:
      return interpolate_by_position(begin, end);
    case SincWeightTable::Layout::Groups:
      return interpolate_groups(begin, end);
  }
}

namespace {

// Output frames [0, count) of a call from per-phase, per-channel lanes: frame f is lane
// (f + skip) / kPhases of phase (f + skip) % kPhases. Fixed phase and channel counts let the
// stores become whole-vector shuffles.
template <std::size_t kPhases, std::size_t kChannels>
void interleave(const float* const* sources, std::size_t skip, std::size_t count, float* out) {
  auto one = [&](std::size_t f) {
    const std::size_t k = f + skip;
    for (std::size_t c = 0; c < kChannels; ++c) {
      out[f * kChannels + c] = sources[(k % kPhases) * kChannels + c][k / kPhases];
    }
  };
  std::size_t f = 0;
  for (; f < count && (f + skip) % kPhases != 0; ++f) one(f);
  const std::size_t first_lane = (f + skip) / kPhases;
  const std::size_t whole = (count - f) / kPhases;
  float* at = out + f * kChannels;
  for (std::size_t j = 0; j < whole; ++j) {
    for (std::size_t p = 0; p < kPhases; ++p) {
      for (std::size_t c = 0; c < kChannels; ++c) {
        at[(j * kPhases + p) * kChannels + c] = sources[p * kChannels + c][first_lane + j];
      }
    }
  }
  for (f += whole * kPhases; f < count; ++f) one(f);
}

template <std::size_t kChannels, std::size_t... kCounts>
constexpr auto interleavers(std::index_sequence<kCounts...>) {
  return std::array{&interleave<kCounts + 2, kChannels>...};
}

template <std::size_t kChannels>
void interleave(std::size_t phases, const float* const* sources, std::size_t skip,
                std::size_t count, float* out) {
  static constexpr auto kByPhases = interleavers<kChannels>(
      std::make_index_sequence<SincWeightTable::kMaxPhasesByPosition - 1>{});
  kByPhases[phases - 2](sources, skip, count, out);
}

}  // namespace

// Every phase is computed as a run of lanes from the last whole position at or before the first
// frame; the frames are then interleaved into the output.
void SincResampler::interpolate_by_position(std::size_t begin, std::size_t end) {
  const SincWeightTable& table = *table_;
  const std::size_t phases = table.phases();  // one input per period: phase = frame mod phases
  const std::uint64_t base = (emitted_ + begin) / phases * phases;
  const auto skip = static_cast<std::size_t>(emitted_ + begin - base);
  const std::size_t lanes = (skip + end - begin + phases - 1) / phases;
  const std::size_t run_stride = run_results_.size() / (phases * channels_);
  std::array<const float*, 2 * SincWeightTable::kMaxPhasesByPosition> sources{};
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    // Whole positions: the frame is its lower neighbour (see Layout::Whole).
    sources[channel] = lattice_lower(channel, base);
  }
  for (std::size_t phase = 1; phase < phases; ++phase) {
    SincPositionRun run{};
    run.lanes = lanes;
    run.weights = table.phase_rounded(phase);
    run.back = table.phase_back(phase);
    run.forward = table.phase_forward(phase);
    for (std::size_t channel = 0; channel < channels_; ++channel) {
      run.lower[channel] = lattice_lower(channel, base + phase);
      run.out[channel] = &run_results_[(phase * channels_ + channel) * run_stride];
      sources[phase * channels_ + channel] = run.out[channel];
    }
    interpolate_sinc_run(run, channels_);
  }
  float* out = &output_buffer_[begin * channels_];
  if (channels_ == 1) return interleave<1>(phases, sources.data(), skip, end - begin, out);
  interleave<2>(phases, sources.data(), skip, end - begin, out);
}

void SincResampler::interpolate_groups(std::size_t begin, std::size_t end) {
  const SincWeightTable& table = *table_;
  const std::size_t per_call = kSincGroupsPerCall;
  SincGroup groups[kSincGroupsPerCall];
  std::uint64_t firsts[kSincGroupsPerCall];
  std::size_t count = 0;
  const std::uint64_t stream_begin = emitted_ + begin;
  const std::uint64_t stream_end = emitted_ + end;
  auto finish = [&] {
    interpolate_sinc_groups(groups, count, channels_, table.fetch());
    for (std::size_t g = 0; g < count; ++g) {
      const std::uint64_t lane_begin = std::max(firsts[g], stream_begin);
      const std::uint64_t lane_end = std::min(firsts[g] + kLanes, stream_end);
      for (std::uint64_t frame = lane_begin; frame < lane_end; ++frame) {
        const auto j = static_cast<std::size_t>(frame - firsts[g]);
        const auto at = static_cast<std::size_t>(frame - emitted_) * channels_;
        for (std::size_t channel = 0; channel < channels_; ++channel) {
          output_buffer_[at + channel] = groups[g].out[channel][j];
        }
      }
    }
    count = 0;
  };
  for (std::uint64_t first = stream_begin / kLanes * kLanes; first < stream_end; first += kLanes) {
    SincGroup& group = groups[count];
    for (std::size_t channel = 0; channel < channels_; ++channel) {
      group.lower[channel] = lattice_lower(channel, first);
      group.out[channel] = &group_results_[(count * channels_ + channel) * kLanes];
    }
    group.offsets = table.group_offsets(first);
    group.back = table.group_back(first);
    group.forward = table.group_forward(first);
    group.back_rounded = table.group_back_rounded(first);
    group.forward_rounded = table.group_forward_rounded(first);
    firsts[count] = first;
    if (++count == per_call) finish();
  }
  if (count > 0) finish();
}

// A frame off the lattice: the same products and order of sums as the plain kernel, with the
// table's weights where the position is a lattice point and the formula's otherwise.
void SincResampler::interpolate_off_lattice(std::size_t frame, std::size_t consumed,
                                            double position) {
  std::array<double, kTaps> back_weights;
  std::array<double, kTaps> forward_weights;
  const double* back = back_weights.data();
  const double* forward = forward_weights.data();
  const double phases = static_cast<double>(table_->phases());
  const double nearest = std::floor(position * phases + 0.5);
  if (std::abs(position - nearest / phases) <= kLatticeTolerance) {
    back = table_->phase_back(static_cast<std::size_t>(nearest));
    forward = table_->phase_forward(static_cast<std::size_t>(nearest));
  } else {
    const double reach = static_cast<double>(kTaps);
    for (std::size_t l = 0; l < kTaps; ++l) {
      const double lag = static_cast<double>(l);
      back_weights[l] = sinc_window_weight(position + lag, position + reach);
      forward_weights[l] = sinc_window_weight(1.0 - position + lag, 1.0 - position + reach);
    }
  }
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    const float* lower = &line_[channel * line_stride_ + kLineBefore + kTaps - 1 + consumed];
    float sum = 0.0f;
    for (std::size_t l = 0; l < kTaps; ++l) {
      const auto b = static_cast<float>(static_cast<double>(*(lower - l)) * back[l]);
      const auto f = static_cast<float>(static_cast<double>(lower[1 + l]) * forward[l]);
      sum = (sum + b) + f;
    }
    output_buffer_[frame * channels_ + channel] = sum;
  }
}

}  // namespace murmurscope::platform::audio::audio_processor
