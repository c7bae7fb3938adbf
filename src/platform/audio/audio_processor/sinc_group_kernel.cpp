#include "platform/audio/audio_processor/sinc_group_kernel.h"

#include <atomic>
#include <cstring>

namespace murmurscope::platform::audio::audio_processor {
namespace {

constexpr std::size_t kLanes = SincWeightTable::kLanes;
constexpr std::size_t kTaps = SincWeightTable::kTaps;
using Fetch = SincWeightTable::Fetch;

using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using IndexLanes = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

template <Fetch kFetch>
[[gnu::always_inline]] inline void fetch_lanes(const float* first, const IndexLanes& permutation,
                                               const std::int32_t* offsets, float* lanes) {
  if constexpr (kFetch == Fetch::Window) {
    FloatLanes window;
    std::memcpy(&window, first, sizeof window);
    const FloatLanes picked = __builtin_shuffle(window, permutation);
    std::memcpy(lanes, &picked, sizeof picked);
  } else {
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = first[offsets[j]];
  }
}

// Adds each lane's product to its sum. Fused: in one rounding, with the weight rounded to float.
// Otherwise the sample times its exact weight in double, rounded to float, then added.
template <bool kFused>
[[gnu::always_inline]] inline void accumulate(const float* samples, const double* exact,
                                              const float* rounded, FloatLanes& sums) {
  FloatLanes s;
  std::memcpy(&s, samples, sizeof s);
  if constexpr (kFused) {
    FloatLanes w;
    std::memcpy(&w, rounded, sizeof w);
    for (std::size_t j = 0; j < kLanes; ++j) sums[j] = __builtin_fmaf(s[j], w[j], sums[j]);
  } else {
    FloatLanes products;
    for (std::size_t j = 0; j < kLanes; ++j) {
      products[j] = static_cast<float>(static_cast<double>(s[j]) * exact[j]);
    }
    sums += products;
  }
}

// The same with one weight for every lane.
template <bool kFused>
[[gnu::always_inline]] inline void accumulate(const float* samples, double exact, float rounded,
                                              FloatLanes& sums) {
  FloatLanes s;
  std::memcpy(&s, samples, sizeof s);
  if constexpr (kFused) {
    for (std::size_t j = 0; j < kLanes; ++j) sums[j] = __builtin_fmaf(s[j], rounded, sums[j]);
  } else {
    FloatLanes products;
    for (std::size_t j = 0; j < kLanes; ++j) {
      products[j] = static_cast<float>(static_cast<double>(s[j]) * exact);
    }
    sums += products;
  }
}

template <std::size_t kChannels, Fetch kFetch, bool kFused>
[[gnu::always_inline]] inline void interpolate(const SincGroup* groups) {
  constexpr std::size_t kGroups = sinc_groups_per_call(kChannels);
  constexpr std::size_t kChains = kGroups * kChannels;
  IndexLanes permutation[kGroups];
#pragma GCC unroll 4
  for (std::size_t g = 0; g < kGroups; ++g) {
    for (std::size_t j = 0; j < kLanes; ++j) permutation[g][j] = groups[g].offsets[j];
  }
  FloatLanes sums[kChains] = {};
  for (std::size_t l = 0; l < kTaps; ++l) {
#pragma GCC unroll 4
    for (std::size_t chain = 0; chain < kChains; ++chain) {
      const SincGroup& group = groups[chain / kChannels];
      const std::size_t c = chain % kChannels;
      float back[kLanes];
      float forward[kLanes];
      fetch_lanes<kFetch>(group.lower[c] - l, permutation[chain / kChannels], group.offsets, back);
      fetch_lanes<kFetch>(group.lower[c] + 1 + l, permutation[chain / kChannels], group.offsets,
                          forward);
      accumulate<kFused>(back, group.back + l * kLanes, group.back_rounded + l * kLanes,
                         sums[chain]);
      accumulate<kFused>(forward, group.forward + l * kLanes, group.forward_rounded + l * kLanes,
                         sums[chain]);
    }
  }
#pragma GCC unroll 4
  for (std::size_t chain = 0; chain < kChains; ++chain) {
    std::memcpy(groups[chain / kChannels].out[chain % kChannels], &sums[chain], sizeof sums[chain]);
  }
}

template <std::size_t kChannels, bool kFused>
[[gnu::always_inline]] inline void interpolate_run(const SincPositionRun& run) {
  constexpr std::size_t kVectors = (kChannels == 1 ? 4 : 2);
  constexpr std::size_t kChains = kVectors * kChannels;
  for (std::size_t block = 0; block < run.lanes; block += kVectors * kLanes) {
    FloatLanes sums[kChains] = {};
    for (std::size_t l = 0; l < kTaps; ++l) {
      const float back_rounded = run.weights[l];
      const float forward_rounded = run.weights[kTaps + l];
      const double back_exact = run.back[l];
      const double forward_exact = run.forward[l];
#pragma GCC unroll 8
      for (std::size_t chain = 0; chain < kChains; ++chain) {
        const float* lower = run.lower[chain % kChannels] + block + (chain / kChannels) * kLanes;
        accumulate<kFused>(lower - l, back_exact, back_rounded, sums[chain]);
        accumulate<kFused>(lower + 1 + l, forward_exact, forward_rounded, sums[chain]);
      }
    }
#pragma GCC unroll 4
    for (std::size_t chain = 0; chain < kChains; ++chain) {
      std::memcpy(run.out[chain % kChannels] + block + (chain / kChannels) * kLanes, &sums[chain],
                  sizeof sums[chain]);
    }
  }
}

template <bool kFused>
[[gnu::always_inline]] inline void dispatch_run(const SincPositionRun& run, std::size_t channels) {
  if (channels == 1) return interpolate_run<1, kFused>(run);
  return interpolate_run<2, kFused>(run);
}

template <bool kFused>
[[gnu::always_inline]] inline void dispatch(const SincGroup* groups, std::size_t channels,
                                            Fetch fetch) {
  if (channels == 1) {
    if (fetch == Fetch::Window) return interpolate<1, Fetch::Window, kFused>(groups);
    return interpolate<1, Fetch::Gather, kFused>(groups);
  }
  if (fetch == Fetch::Window) return interpolate<2, Fetch::Window, kFused>(groups);
  return interpolate<2, Fetch::Gather, kFused>(groups);
}

__attribute__((target("arch=x86-64-v4"))) void interpolate_v4(const SincGroup* groups,
                                                              std::size_t channels, Fetch fetch) {
  dispatch<true>(groups, channels, fetch);
}

__attribute__((target("arch=x86-64-v3"))) void interpolate_v3(const SincGroup* groups,
                                                              std::size_t channels, Fetch fetch) {
  dispatch<true>(groups, channels, fetch);
}

void interpolate_baseline(const SincGroup* groups, std::size_t channels, Fetch fetch) {
  dispatch<false>(groups, channels, fetch);
}

__attribute__((target("arch=x86-64-v4"))) void run_v4(const SincPositionRun& run,
                                                      std::size_t channels) {
  dispatch_run<true>(run, channels);
}

__attribute__((target("arch=x86-64-v3"))) void run_v3(const SincPositionRun& run,
                                                      std::size_t channels) {
  dispatch_run<true>(run, channels);
}

void run_baseline(const SincPositionRun& run, std::size_t channels) {
  dispatch_run<false>(run, channels);
}

using Level = SincKernelLevel;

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

std::atomic<Level>& chosen_level() {
  static std::atomic<Level> chosen = supported(Level::Avx512) ? Level::Avx512
                                     : supported(Level::Avx2) ? Level::Avx2
                                                              : Level::Baseline;
  return chosen;
}

Level level() { return chosen_level().load(std::memory_order_relaxed); }

}  // namespace

std::vector<SincKernelLevel> sinc_kernel_levels_available() {
  std::vector<SincKernelLevel> levels;
  for (Level level : {Level::Avx512, Level::Avx2, Level::Baseline}) {
    if (supported(level)) levels.push_back(level);
  }
  return levels;
}

void use_sinc_kernel_level(SincKernelLevel level) {
  if (supported(level)) chosen_level().store(level, std::memory_order_relaxed);
}

void interpolate_sinc_groups(const SincGroup* groups, std::size_t channels, Fetch fetch) {
  switch (level()) {
    case Level::Avx512:
      return interpolate_v4(groups, channels, fetch);
    case Level::Avx2:
      return interpolate_v3(groups, channels, fetch);
    case Level::Baseline:
      return interpolate_baseline(groups, channels, fetch);
  }
}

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
