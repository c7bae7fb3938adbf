// The vectorised form of the interpolation kernel: kLanes consecutive output frames at once, each
// lane with its own weights and keeping the plain kernel's summation order. Chosen once for the
// processor it runs on: AVX-512 or AVX2 add each product to its sum in one fused multiply-add with
// the weight rounded to float, which leaves a lane within a few float steps of the plain kernel;
// baseline x86-64 forms the products exactly as the plain kernel does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/audio_processor/sinc_weight_table.h"

namespace murmurscope::platform::audio::audio_processor {

struct SincGroup {
  // Per channel, lane 0's lower neighbour in a line of input frames; lane j's is
  // offsets[j] frames later, its backward tap l sits l frames before that and its forward tap l
  // l + 1 frames after.
  const float* lower[2];
  const std::int32_t* offsets;
  const double* back;            // [tap][lane]
  const double* forward;         // [tap][lane]
  const float* back_rounded;     // [tap][lane]
  const float* forward_rounded;  // [tap][lane]
  float* out[2];                 // per channel, kLanes results
};

// Frames that share one position: lane j's lower neighbour is j frames after lane 0's.
struct SincPositionRun {
  const float* lower[2];  // per channel, lane 0's lower neighbour in a line of input frames
  std::size_t lanes;
  const float* weights;   // [back, forward][tap], rounded to float
  const double* back;     // [tap], exact
  const double* forward;  // [tap], exact
  float* out[2];          // per channel, room for `lanes` rounded up to a whole number of blocks
};

// A run computes whole blocks of lanes; its last block covers at most this many.
constexpr std::size_t sinc_run_block(std::size_t channels) {
  return (channels == 1 ? 4 : 2) * SincWeightTable::kLanes;
}

void interpolate_sinc_run(const SincPositionRun& run, std::size_t channels);

// The most groups worth handing to one call.
inline constexpr std::size_t kSincGroupsPerCall = 8;

// The instruction sets the kernels are built for. The best one the processor has is used unless
// a test or benchmark picks another (process-wide, before any resampler runs).
enum class SincKernelLevel { Avx512, Avx2, Baseline };
std::vector<SincKernelLevel> sinc_kernel_levels_available();
void use_sinc_kernel_level(SincKernelLevel level);

// Interpolates `count` groups.
void interpolate_sinc_groups(const SincGroup* groups, std::size_t count, std::size_t channels,
                             SincWeightTable::Fetch fetch);

}  // namespace murmurscope::platform::audio::audio_processor
