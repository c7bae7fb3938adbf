// Cost of one 10 ms echo-processor step next to the canceller and the suppressor alone (what
// our step adds on top of the libraries), and the whole audio path for 60 s of 48 kHz audio.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "platform/audio/audio_processor/audio_processor.h"
#include "platform/audio/bench_signals.h"
#include "platform/audio/echo_processor/echo_processor.h"
#include "platform/audio/echo_processor/webrtc_audio_processing.h"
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

// Capture rings → conversion stages (a 44.1 kHz stereo microphone, 48 kHz stereo system audio)
// → output rings → echo processor → speech-to-text PCM, every 10 ms of 60 s of audio.
void BM_WholePath60s(benchmark::State& state) {
  constexpr std::size_t kSeconds = 60;
  const auto mic_device = murmurscope::bench::noise(44100 * 2, 0.2, 3);     // 1 s, cycled
  const auto system_device = murmurscope::bench::noise(48000 * 2, 0.3, 4);  // 1 s, cycled
  std::size_t pcm_bytes = 0;
  for (auto _ : state) {
    auto mic_in = audio_processor::make_sample_ring(2880000);
    auto system_in = audio_processor::make_sample_ring(2880000);
    auto mic_out = audio_processor::make_sample_ring(3840000);
    auto system_out = audio_processor::make_sample_ring(3840000);
    auto mic_stage = audio_processor::AudioProcessor::build({"mic", 44100, 2, true, 48000, 1});
    auto system_stage =
        audio_processor::AudioProcessor::build({"system", 48000, 2, true, 48000, 2});
    if (!mic_stage || !system_stage) return state.SkipWithError("stage refused");
    echo::EchoProcessor processor;
    processor.attach_ring_consumers(std::move(system_out.consumer), std::move(mic_out.consumer));
    for (std::size_t tick = 0; tick < kSeconds * 100; ++tick) {
      const std::size_t at = tick % 100;
      mic_in.producer.push(std::span<const float>(mic_device.data() + at * 882, 882));
      system_in.producer.push(std::span<const float>(system_device.data() + at * 960, 960));
      mic_stage->process(mic_out.producer, mic_in.consumer);
      system_stage->process(system_out.producer, system_in.consumer);
      const auto outputs = processor.process_audio();
      if (!outputs.system.empty()) {
        pcm_bytes += pcm::to_pcm16_bytes(
                         pcm::resample_linear(pcm::downmix_stereo(outputs.system), 48000, 16000))
                         .size();
      }
      if (!outputs.cleaned_microphone.empty()) {
        pcm_bytes +=
            pcm::to_pcm16_bytes(pcm::resample_linear(outputs.cleaned_microphone, 48000, 16000))
                .size();
      }
    }
  }
  benchmark::DoNotOptimize(pcm_bytes);
  state.counters["realtime_factor"] = benchmark::Counter(
      static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_WholePath60s)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
