// Our windowed-sinc resampler against libsoxr (its default quality, and its medium recipe, the
// nearest to ours in quality) and libsamplerate (SINC_FASTEST, SINC_MEDIUM) on the same inputs:
// throughput in seconds of audio per second, and quality (SNR of a resampled sine, stopband
// rejection) side by side.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <time.h>

#include "platform/audio/audio_processor/sinc_group_kernel.h"
#include "platform/audio/audio_processor/sinc_resampler.h"
#include "platform/audio/bench_signals.h"
#include "platform/stt/pcm/pcm.h"

namespace {

using murmurscope::platform::audio::audio_processor::SincKernelLevel;
using murmurscope::platform::audio::audio_processor::SincResampler;

// A conversion to measure. The rates are frames per second; one frame holds `channels` interleaved
// samples. The code takes `rate / 100` as a 10 ms chunk, so a rate that is not a multiple of 100
// would give chunks slightly short of 10 ms.
struct Conversion {
  const char* name;
  std::uint32_t input_rate;
  std::uint32_t output_rate;
  std::size_t channels;
};

// The first has an uneven ratio (160/147), the others exact ones (3 and 1/3). Only the last goes
// down in mono, so only there do contenders marked `mono_downsampling_only` run. The registered
// benchmarks keep references to these entries, which must therefore outlive `main`'s loops.
constexpr Conversion kConversions[] = {
    {"44k1_stereo_to_48k_stereo", 44100, 48000, 2},
    {"16k_mono_to_48k_mono", 16000, 48000, 1},
    {"48k_mono_to_16k_mono", 48000, 16000, 1},
};

// Streams audio through in 10 ms chunks, as a capture worker would.
class Converter {
 public:
  // Contenders hand out `unique_ptr<Converter>`, so the derived destructors, which free library
  // state, run through this one.
  virtual ~Converter() = default;
  // Converts `frames` interleaved frames; returns the frames written to `out`.
  virtual std::size_t convert(const float* in, std::size_t frames, float* out,
                              std::size_t out_capacity_frames) = 0;
};

class OurConverter final : public Converter {
 public:
  // `kernel` picks the code path of this resampler; the instruction set is a separate,
  // process-wide setting made by `use_kernel_of`.
  OurConverter(const Conversion& c, SincResampler::Kernel kernel)
      : resampler_(c.channels, c.input_rate, c.output_rate, kernel), channels_(c.channels) {}
  std::size_t convert(const float* in, std::size_t frames, float* out,
                      std::size_t out_capacity_frames) override {
    // `process` is given only a frame count, so the samples must already lie in the resampler's
    // own input buffer. The caller's chunk has to fit there; no check is made here.
    std::copy(in, in + frames * channels_, resampler_.input_buffer().begin());
    // The cap keeps the copy below within `out`; frames beyond the capacity are not copied.
    const std::size_t produced = std::min(
        resampler_.process(frames, resampler_.max_output_frames(frames)), out_capacity_frames);
    const auto buffer = resampler_.output_buffer();
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced * channels_),
              out);
    return produced;
  }

 private:
  SincResampler resampler_;
  std::size_t channels_;
};

class SoxrConverter final : public Converter {
 public:
  // No recipe: libsoxr's default (high quality); SOXR_MQ and SOXR_LQ its medium and low ones.
  explicit SoxrConverter(const Conversion& c, std::optional<unsigned long> recipe = std::nullopt) {
    // libsoxr reports failure as a message, with null for success.
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality{};
    // `quality` is passed on only when a recipe was given; otherwise a null pointer below makes
    // libsoxr use its default.
    if (recipe) quality = soxr_quality_spec(*recipe, 0);
    soxr_ = soxr_create(c.input_rate, c.output_rate, static_cast<unsigned>(c.channels), &error, &io,
                        recipe ? &quality : nullptr, nullptr);
    if (error) throw std::runtime_error(error);
  }
  ~SoxrConverter() override { soxr_delete(soxr_); }
  std::size_t convert(const float* in, std::size_t frames, float* out,
                      std::size_t out_capacity_frames) override {
    std::size_t used = 0;
    std::size_t made = 0;
    // The stream stays open between calls: libsoxr holds back frames its filter still needs, so
    // `made` can be small or zero for the first chunks. No end-of-input call follows, so the last
    // held frames never come out.
    soxr_process(soxr_, in, frames, &used, out, out_capacity_frames, &made);
    return made;
  }

