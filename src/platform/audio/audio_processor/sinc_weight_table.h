// The interpolation kernel's tap weights for every fractional position a stream can reach.
// With rates in the ratio q : P (in lowest terms) the read position only ever takes the values
// k / P, so the weights of each are evaluated once, with the plain formula, when the resampler is
// built. They are laid out for groups of kLanes consecutive output frames, aligned on the
// stream's output count, so that a group reads its lanes' weights side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace murmurscope::platform::audio::audio_processor {

// A zeroed array on a cache-line boundary, so that a group's weights load without splits.
template <typename T>
class LineAlignedArray {
 public:
  LineAlignedArray() = default;
  explicit LineAlignedArray(std::size_t count)
      : data_(new (std::align_val_t{64}) T[count]()), size_(count) {}
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_ = 0;
};

class SincWeightTable {
 public:
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kTaps = 50;  // per side, once the history is full
  // Beyond this many distinct group layouts the table would outgrow the caches; such rate
  // pairs take the per-frame kernel.
  static constexpr std::size_t kMaxPeriod = 2048;
  // Most positions for Layout::ByPosition.
  static constexpr std::size_t kMaxPhasesByPosition = 8;

  // How a group fetches its lanes' samples from the line of input frames.
  enum class Fetch {
    Window,  // every lane lies within kLanes frames of lane 0: one load and a permutation
    Gather,  // lanes farther apart (converting down): one load per lane
  };

  // How the frames of a call are computed.
  enum class Layout {
    // Every position is whole (the output rate divides the input rate): the kernel's other
    // taps sit on zeros of the sinc, nonzero only through the rounding of π (below 2e-16 each),
    // so a frame is its lower neighbour.
    Whole,
    // Few positions and one input frame per period: the frames of one position are lanes of
    // neighbouring inputs, all with the same weights.
    ByPosition,
    // Groups of kLanes consecutive frames, each lane with its own weights.
    Groups,
  };

  static std::optional<SincWeightTable> build(std::uint32_t input_rate, std::uint32_t output_rate);

  std::size_t phases() const { return phases_; }
  std::size_t period() const { return period_; }
  Fetch fetch() const { return fetch_; }
  Layout layout() const { return layout_; }

  // Input frames taken before output frame `frame` of a stream whose position started at 0.
  std::uint64_t inputs_before(std::uint64_t frame) const {
    return frame / period_ * period_inputs_ + inputs_in_period_[frame % period_];
  }
  std::uint64_t period_inputs() const { return period_inputs_; }
  std::uint32_t inputs_in_period(std::size_t index) const { return inputs_in_period_[index]; }

  // For output frame number `frame` of a stream: its position is phase / phases(), and its lower
  // neighbour lies offset(frame) input frames after that of the first frame of its group.
  std::size_t phase(std::uint64_t frame) const { return phase_[frame % period_]; }
  // The same as a position, for output frame number `index` of one period.
  double lattice_position(std::size_t index) const { return lattice_position_[index]; }
  std::int32_t offset(std::uint64_t frame) const { return offset_[frame % period_]; }
  const std::int32_t* group_offsets(std::uint64_t first) const { return &offset_[first % period_]; }

  // Weights of the group whose first frame is `first`, [tap][lane]: exact, and rounded to float
  // for fused multiply-adds.
  const double* group_back(std::uint64_t first) const { return group(back_, first); }
  const double* group_forward(std::uint64_t first) const { return group(forward_, first); }
  const float* group_back_rounded(std::uint64_t first) const { return group(back_rounded_, first); }
  const float* group_forward_rounded(std::uint64_t first) const {
    return group(forward_rounded_, first);
  }

  // Weights of one phase, [tap]; phase phases() is the position 1.0, which float drift can
  // leave a frame at instead of consuming the next input.
  const double* phase_back(std::size_t phase) const { return &phase_back_[phase * kTaps]; }
  const double* phase_forward(std::size_t phase) const { return &phase_forward_[phase * kTaps]; }
  // The same rounded to float for fused multiply-adds: [back, forward][tap].
  const float* phase_rounded(std::size_t phase) const { return &phase_rounded_[phase * 2 * kTaps]; }

 private:
  template <typename T>
  const T* group(const LineAlignedArray<T>& weights, std::uint64_t first) const {
    return &weights[(first % period_) / kLanes * kTaps * kLanes];
  }

  std::size_t phases_ = 1;
  std::size_t period_ = kLanes;
  Fetch fetch_ = Fetch::Window;
  Layout layout_ = Layout::Groups;
  std::uint64_t period_inputs_ = 0;
  std::vector<std::uint32_t> inputs_in_period_;
  std::vector<std::uint32_t> phase_;
  std::vector<double> lattice_position_;
  std::vector<std::int32_t> offset_;
  LineAlignedArray<double> back_;            // [group][tap][lane]
  LineAlignedArray<double> forward_;         // [group][tap][lane]
  LineAlignedArray<float> back_rounded_;     // [group][tap][lane]
  LineAlignedArray<float> forward_rounded_;  // [group][tap][lane]
  std::vector<double> phase_back_;           // [phase 0 … phases][tap]
  std::vector<double> phase_forward_;        // [phase 0 … phases][tap]
  std::vector<float> phase_rounded_;         // [phase 0 … phases][back, forward][tap]
};

}  // namespace murmurscope::platform::audio::audio_processor
