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

// One product per lane: the sample times its weight in double, rounded to float. With fused
// multiply-adds, high × s + round(low × s) rounds to the same float except when the product
// lies within 2^-47 of a rounding boundary, where the two may differ in the last bit.
// One product per lane: the sample times its weight in double, rounded to float. With fused
// multiply-adds, high × s + round(low × s) rounds to the same float except when the product
// lies within 2^-47 of a rounding boundary, where the two may differ in the last bit.
template <bool kFused>
[[gnu::always_inline]] inline void products(const float* samples, const double* exact,
                                            const float* split, FloatLanes& lanes) {
  float out[kLanes];
  if constexpr (kFused) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      out[j] = __builtin_fmaf(samples[j], split[j], samples[j] * split[kLanes + j]);
    }
  } else {
    for (std::size_t j = 0; j < kLanes; ++j) {
      out[j] = static_cast<float>(static_cast<double>(samples[j]) * exact[j]);
    }
  }
  std::memcpy(&lanes, out, sizeof lanes);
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
      FloatLanes back_products;
      FloatLanes forward_products;
      products<kFused>(back, group.back + l * kLanes, group.back_split + l * 2 * kLanes,
                       back_products);
      products<kFused>(forward, group.forward + l * kLanes, group.forward_split + l * 2 * kLanes,
                       forward_products);
      sums[chain] = (sums[chain] + back_products) + forward_products;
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
      const float back_high = run.weights[l];
      const float back_low = run.weights[kTaps + l];
      const float forward_high = run.weights[2 * kTaps + l];
      const float forward_low = run.weights[3 * kTaps + l];
      const double back_exact = run.back[l];
      const double forward_exact = run.forward[l];
#pragma GCC unroll 4
      for (std::size_t chain = 0; chain < kChains; ++chain) {
        const std::size_t c = chain % kChannels;
        const float* lower = run.lower[c] + block + (chain / kChannels) * kLanes;
        float back[kLanes];
        float forward[kLanes];
        std::memcpy(back, lower - l, sizeof back);
        std::memcpy(forward, lower + 1 + l, sizeof forward);
        float back_products[kLanes];
        float forward_products[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
          if constexpr (kFused) {
            back_products[j] = __builtin_fmaf(back[j], back_high, back[j] * back_low);
            forward_products[j] =
                __builtin_fmaf(forward[j], forward_high, forward[j] * forward_low);
          } else {
            back_products[j] = static_cast<float>(static_cast<double>(back[j]) * back_exact);
            forward_products[j] =
                static_cast<float>(static_cast<double>(forward[j]) * forward_exact);
          }
        }
        FloatLanes b;
        FloatLanes f;
        std::memcpy(&b, back_products, sizeof b);
        std::memcpy(&f, forward_products, sizeof f);
        sums[chain] = (sums[chain] + b) + f;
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