 private:
  soxr_t soxr_ = nullptr;
};

class SamplerateConverter final : public Converter {
 public:
  // libsamplerate wants output over input. The cast matters: in integers 48000 / 44100 would be 1
  // and 16000 / 48000 would be 0.
  SamplerateConverter(const Conversion& c, int type)
      : ratio_(static_cast<double>(c.output_rate) / c.input_rate), channels_(c.channels) {
    int error = 0;
    state_ = src_new(type, static_cast<int>(c.channels), &error);
    if (!state_) throw std::runtime_error(src_strerror(error));
  }
  ~SamplerateConverter() override { src_delete(state_); }
  std::size_t convert(const float* in, std::size_t frames, float* out,
                      std::size_t out_capacity_frames) override {
    std::size_t made = 0;
    // One call may use only part of the input or fill only part of the output, so the loop moves
    // both on by what the library reports until the chunk is used up or `out` is full.
    while (frames > 0 && made < out_capacity_frames) {
      // Zeroed, so `end_of_input` stays 0 and the filter state carries over to the next chunk.
      SRC_DATA data{};
      data.data_in = in;
      data.data_out = out + made * channels_;
      data.input_frames = static_cast<long>(frames);
      data.output_frames = static_cast<long>(out_capacity_frames - made);
      data.src_ratio = ratio_;
      // On an error the frames made so far are still returned.
      if (src_process(state_, &data) != 0) break;
      made += static_cast<std::size_t>(data.output_frames_gen);
      in += data.input_frames_used * static_cast<long>(channels_);
      frames -= static_cast<std::size_t>(data.input_frames_used);
      // A round that neither reads nor writes would repeat forever.
      if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    }
    return made;
  }

 private:
  SRC_STATE* state_ = nullptr;
  double ratio_;
  std::size_t channels_;
};

// The speech-to-text hand-off's own 48 kHz → 16 kHz step (every third sample, no filter).
class LinearConverter final : public Converter {
 public:
  explicit LinearConverter(const Conversion& c) : conversion_(c) {}
  std::size_t convert(const float* in, std::size_t frames, float* out,
                      std::size_t out_capacity_frames) override {
    // The span counts frames as samples, which holds for mono only; `mono_downsampling_only` in
    // the contender table keeps stereo away. This class carries nothing from one chunk to the
    // next.
    const auto result = murmurscope::platform::stt::pcm::resample_linear(
        std::span<const float>(in, frames), conversion_.input_rate, conversion_.output_rate);
    const std::size_t made = std::min(result.size(), out_capacity_frames);
    std::copy(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(made), out);
    return made;
  }

 private:
  Conversion conversion_;
};

// A converter to compare. `make` builds a fresh one for each run, so no filter state leaks between
// runs. With `quality` false only speed is measured.
struct Contender {
  const char* name;
  std::function<std::unique_ptr<Converter>(const Conversion&)> make;
  bool mono_downsampling_only = false;
  bool quality = true;
  // Our kernel forced to this instruction set; none: the best the processor has.
  std::optional<SincKernelLevel> kernel = std::nullopt;
};

