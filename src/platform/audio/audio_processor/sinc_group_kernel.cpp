/*
 * Computes blocks of output lanes by adding up, tap by tap, backward and forward samples times
 * their weights, either for groups whose lanes have their own weights or for runs that share one
 * set. The two interpolation entry points read a process-wide level and switch to a function built
 * for that instruction set. That function turns the channel count and fetch kind into template
 * arguments, and the work is inlined from there down to the loops over taps and chains. The level
 * is settled on first use and can be replaced by another one the processor supports.
 */
#include "platform/audio/audio_processor/sinc_group_kernel.h"

#include <atomic>
#include <cstring>

namespace murmurscope::platform::audio::audio_processor {
namespace {

// Has to be 16 here: fetch_lanes asserts two parts at width 8, and Vectors has no width above 16.
constexpr std::size_t kLanes = SincWeightTable::kLanes;
constexpr std::size_t kTaps = SincWeightTable::kTaps;
using Fetch = SincWeightTable::Fetch;

// A lane group's kLanes sums are held as kLanes / kWidth vectors of kWidth floats: as wide as
// the processor's registers, so that every load, store and multiply-add stays one instruction
// (a 16-float vector in an AVX2 build is put together one float at a time).
template <std::size_t kWidth>
struct Vectors;
template <>
struct Vectors<8> {
  using Floats = float __attribute__((vector_size(8 * sizeof(float))));
  using Indices = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
};
template <>
struct Vectors<16> {
  using Floats = float __attribute__((vector_size(16 * sizeof(float))));
  using Indices = std::int32_t __attribute__((vector_size(16 * sizeof(std::int32_t))));
};
template <std::size_t kWidth>
using Floats = typename Vectors<kWidth>::Floats;
template <std::size_t kWidth>
using Indices = typename Vectors<kWidth>::Indices;
template <std::size_t kWidth>
constexpr std::size_t kParts = kLanes / kWidth;

// Running sums of one chain, starting at zero. The parts lie back to back in lane order, which
// lets store_lanes copy them out in one go.
template <std::size_t kWidth>
struct LaneSums {
  Floats<kWidth> part[kParts<kWidth>] = {};
};

// A group's offsets as vectors, part p holding the lanes from p * kWidth on. They serve as shuffle
// indices, so only the Window fetch uses them.
template <std::size_t kWidth>
struct Permutation {
  Indices<kWidth> part[kParts<kWidth>];
};

// Puts first[offsets[j]] into lanes[j]. Window loads the kLanes floats from `first` on and
// shuffles them, so each offset must lie in 0 … kLanes − 1 and the whole window must be readable,
// even floats that no lane picks. Gather reads just the addressed floats, one at a time, so its
// offsets may be larger.
template <std::size_t kWidth, Fetch kFetch>
[[gnu::always_inline]] inline void fetch_lanes(const float* first,
                                               const Permutation<kWidth>& permutation,
                                               const std::int32_t* offsets, float* lanes) {
  if constexpr (kFetch == Fetch::Window) {
    if constexpr (kWidth == kLanes) {
      Floats<kWidth> window;
      std::memcpy(&window, first, sizeof window);
      const Floats<kWidth> picked = __builtin_shuffle(window, permutation.part[0]);
      std::memcpy(lanes, &picked, sizeof picked);
    } else {
      static_assert(kParts<kWidth> == 2, "a window of two vectors");
      Floats<kWidth> low, high;
      std::memcpy(&low, first, sizeof low);
      std::memcpy(&high, first + kWidth, sizeof high);
      // One permutation of each half and a blend: the processor has no two-source permutation
      // with lanes picked at run time.
#pragma GCC unroll 2
      for (std::size_t p = 0; p < 2; ++p) {
        // For offset 11, 11 & 7 is 3, so both halves offer their element 3, and as 11 >= 8 the
        // lane takes from_high, which is first[8 + 3]. Offset 3 has the same masked index but
        // takes from_low.
        const Indices<kWidth> index = permutation.part[p];
        const Indices<kWidth> within = index & static_cast<std::int32_t>(kWidth - 1);
        const Floats<kWidth> from_low = __builtin_shuffle(low, within);
        const Floats<kWidth> from_high = __builtin_shuffle(high, within);
        const Floats<kWidth> picked =
            index >= static_cast<std::int32_t>(kWidth) ? from_high : from_low;
        std::memcpy(lanes + p * kWidth, &picked, sizeof picked);
      }
    }
  } else {
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = first[offsets[j]];
  }
}

// Adds each lane's product to its sum. Fused: in one rounding, with the weight rounded to float.
// Otherwise the sample times its exact weight in double, rounded to float, then added.
template <std::size_t kWidth, bool kFused>
[[gnu::always_inline]] inline void accumulate(const float* samples, const double* exact,
                                              const float* rounded, LaneSums<kWidth>& sums) {
#pragma GCC unroll 4
  for (std::size_t p = 0; p < kParts<kWidth>; ++p) {
    const std::size_t at = p * kWidth;
    Floats<kWidth> s;
    std::memcpy(&s, samples + at, sizeof s);
    if constexpr (kFused) {
      Floats<kWidth> w;
      std::memcpy(&w, rounded + at, sizeof w);
      // The levels that use this branch have a fused multiply-add instruction; without one,
      // __builtin_fmaf could become a library call per lane.
      for (std::size_t j = 0; j < kWidth; ++j)
        sums.part[p][j] = __builtin_fmaf(s[j], w[j], sums.part[p][j]);
    } else {
      Floats<kWidth> products;
      // The same two steps as in sinc_interpolate, a product in double and then a rounding to
      // float; fusing them with the addition would change the result.
      for (std::size_t j = 0; j < kWidth; ++j) {
        products[j] = static_cast<float>(static_cast<double>(s[j]) * exact[at + j]);
      }
      sums.part[p] += products;
    }
  }
}

// The same with one weight for every lane.
template <std::size_t kWidth, bool kFused>
[[gnu::always_inline]] inline void accumulate(const float* samples, double exact, float rounded,
                                              LaneSums<kWidth>& sums) {
#pragma GCC unroll 4
  for (std::size_t p = 0; p < kParts<kWidth>; ++p) {
    Floats<kWidth> s;
    std::memcpy(&s, samples + p * kWidth, sizeof s);
    if constexpr (kFused) {
      for (std::size_t j = 0; j < kWidth; ++j)
        sums.part[p][j] = __builtin_fmaf(s[j], rounded, sums.part[p][j]);
    } else {
      Floats<kWidth> products;
      for (std::size_t j = 0; j < kWidth; ++j) {
        products[j] = static_cast<float>(static_cast<double>(s[j]) * exact);
      }
      sums.part[p] += products;
    }
  }
}

template <std::size_t kWidth>
[[gnu::always_inline]] inline void store_lanes(float* out, const LaneSums<kWidth>& sums) {
  std::memcpy(out, sums.part, sizeof sums.part);
}

// Sums kGroups groups of kChannels channels in one pass over the taps, each pair of group and
// channel being one chain. Reads start at lower[c] − (kTaps − 1) and go up to lower[c] + kTaps
// plus the largest offset, or plus kLanes − 1 for Window, so the line must be readable that far on
// both sides.
template <std::size_t kWidth, std::size_t kChannels, std::size_t kGroups, Fetch kFetch, bool kFused>
[[gnu::always_inline]] inline void interpolate(const SincGroup* groups) {
  constexpr std::size_t kChains = kGroups * kChannels;
  Permutation<kWidth> permutation[kGroups];
#pragma GCC unroll 8
  // Once per group is enough, since the same offsets serve all taps and both channels.
  for (std::size_t g = 0; g < kGroups; ++g) {
    std::memcpy(permutation[g].part, groups[g].offsets, sizeof permutation[g].part);
  }
  LaneSums<kWidth> sums[kChains] = {};
  for (std::size_t l = 0; l < kTaps; ++l) {
#pragma GCC unroll 8
    for (std::size_t chain = 0; chain < kChains; ++chain) {
      // Channels vary fastest: in stereo, chain 5 is group 5 / 2 = 2 and channel 5 % 2 = 1.
      const SincGroup& group = groups[chain / kChannels];
      const std::size_t c = chain % kChannels;
      float back[kLanes];
      float forward[kLanes];
      fetch_lanes<kWidth, kFetch>(group.lower[c] - l, permutation[chain / kChannels], group.offsets,
                                  back);
      fetch_lanes<kWidth, kFetch>(group.lower[c] + 1 + l, permutation[chain / kChannels],
                                  group.offsets, forward);
      // Backward before forward at each tap, nearest tap first, as sinc_interpolate adds them.
      // Float addition is not associative, so swapping these two calls would change the output.
      accumulate<kWidth, kFused>(back, group.back + l * kLanes, group.back_rounded + l * kLanes,
                                 sums[chain]);
      accumulate<kWidth, kFused>(forward, group.forward + l * kLanes,
                                 group.forward_rounded + l * kLanes, sums[chain]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t chain = 0; chain < kChains; ++chain) {
    store_lanes(groups[chain / kChannels].out[chain % kChannels], sums[chain]);
  }
}

// One block of kVectors × kLanes lanes from lane `block` on, per channel.
template <std::size_t kWidth, std::size_t kChannels, std::size_t kVectors, bool kFused>
[[gnu::always_inline]] inline void run_block(const SincPositionRun& run, std::size_t block) {
  constexpr std::size_t kChains = kVectors * kChannels;
  LaneSums<kWidth> sums[kChains] = {};
  for (std::size_t l = 0; l < kTaps; ++l) {
    // The rounded weights share one array with the backward taps first, so tap l's forward weight
    // is kTaps entries further on. The exact weights have one array per side.
    const float back_rounded = run.weights[l];
    const float forward_rounded = run.weights[kTaps + l];
    const double back_exact = run.back[l];
    const double forward_exact = run.forward[l];
#pragma GCC unroll 8
    for (std::size_t chain = 0; chain < kChains; ++chain) {
      // Lanes are consecutive input frames here, so plain loads do without fetch_lanes. In stereo
      // with kVectors = 2, chain 3 is channel 1 and starts at lane block + 16.
      const float* lower = run.lower[chain % kChannels] + block + (chain / kChannels) * kLanes;
      accumulate<kWidth, kFused>(lower - l, back_exact, back_rounded, sums[chain]);
      accumulate<kWidth, kFused>(lower + 1 + l, forward_exact, forward_rounded, sums[chain]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t chain = 0; chain < kChains; ++chain) {
    store_lanes(run.out[chain % kChannels] + block + (chain / kChannels) * kLanes, sums[chain]);
  }
}

// Each lane's sum is one chain of dependent additions: kChains of them side by side keep the
// adders busy, which takes more where the vectors are wide and the adders many. The last lanes
// take the smallest block that covers them.
template <std::size_t kWidth, std::size_t kChannels, std::size_t kChains, bool kFused>
[[gnu::always_inline]] inline void interpolate_run(const SincPositionRun& run) {
  constexpr std::size_t kWide = kChains / kChannels;
  constexpr std::size_t kNarrow = sinc_run_block(kChannels) / kLanes;
  std::size_t block = 0;
  // Only blocks that fit entirely, so this loop writes nothing past run.lanes.
  for (; block + kWide * kLanes <= run.lanes; block += kWide * kLanes) {
    run_block<kWidth, kChannels, kWide, kFused>(run, block);
  }
  // These blocks may overshoot. Mono with 100 lanes and kWide 8 has no full wide block; it
  // computes 64 lanes, then, as the remaining 36 exceed 32, another 64. Lanes 100 to 127 are
  // surplus, yet their inputs are read and their results written, so both lines need room for
  // them.
  while (block < run.lanes) {
    const std::size_t rest = run.lanes - block;
    if (rest > kNarrow / 2 * kLanes || kNarrow == 1) {
      run_block<kWidth, kChannels, kNarrow, kFused>(run, block);
      block += kNarrow * kLanes;
    } else if (rest > kLanes) {
      // Reached in mono only: in stereo kNarrow is 2, and a rest above kLanes has already taken
      // the first branch.
      run_block<kWidth, kChannels, (kNarrow > 1 ? kNarrow / 2 : 1), kFused>(run, block);
      block += (kNarrow > 1 ? kNarrow / 2 : 1) * kLanes;
    } else {
      run_block<kWidth, kChannels, 1, kFused>(run, block);
      block += kLanes;
    }
  }
}

// Makes the channel count a compile-time constant, which gives the chain loops a fixed length to
// unroll. Any count other than 1 is handled as stereo.
template <std::size_t kWidth, std::size_t kChains, bool kFused>
[[gnu::always_inline]] inline void dispatch_run(const SincPositionRun& run, std::size_t channels) {
  if (channels == 1) return interpolate_run<kWidth, 1, kChains, kFused>(run);
  return interpolate_run<kWidth, 2, kChains, kFused>(run);
}

// `count` groups, kChains / kChannels at a time while they last (see interpolate_run).
template <std::size_t kWidth, std::size_t kChannels, std::size_t kChains, Fetch kFetch, bool kFused>
[[gnu::always_inline]] inline void interpolate_groups(const SincGroup* groups, std::size_t count) {
  constexpr std::size_t kWide = kChains / kChannels;
  std::size_t g = 0;
  for (; g + kWide <= count; g += kWide)
    interpolate<kWidth, kChannels, kWide, kFetch, kFused>(groups + g);
  // A rest gets at most one half-wide pass before the single groups: with kWide 8, 7 groups go as
  // 4 + 1 + 1 + 1. At kWide 2 the half would be a single group, which the loop below covers.
  if constexpr (kWide > 2) {
    if (g + kWide / 2 <= count) {
      interpolate<kWidth, kChannels, kWide / 2, kFetch, kFused>(groups + g);
      g += kWide / 2;
    }
  }
  if constexpr (kWide > 1) {
    for (; g < count; ++g) interpolate<kWidth, kChannels, 1, kFetch, kFused>(groups + g);
  }
}

// Settles channel count and fetch kind once per call, so that neither is tested again inside the
// tap loops.
template <std::size_t kWidth, std::size_t kChains, bool kFused>
[[gnu::always_inline]] inline void dispatch(const SincGroup* groups, std::size_t count,
                                            std::size_t channels, Fetch fetch) {
  if (channels == 1) {
    if (fetch == Fetch::Window) {
      return interpolate_groups<kWidth, 1, kChains, Fetch::Window, kFused>(groups, count);
    }
    return interpolate_groups<kWidth, 1, kChains, Fetch::Gather, kFused>(groups, count);
  }
  if (fetch == Fetch::Window) {
    return interpolate_groups<kWidth, 2, kChains, Fetch::Window, kFused>(groups, count);
  }
  return interpolate_groups<kWidth, 2, kChains, Fetch::Gather, kFused>(groups, count);
}

// The target attribute applies to this function alone. The helpers get AVX-512 code only by being
// inlined into it, hence always_inline on them. Calling it on a processor without that level would
// hit an illegal instruction.
__attribute__((target("arch=x86-64-v4"))) void interpolate_v4(const SincGroup* groups,
                                                              std::size_t count,
                                                              std::size_t channels, Fetch fetch) {
  dispatch<16, 8, true>(groups, count, channels, fetch);
}

// A chain takes two 8-float vectors, so 4 chains hold their sums in 8 of the 16 AVX registers and
// leave the others for samples and weights.
__attribute__((target("arch=x86-64-v3"))) void interpolate_v3(const SincGroup* groups,
                                                              std::size_t count,
                                                              std::size_t channels, Fetch fetch) {
  dispatch<8, 4, true>(groups, count, channels, fetch);
}

// Not fused, since baseline x86-64 has no such instruction. The compiler splits the 16-float
// vectors into registers the target has.
void interpolate_baseline(const SincGroup* groups, std::size_t count, std::size_t channels,
                          Fetch fetch) {
  dispatch<16, 4, false>(groups, count, channels, fetch);
}

__attribute__((target("arch=x86-64-v4"))) void run_v4(const SincPositionRun& run,
                                                      std::size_t channels) {
  dispatch_run<16, 8, true>(run, channels);
}

__attribute__((target("arch=x86-64-v3"))) void run_v3(const SincPositionRun& run,
                                                      std::size_t channels) {
  dispatch_run<8, 4, true>(run, channels);
}

void run_baseline(const SincPositionRun& run, std::size_t channels) {
  dispatch_run<16, 4, false>(run, channels);
}

using Level = SincKernelLevel;

// The names tested match the target attributes above, so a level counts as supported only if the
// processor has what its functions may use. Calling __builtin_cpu_init again is harmless, and it
// makes the tests valid during static initialisation too.
bool supported(Level level) {
  __builtin_cpu_init();
  switch (level) {
    case Level::Avx512:
      return __builtin_cpu_supports("x86-64-v4");
    case Level::Avx2:
      return __builtin_cpu_supports("x86-64-v3");
    case Level::Baseline:
      return true;
  }
  return false;
}

// The processor is probed once, on the first call, even if several threads arrive together. The
// reference lets use_sinc_kernel_level replace the very value that level() reads.
std::atomic<Level>& chosen_level() {
  static std::atomic<Level> chosen = supported(Level::Avx512) ? Level::Avx512
                                     : supported(Level::Avx2) ? Level::Avx2
                                                              : Level::Baseline;
  return chosen;
}

// Relaxed order is enough, as the level stands alone and no other data is published through it.
Level level() { return chosen_level().load(std::memory_order_relaxed); }

}  // namespace

// Widest vectors first. Baseline is always supported, so the list is never empty.
std::vector<SincKernelLevel> sinc_kernel_levels_available() {
  std::vector<SincKernelLevel> levels;
  for (Level level : {Level::Avx512, Level::Avx2, Level::Baseline}) {
    if (supported(level)) levels.push_back(level);
  }
  return levels;
}

// An unsupported level is ignored silently and the current one stays; sinc_kernel_levels_available
// tells beforehand which will be accepted. This check also keeps chosen_level to levels whose
// functions can run here.
void use_sinc_kernel_level(SincKernelLevel level) {
  if (supported(level)) chosen_level().store(level, std::memory_order_relaxed);
}

// The level is read once per call, so all `count` groups go through the same kernel. The switch
// needs no default because chosen_level only holds one of these three values.
void interpolate_sinc_groups(const SincGroup* groups, std::size_t count, std::size_t channels,
                             Fetch fetch) {
  switch (level()) {
    case Level::Avx512:
      return interpolate_v4(groups, count, channels, fetch);
    case Level::Avx2:
      return interpolate_v3(groups, count, channels, fetch);
    case Level::Baseline:
      return interpolate_baseline(groups, count, channels, fetch);
  }
}

// Uses the same level as the groups, so both forms round their products in the same way.
void interpolate_sinc_run(const SincPositionRun& run, std::size_t channels) {
  switch (level()) {
    case Level::Avx512:
      return run_v4(run, channels);
    case Level::Avx2:
      return run_v3(run, channels);
    case Level::Baseline:
      return run_baseline(run, channels);
  }
}

}  // namespace murmurscope::platform::audio::audio_processor
