/*
 * Turns a pair of sample rates into the weight table the resampler reads, or declines the pair.
 * One period of output frames is walked in integers to fix each frame's phase and input offset,
 * from which the fetch mode and layout follow. The sinc formula is then evaluated once per phase,
 * and the grouped arrays are filled by copying those per-phase rows, so the phases must be
 * complete before the groups.
 */
#include "platform/audio/audio_processor/sinc_weight_table.h"

#include <numeric>

#include "platform/audio/audio_processor/sinc_resampler.h"

namespace murmurscope::platform::audio::audio_processor {

std::optional<SincWeightTable> SincWeightTable::build(std::uint32_t input_rate,
                                                      std::uint32_t output_rate) {
  const std::uint64_t divisor = std::gcd(input_rate, output_rate);
  const std::uint64_t phases = output_rate / divisor;
  const std::uint64_t step = input_rate / divisor;  // input frames per `phases` output frames
  // A multiple of both phases and kLanes, so whole groups tile the period and the pattern repeats
  // exactly. 44100 to 48000 gives divisor 300, phases 160, step 147 and period 160; 16000 to 48000
  // gives phases 3 and period 48.
  const std::uint64_t period = std::lcm(phases, std::uint64_t{kLanes});
  if (period > kMaxPeriod) return std::nullopt;
  // A gathered group reads up to kLanes × ratio frames beyond lane 0; the resampler's line of
  // input frames has room for four times kLanes.
  if (step > 4 * phases) return std::nullopt;

  SincWeightTable table;
  table.phases_ = phases;
  table.period_ = period;
  table.phase_.resize(period);
  table.offset_.resize(period);
  table.lattice_position_.resize(period);
  table.inputs_in_period_.resize(period);
  table.period_inputs_ = period * step / phases;
  bool window = true;
  for (std::uint64_t frame = 0; frame < period; ++frame) {
    const std::uint64_t first = frame - frame % kLanes;
    table.phase_[frame] = static_cast<std::uint32_t>(frame * step % phases);
    // Both quotients round down separately. With step 147 and phases 160, frame 17 has taken 15
    // inputs and its group's first frame 16 has taken 14, so the offset is 1.
    table.offset_[frame] = static_cast<std::int32_t>(frame * step / phases - first * step / phases);
    table.inputs_in_period_[frame] = static_cast<std::uint32_t>(frame * step / phases);
    table.lattice_position_[frame] =
        static_cast<double>(table.phase_[frame]) / static_cast<double>(phases);
    // One lane at offset 16 or more switches the whole table to Gather.
    window = window && table.offset_[frame] < static_cast<std::int32_t>(kLanes);
  }
  table.fetch_ = window ? Fetch::Window : Fetch::Gather;
  if (phases == 1) {
    table.layout_ = Layout::Whole;
  } else if (step == 1 && phases <= kMaxPhasesByPosition) {
    // Any other pair keeps the default Layout::Groups.
    table.layout_ = Layout::ByPosition;
  }

  // Exactly the plain kernel's weights: w(t + l, t + taps) behind, w(1 − t + l, 1 − t + taps)
  // ahead, with t = k / P formed as the stream's position would be.
  const double reach = static_cast<double>(kTaps);
  // The extra row serves off-lattice frames whose nearest lattice point is phases itself, that is,
  // position 1.0.
  table.phase_back_.resize((phases + 1) * kTaps);
  table.phase_forward_.resize((phases + 1) * kTaps);
  table.phase_rounded_.resize((phases + 1) * 2 * kTaps);
  for (std::uint64_t k = 0; k <= phases; ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(phases);
    float* rounded = &table.phase_rounded_[k * 2 * kTaps];
    for (std::size_t l = 0; l < kTaps; ++l) {
      const double lag = static_cast<double>(l);
      const double back = sinc_window_weight(t + lag, t + reach);
      const double forward = sinc_window_weight(1.0 - t + lag, 1.0 - t + reach);
      table.phase_back_[k * kTaps + l] = back;
      table.phase_forward_[k * kTaps + l] = forward;
      rounded[l] = static_cast<float>(back);
      rounded[kTaps + l] = static_cast<float>(forward);
    }
  }

  // Divides without remainder, since period is a multiple of kLanes.
  const std::size_t groups = period / kLanes;
  table.back_ = LineAlignedArray<double>(groups * kTaps * kLanes);
  table.forward_ = LineAlignedArray<double>(groups * kTaps * kLanes);
  table.back_rounded_ = LineAlignedArray<float>(groups * kTaps * kLanes);
  table.forward_rounded_ = LineAlignedArray<float>(groups * kTaps * kLanes);
  auto place = [](LineAlignedArray<double>& exact, LineAlignedArray<float>& rounded,
                  std::size_t group, std::size_t l, std::size_t lane, double weight) {
    exact[(group * kTaps + l) * kLanes + lane] = weight;
    rounded[(group * kTaps + l) * kLanes + lane] = static_cast<float>(weight);
  };
  for (std::size_t group = 0; group < groups; ++group) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      // Stays below phases, so the row for position 1.0 never enters a group.
      const std::size_t k = table.phase_[group * kLanes + lane];
      for (std::size_t l = 0; l < kTaps; ++l) {
        place(table.back_, table.back_rounded_, group, l, lane, table.phase_back_[k * kTaps + l]);
        place(table.forward_, table.forward_rounded_, group, l, lane,
              table.phase_forward_[k * kTaps + l]);
      }
    }
  }
  return table;
}

}  // namespace murmurscope::platform::audio::audio_processor