// Order matters: `main` takes the first two entries, the best kernel and the forced AVX2 one, for
// the direct runs against libsoxr.
const Contender kContenders[] = {
    {"ours",
     [](const Conversion& c) {
       return std::make_unique<OurConverter>(c, SincResampler::Kernel::Fast);
     }},
    {"ours_avx2",
     [](const Conversion& c) {
       // The same converter as "ours"; what differs is the level below, which `use_kernel_of`
       // applies before the run.
       return std::make_unique<OurConverter>(c, SincResampler::Kernel::Fast);
     },
     false, false, SincKernelLevel::Avx2},
    {"ours_plain_kernel",
     [](const Conversion& c) {
       return std::make_unique<OurConverter>(c, SincResampler::Kernel::Plain);
     },
     false, false},
    {"soxr_default", [](const Conversion& c) { return std::make_unique<SoxrConverter>(c); }},
    {"soxr_medium",
     [](const Conversion& c) { return std::make_unique<SoxrConverter>(c, SOXR_MQ); }},
    {"soxr_low", [](const Conversion& c) { return std::make_unique<SoxrConverter>(c, SOXR_LQ); }},
    {"samplerate_sinc_fastest",
     [](const Conversion& c) {
       return std::make_unique<SamplerateConverter>(c, SRC_SINC_FASTEST);
     }},
    {"samplerate_sinc_medium",
     [](const Conversion& c) {
       return std::make_unique<SamplerateConverter>(c, SRC_SINC_MEDIUM_QUALITY);
     }},
    {"pcm_resample_linear",
     [](const Conversion& c) { return std::make_unique<LinearConverter>(c); }, true},
};

// Converts all of `input` in 10 ms chunks; returns the output.
std::vector<float> convert_all(Converter& converter, const Conversion& c,
                               const std::vector<float>& input) {
  const std::size_t chunk = c.input_rate / 100;
  const std::size_t frames = input.size() / c.channels;
  // Room for the expected output plus four input chunks of slack. Two seconds from 44100 to 48000:
  // 88200 * 48000 / 44100 = 96000 frames, plus 4 * 441 = 97764. Multiplying before dividing keeps
  // the ratio from being cut to a whole number.
  std::vector<float> out((frames * c.output_rate / c.input_rate + 4 * chunk) * c.channels, 0.0f);
  std::size_t made = 0;
  // Only whole chunks are converted; a shorter remainder at the end is left out.
  for (std::size_t at = 0; at + chunk <= frames; at += chunk) {
    // `made` counts frames, so each chunk lands right after the previous output and the capacity
    // passed shrinks by as much.
    made += converter.convert(input.data() + at * c.channels, chunk, out.data() + made * c.channels,
                              out.size() / c.channels - made);
  }
  out.resize(made * c.channels);
  return out;
}

// The kernel a contender asks for, or the best one; process-wide, so set before each run.
void use_kernel_of(const Contender& contender) {
  using murmurscope::platform::audio::audio_processor::sinc_kernel_levels_available;
  using murmurscope::platform::audio::audio_processor::use_sinc_kernel_level;
  // Set even when no level is forced, otherwise the level of an earlier forced run would stay in
  // effect.
  use_sinc_kernel_level(contender.kernel.value_or(sinc_kernel_levels_available().front()));
}

bool kernel_available(const Contender& contender) {
  using murmurscope::platform::audio::audio_processor::sinc_kernel_levels_available;
  if (!contender.kernel) return true;
  // A single local list, so that both iterators below come from the same container.
  auto levels = sinc_kernel_levels_available();
  return std::find(levels.begin(), levels.end(), *contender.kernel) != levels.end();
}

