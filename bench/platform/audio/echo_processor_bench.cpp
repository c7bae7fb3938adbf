// Cost of one 10 ms echo-processor step next to the canceller and the suppressor alone (what
// our step adds on top of the libraries), and the whole audio path for 60 s of 48 kHz audio.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include "platform/audio/audio_processor/audio_processor.h"
#include "platform/audio/bench_signals.h"
#include "platform/audio/echo_processor/echo_processor.h"
#include "platform/audio/echo_processor/webrtc_audio_processing.h"
#include "platform/audio/support/allocation_counter.h"
#include "platform/stt/pcm/pcm.h"

namespace {

namespace audio_processor = murmurscope::platform::audio::audio_processor;
namespace echo = murmurscope::platform::audio::echo_processor;
namespace pcm = murmurscope::platform::stt::pcm;

constexpr std::size_t kSteps = 1000;  // 10 s of signal, cycled

struct Signals {
  std::vector<float> system = murmurscope::bench::noise(kSteps * echo::kRenderFrameSamples, 0.3, 1);
  std::vector<float> microphone =
      murmurscope::bench::noise(kSteps * echo::kCaptureFrameSamples, 0.2, 2);
};

const Signals& signals() {
  static const Signals s;
  return s;
}

void BM_EchoProcessorStep(benchmark::State& state) {
  echo::EchoProcessor processor;
  auto system = audio_processor::make_sample_ring(16 * echo::kRenderFrameSamples);
  auto mic = audio_processor::make_sample_ring(16 * echo::kCaptureFrameSamples);
  processor.attach_ring_consumers(std::move(system.consumer), std::move(mic.consumer));
  std::size_t step = 0;
  for (auto _ : state) {
    const std::size_t at = step++ % kSteps;
    system.producer.push(std::span<const float>(
        signals().system.data() + at * echo::kRenderFrameSamples, echo::kRenderFrameSamples));
    mic.producer.push(std::span<const float>(
        signals().microphone.data() + at * echo::kCaptureFrameSamples, echo::kCaptureFrameSamples));
    benchmark::DoNotOptimize(processor.process_audio());
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EchoProcessorStep)->Unit(benchmark::kMicrosecond);

void BM_CancellerAlone(benchmark::State& state) {
  auto canceller = echo::WebrtcEchoCanceller::create(echo::EchoCancellerSettings{});
  if (!canceller) return state.SkipWithError(canceller.error().c_str());
  std::array<float, echo::kCaptureFrameSamples> out{};
  std::size_t step = 0;
  for (auto _ : state) {
    const std::size_t at = step++ % kSteps;
    (void)(*canceller)
        ->render(std::span<const float, echo::kRenderFrameSamples>(
            signals().system.data() + at * echo::kRenderFrameSamples, echo::kRenderFrameSamples));
    (void)(*canceller)
        ->process_capture(std::span<const float, echo::kCaptureFrameSamples>(
                              signals().microphone.data() + at * echo::kCaptureFrameSamples,
                              echo::kCaptureFrameSamples),
                          false, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CancellerAlone)->Unit(benchmark::kMicrosecond);

void BM_SuppressorAlone(benchmark::State& state) {
  auto suppressor = echo::WebrtcNoiseSuppressor::create();
  if (!suppressor) return state.SkipWithError(suppressor.error().c_str());
  std::array<float, echo::kCaptureFrameSamples> in{};
  std::array<float, echo::kCaptureFrameSamples> out{};
  std::size_t step = 0;
  for (auto _ : state) {
    const std::size_t at = step++ % kSteps;
    state.PauseTiming();
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = signals().microphone[at * echo::kCaptureFrameSamples + i] * echo::kSuppressorScale;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize((*suppressor)->process(out, in));
  }
}
BENCHMARK(BM_SuppressorAlone)->Unit(benchmark::kMicrosecond);

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall time of the parts of one run, on the monotonic clock (cheap to read, where the thread's
// CPU clock is a system call). A part's share of the CPU time is its share of the wall time.
class Stopwatch {
 public:
  explicit Stopwatch(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() {
    total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  double& total_;
  std::chrono::steady_clock::time_point start_;
};

// The library roles with the time spent inside them added up, so that what the echo processor
// adds around them shows.
class TimedCanceller final : public echo::EchoCanceller {
 public:
  TimedCanceller(std::unique_ptr<echo::EchoCanceller> inner, double& seconds)
      : inner_(std::move(inner)), seconds_(seconds) {}
  std::expected<void, std::string> render(
      std::span<const float, echo::kRenderFrameSamples> frame) override {
    Stopwatch watch(seconds_);
    return inner_->render(frame);
  }
  std::expected<void, std::string> process_capture(
      std::span<const float, echo::kCaptureFrameSamples> frame, bool level_changed,
      std::span<float, echo::kCaptureFrameSamples> out) override {
    Stopwatch watch(seconds_);
    return inner_->process_capture(frame, level_changed, out);
  }

 private:
  std::unique_ptr<echo::EchoCanceller> inner_;
  double& seconds_;
};

class TimedSuppressor final : public echo::NoiseSuppressor {
 public:
  TimedSuppressor(std::unique_ptr<echo::NoiseSuppressor> inner, double& seconds)
      : inner_(std::move(inner)), seconds_(seconds) {}
  float process(std::span<float, echo::kCaptureFrameSamples> out,
                std::span<const float, echo::kCaptureFrameSamples> in) override {
    Stopwatch watch(seconds_);
    return inner_->process(out, in);
  }

 private:
  std::unique_ptr<echo::NoiseSuppressor> inner_;
  double& seconds_;
};

echo::EchoBackends timed_webrtc_backends(double& library_seconds) {
  return echo::EchoBackends{
      [&library_seconds](const echo::EchoCancellerSettings& settings)
          -> std::expected<std::unique_ptr<echo::EchoCanceller>, std::string> {
        auto inner = echo::WebrtcEchoCanceller::create(settings);
        if (!inner) return std::unexpected(inner.error());
        return std::make_unique<TimedCanceller>(std::move(*inner), library_seconds);
      },
      [&library_seconds]() -> std::expected<std::unique_ptr<echo::NoiseSuppressor>, std::string> {
        auto inner = echo::WebrtcNoiseSuppressor::create();
        if (!inner) return std::unexpected(inner.error());
        return std::make_unique<TimedSuppressor>(std::move(*inner), library_seconds);
      },
  };
}

// A ring's memory is mapped on first touch; a recording pays that once, in its first pass
// through the rings, so the steady state is measured on rings that have been through once.
void touch_every_page(audio_processor::SampleRingEnds& ring) {
  const std::vector<float> zeros(1 << 16, 0.0f);
  std::vector<float> sink(1 << 16);
  while (ring.producer.push(zeros) == zeros.size()) {
  }
  while (ring.consumer.pop(sink) > 0) {
  }
}

// Capture rings → conversion stages (a 44.1 kHz stereo microphone, 48 kHz stereo system audio)
// → output rings → echo processor → speech-to-text PCM, every 10 ms of 60 s of audio. Besides
// the whole path's share of one core it shows each part's share, what the echo processor adds
// to its two library calls, and the heap allocations per 10 ms frame once running (the first
// second, while buffers grow, is left out), on rings that have been through once.
void BM_WholePath60s(benchmark::State& state) {
  constexpr std::size_t kSeconds = 60;
  constexpr std::size_t kTicks = kSeconds * 100;
  constexpr std::size_t kWarmUpTicks = 100;
  const auto mic_device = murmurscope::bench::noise(44100 * 2, 0.2, 3);     // 1 s, cycled
  const auto system_device = murmurscope::bench::noise(48000 * 2, 0.3, 4);  // 1 s, cycled
  std::size_t pcm_bytes = 0;
  double cpu_seconds = 0.0;
  double mic_stage_seconds = 0.0;
  double system_stage_seconds = 0.0;
  double echo_seconds = 0.0;
  double library_seconds = 0.0;
  double pcm_seconds = 0.0;
  double wall_seconds = 0.0;
  std::size_t path_allocations = 0;
  std::size_t pcm_allocations = 0;
  std::size_t counted_ticks = 0;
  for (auto _ : state) {
    auto mic_in = audio_processor::make_sample_ring(2880000);
    auto system_in = audio_processor::make_sample_ring(2880000);
    auto mic_out = audio_processor::make_sample_ring(3840000);
    auto system_out = audio_processor::make_sample_ring(3840000);
    for (auto* ring : {&mic_in, &system_in, &mic_out, &system_out}) touch_every_page(*ring);
    auto mic_stage = audio_processor::AudioProcessor::build({"mic", 44100, 2, true, 48000, 1});
    auto system_stage =
        audio_processor::AudioProcessor::build({"system", 48000, 2, true, 48000, 2});
    if (!mic_stage || !system_stage) return state.SkipWithError("stage refused");
    echo::EchoProcessor processor(timed_webrtc_backends(library_seconds));
    processor.attach_ring_consumers(std::move(system_out.consumer), std::move(mic_out.consumer));
    echo::EchoOutputs outputs;
    const double cpu_start = thread_cpu_seconds();
    Stopwatch run_watch(wall_seconds);
    for (std::size_t tick = 0; tick < kTicks; ++tick) {
      const std::size_t at = tick % 100;
      const bool counted = tick >= kWarmUpTicks;
      {
        murmurscope::test_support::AllocationScope allocations;
        mic_in.producer.push(std::span<const float>(mic_device.data() + at * 882, 882));
        system_in.producer.push(std::span<const float>(system_device.data() + at * 960, 960));
        {
          Stopwatch watch(mic_stage_seconds);
          mic_stage->process(mic_out.producer, mic_in.consumer);
        }
        {
          Stopwatch watch(system_stage_seconds);
          system_stage->process(system_out.producer, system_in.consumer);
        }
        {
          Stopwatch watch(echo_seconds);
          processor.process_audio(outputs);
        }
        if (counted) path_allocations += allocations.allocations();
      }
      murmurscope::test_support::AllocationScope allocations;
      Stopwatch watch(pcm_seconds);
      if (!outputs.system.empty()) {
        pcm_bytes += pcm::to_speech_pcm(outputs.system, true, 48000, 16000).size();
      }
      if (!outputs.cleaned_microphone.empty()) {
        pcm_bytes += pcm::to_speech_pcm(outputs.cleaned_microphone, false, 48000, 16000).size();
      }
      if (counted) {
        pcm_allocations += allocations.allocations();
        ++counted_ticks;
      }
    }
    cpu_seconds += thread_cpu_seconds() - cpu_start;
  }
  benchmark::DoNotOptimize(pcm_bytes);
  const double audio_seconds = static_cast<double>(kSeconds * state.iterations());
  auto core_percent = [&](double part_wall_seconds) {
    return 100.0 * cpu_seconds * (part_wall_seconds / wall_seconds) / audio_seconds;
  };
  state.counters["audio_s_per_cpu_s"] = audio_seconds / cpu_seconds;
  state.counters["core_pct"] = 100.0 * cpu_seconds / audio_seconds;
  state.counters["mic_stage_core_pct"] = core_percent(mic_stage_seconds);
  state.counters["system_stage_core_pct"] = core_percent(system_stage_seconds);
  state.counters["echo_step_core_pct"] = core_percent(echo_seconds);
  state.counters["echo_libraries_core_pct"] = core_percent(library_seconds);
  state.counters["echo_own_pct_of_step"] = 100.0 * (echo_seconds - library_seconds) / echo_seconds;
  state.counters["pcm_core_pct"] = core_percent(pcm_seconds);
  state.counters["allocs_per_frame"] =
      static_cast<double>(path_allocations) / static_cast<double>(counted_ticks);
  state.counters["pcm_allocs_per_frame"] =
      static_cast<double>(pcm_allocations) / static_cast<double>(counted_ticks);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_WholePath60s)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