// Each iteration converts one second of audio. Converter and input are made before the timed loop,
// and the converter keeps streaming from one iteration to the next.
void throughput(benchmark::State& state, const Contender& contender, const Conversion& c) {
  use_kernel_of(contender);
  auto converter = contender.make(c);
  const auto input = murmurscope::bench::noise(c.input_rate * c.channels, 0.5, 1);  // 1 s
  const std::size_t chunk = c.input_rate / 100;
  // Holds one chunk's output with ample room, 4 * (480 + 2) = 1928 frames at 48 kHz, and is
  // overwritten by each chunk.
  std::vector<float> out(4 * (c.output_rate / 100 + 2) * c.channels);
  for (auto _ : state) {
    for (std::size_t at = 0; at + chunk <= c.input_rate; at += chunk) {
      benchmark::DoNotOptimize(converter->convert(input.data() + at * c.channels, chunk, out.data(),
                                                  out.size() / c.channels));
    }
    // Makes the compiler treat the samples in `out` as read, so their writes are not dropped.
    benchmark::ClobberMemory();
  }
  // The counter is multiplied by the iterations and divided by the time: 200 iterations in 0.5 s
  // give 400.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// CPU time of the calling thread alone: time spent waiting for a core is not counted, nor is work
// done on other threads.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Ours and libsoxr taking turns, one second of audio each, so that the load of a shared machine
// falls on both alike: `ours_over_soxr` is our speed divided by libsoxr's (its default recipe,
// or the one given).
void versus_soxr(benchmark::State& state, const Contender& contender, const Conversion& c,
                 std::optional<unsigned long> recipe) {
  use_kernel_of(contender);
  auto ours = contender.make(c);
  auto soxr = std::make_unique<SoxrConverter>(c, recipe);
  const auto input = murmurscope::bench::noise(c.input_rate * c.channels, 0.5, 1);
  const std::size_t chunk = c.input_rate / 100;
  std::vector<float> out(4 * (c.output_rate / 100 + 2) * c.channels);
  double ours_seconds = 0.0;
  double soxr_seconds = 0.0;
  // Both converters go through this same loop, input and output buffer, so only the conversion
  // itself differs.
  auto one_second = [&](Converter& converter) {
    const double start = thread_cpu_seconds();
    for (std::size_t at = 0; at + chunk <= c.input_rate; at += chunk) {
      benchmark::DoNotOptimize(converter.convert(input.data() + at * c.channels, chunk, out.data(),
                                                 out.size() / c.channels));
    }
    benchmark::ClobberMemory();
    return thread_cpu_seconds() - start;
  };
  // The turns alternate within every iteration, and the ratio is taken from the totals rather than
  // from single turns.
  for (auto _ : state) {
    ours_seconds += one_second(*ours);
    soxr_seconds += one_second(*soxr);
  }
  // Above 1 means ours is faster: 0.03 s for libsoxr against 0.02 s for ours gives 1.5.
  state.counters["ours_over_soxr"] = soxr_seconds / ours_seconds;
}

// Runs each test tone through a new converter and compares powers in the output. The work is not
// meant for timing; the results are the three counters.
void quality(benchmark::State& state, const Contender& contender, const Conversion& c) {
  using namespace murmurscope::bench;
  use_kernel_of(contender);
  const double in_rate = c.input_rate;
  const double out_rate = c.output_rate;
  const auto frames = static_cast<std::size_t>(2 * in_rate);
  double snr_db = 0.0;
  double snr_high_db = 0.0;
  double stopband_db = 0.0;
  for (auto _ : state) {
    // SNR of a 1 kHz sine and of one at 30 % of the lower rate, where interpolation is harder;
    // the settling start and the unflushed end are left out.
    auto snr_of = [&](double frequency) {
      auto converter = contender.make(c);
      const auto out = convert_all(*converter, c, sine(frequency, in_rate, frames, c.channels));
      const std::size_t out_frames = out.size() / c.channels;
      std::vector<float> lane;
      // Of 96000 output frames this keeps 12000 up to 90000. Only the first channel is looked at.
      for (std::size_t i = out_frames / 8; i < out_frames - out_frames / 16; ++i)
        lane.push_back(out[i * c.channels]);
      const auto fit = fit_tone(lane, frequency, out_rate);
      // The floor avoids dividing by zero when the fit leaves no residual.
      return decibels(fit.tone_power / std::max(fit.residual_power, 1e-30));
    };
    snr_db = snr_of(1000.0);
    // 4800 Hz when the lower rate is 16 kHz, 13230 Hz when it is 44.1 kHz.
    snr_high_db = snr_of(0.3 * std::min(in_rate, out_rate));
    // Stopband: going down, a tone above the new Nyquist should vanish; going up, a tone near
    // the old Nyquist should leave no images above it.
    {
      auto converter = contender.make(c);
      // From 48 to 16 kHz the tone is 10 kHz, above the new Nyquist of 8 kHz. From 16 to 48 kHz it
      // is 7.2 kHz, whose first image would appear at 8.8 kHz.
      const double tone = c.output_rate < c.input_rate ? 0.625 * out_rate : 0.45 * in_rate;
      const auto input = sine(tone, in_rate, frames, c.channels);
      const auto out = convert_all(*converter, c, input);
      const std::size_t out_frames = out.size() / c.channels;
      std::vector<float> lane;
      for (std::size_t i = out_frames / 8; i < out_frames - out_frames / 16; ++i)
        lane.push_back(out[i * c.channels]);
      if (c.output_rate < c.input_rate) {
        // Nothing of the tone should be left to fit, so the input's power is set against whatever
        // remains in the output.
        stopband_db = decibels(mean_power(input) / std::max(mean_power(lane), 1e-30));
      } else {
        // Here the tone itself should survive, so everything besides it, images included, counts
        // as residual.
        const auto fit = fit_tone(lane, tone, out_rate);
        stopband_db = decibels(fit.tone_power / std::max(fit.residual_power, 1e-30));
      }
    }
  }
  state.counters["snr_1k_db"] = snr_db;
  state.counters["snr_high_db"] = snr_high_db;
  state.counters["stopband_db"] = stopband_db;
}

}  // namespace

// Registers the benchmarks first, then lets the library read its flags and run those selected. The
// lambdas run after the loops are over, so they refer to entries of the static tables and hold
// `recipe` by value.
int main(int argc, char** argv) {
  // Against libsoxr's default ("VersusSoxr/…") and its medium recipe ("VersusSoxrMedium/…").
  const std::pair<const char*, std::optional<unsigned long>> peers[] = {
      {"VersusSoxr/", std::nullopt}, {"VersusSoxrMedium/", SOXR_MQ}};
  for (const auto& [prefix, recipe] : peers) {
    for (const auto& conversion : kConversions) {
      // Ours with the best kernel, then with AVX2 forced ("…/<conversion>/ours_avx2").
      for (const Contender* contender : {&kContenders[0], &kContenders[1]}) {
        // A processor without the forced instruction set gets no such benchmark, instead of a
        // failing one.
        if (!kernel_available(*contender)) continue;
        std::string name = std::string(prefix) + conversion.name;
        // The suffix keeps the forced run's name apart from the best kernel's.
        if (contender->kernel) name += std::string("/") + contender->name;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [contender, &conversion, recipe](benchmark::State& state) {
                                       versus_soxr(state, *contender, conversion, recipe);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
      }
    }
  }
  for (const auto& conversion : kConversions) {
    for (const auto& contender : kContenders) {
      const bool downsampling_mono =
          conversion.output_rate < conversion.input_rate && conversion.channels == 1;
      if (contender.mono_downsampling_only && !downsampling_mono) continue;
      if (!kernel_available(contender)) continue;
      benchmark::RegisterBenchmark(
          (std::string("Throughput/") + conversion.name + "/" + contender.name).c_str(),
          [&contender, &conversion](benchmark::State& state) {
            throughput(state, contender, conversion);
          })
          ->Unit(benchmark::kMillisecond);
      // Checked after the throughput registration, so kernel variants are still timed.
      if (!contender.quality) continue;
      benchmark::RegisterBenchmark(
          (std::string("Quality/") + conversion.name + "/" + contender.name).c_str(),
          [&contender, &conversion](benchmark::State& state) {
            quality(state, contender, conversion);
          })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  // `Initialize` has removed the flags it knows; anything left over is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
