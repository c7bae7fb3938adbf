// An hour of audio through the whole native path on the sim backend, as fast as it runs: the
// sim microphone (44.1 kHz mono) and the sim loopback (48 kHz stereo) feed their device rings,
// the capture workers' conversion stages bring both to 48 kHz, the echo processor cancels and
// suppresses, each output becomes one shared block, and the two speech-to-text streams turn the
// blocks into 16 kHz PCM and send it in websocket frames to the local realtime server (TLS).
// One thread drives the clock and the audio path (as the workers and the fan-out thread would);
// the streams' session loops run on the runtime. Figures: CPU seconds of the whole process per
// audio hour, peak RSS, heap allocations per 10 ms frame on the driving thread once running, and
// the delay from a sample's capture until the server has received its frame (sampled every 10 s
// of audio, when the driver waits for the server to catch up).
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include "net/http_client/http_client.h"
#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "platform/audio/audio_processor/audio_processor.h"
#include "platform/audio/echo_processor/echo_processor.h"
#include "platform/audio/manager/capture_source.h"
#include "platform/audio/support/allocation_counter.h"
#include "platform/stt/assembly_stream.h"
#include "runtime/runtime.h"
#include "support/http_server/test_http_server.h"
#include "support/realtime_server/realtime_server.h"

namespace {

using namespace std::chrono_literals;
namespace audio_processor = murmurscope::platform::audio::audio_processor;
namespace stt = murmurscope::platform::stt;
using murmurscope::test_support::RealtimeConnectionRecord;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// MURMURSCOPE_BENCH_MINUTES shortens the run (a check under the sanitizers); default an hour.
std::size_t audio_minutes() {
  if (const char* value = std::getenv("MURMURSCOPE_BENCH_MINUTES")) return std::stoul(value);
  return 60;
}

std::size_t received_bytes(const murmurscope::test_support::RealtimeServer& server) {
  std::size_t total = 0;
  for (const auto& record : server.records()) total += record.binary_bytes;
  return total;
}

void BM_RecordingPathOneHour(benchmark::State& state) {
  const std::size_t minutes = audio_minutes();
  const std::size_t ticks = minutes * 60 * 100;
  constexpr std::size_t kWarmUpTicks = 100;
  constexpr std::size_t kSyncEvery = 1000;  // 10 s of audio

  murmurscope::runtime::Runtime runtime{2, 1, "bench-runtime"};
  murmurscope::test_support::RealtimeServer realtime;
  murmurscope::test_support::TestHttpServer tokens;
  tokens.route("POST", "/api/v1/user/transcription_token",
               murmurscope::test_support::ScriptedResponse::json(200, R"({"token":"rt"})"));
  auto http = murmurscope::net::make_http_client({});
  if (!http) return state.SkipWithError("no HTTP client");

  double cpu_seconds = 0.0;
  std::size_t allocations = 0;
  std::size_t counted_ticks = 0;
  double latency_sum_ms = 0.0;
  double latency_max_ms = 0.0;
  std::size_t latency_samples = 0;
  for (auto _ : state) {
    auto sim = std::make_shared<murmurscope::os::audio::SimAudioSystem>(
        murmurscope::os::audio::SimClock::Mode::Manual);
    sim->add_input({"mic",
                    "Bench Mic",
                    {1, 44100, std::nullopt},
                    true,
                    murmurscope::os::audio::noise(3, 0.2F)});
    sim->set_default_input("mic");
    sim->add_render({"speakers", "Speakers", murmurscope::os::audio::noise(4, 0.3F)});
    sim->set_default_render("speakers");
    auto processes = std::make_shared<murmurscope::os::processes::SimProcessTable>();
    auto mic_source = murmurscope::platform::audio::manager::microphone_capture(*sim);
    auto system_source =
        murmurscope::platform::audio::manager::system_audio_capture(sim, processes);
    auto mic_in = mic_source->start(2'880'000, [](auto) {});
    auto system_in = system_source->start(2'880'000, [](auto) {});
    if (!mic_in || !system_in) return state.SkipWithError("a sim source did not start");
    auto mic_stage = audio_processor::AudioProcessor::build({"mic", 44100, 1, true, 48000, 1});
    auto system_stage =
        audio_processor::AudioProcessor::build({"system", 48000, 2, true, 48000, 2});
    if (!mic_stage || !system_stage) return state.SkipWithError("stage refused");
    auto mic_out = audio_processor::make_sample_ring(3'840'000);
    auto system_out = audio_processor::make_sample_ring(3'840'000);
    murmurscope::platform::audio::echo_processor::EchoProcessor echo;
    echo.attach_ring_consumers(std::move(system_out.consumer), std::move(mic_out.consumer));

    stt::SttEnvironment environment;
    environment.executor = runtime.executor();
    environment.realtime.api_base = tokens.url("/api/v1/");
    environment.realtime.realtime_host = realtime.host();
    environment.realtime.http = *http;
    environment.realtime.ca_pem = realtime.ca_pem();
    // The bench pushes an hour of audio as fast as it can; the pace that keeps a reconnect's
    // backlog digestible for a real service would make it wait for the wall clock instead.
    environment.timings.catch_up_bytes_per_second = 1'000'000'000;
    auto token = [] { return std::optional<std::string>("session"); };
    stt::AssemblyStream system_stream(token, stt::AudioSource::SystemAudio, true,
                                      stt::SttMode::Default, environment);
    stt::AssemblyStream mic_stream(token, stt::AudioSource::Microphone, false,
                                   stt::SttMode::Default, environment);
    for (auto* stream : {&system_stream, &mic_stream}) {
      stream->subscribe([](stt::TextOutput) {});
      (void)stream->start();
    }
    const std::size_t connections_before = realtime.connection_count();
    realtime.wait_until(
        [&](const std::vector<RealtimeConnectionRecord>& records) {
          return records.size() >= connections_before + 2;
        },
        10s);
    while (!system_stream.connected() || !mic_stream.connected()) std::this_thread::sleep_for(1ms);

    std::size_t pushed_bytes = received_bytes(realtime);
    murmurscope::platform::audio::echo_processor::EchoOutputs outputs;
    const double cpu_start = process_cpu_seconds();
    for (std::size_t tick = 0; tick < ticks; ++tick) {
      const auto captured_at = std::chrono::steady_clock::now();
      {
        murmurscope::test_support::AllocationScope scope;
        sim->sim_clock().advance(10ms);
        mic_stage->process(mic_out.producer, *mic_in);
        system_stage->process(system_out.producer, *system_in);
        echo.process_audio(outputs);
        if (!outputs.system.empty()) {
          auto block = std::make_shared<const std::vector<float>>(outputs.system);
          (void)system_stream.push_audio(*block);
          pushed_bytes += outputs.system.size() / 6 * 2;
        }
        if (!outputs.cleaned_microphone.empty()) {
          auto block = std::make_shared<const std::vector<float>>(outputs.cleaned_microphone);
          (void)mic_stream.push_audio(*block);
          pushed_bytes += outputs.cleaned_microphone.size() / 3 * 2;
        }
        if (tick >= kWarmUpTicks) {
          allocations += scope.allocations();
          ++counted_ticks;
        }
      }
      if (tick % kSyncEvery == kSyncEvery - 1) {
        // Waits until the server has what was pushed (the last partial frames go out with
        // the flush), so the streams' queues never overflow.
        const std::size_t target = pushed_bytes;
        realtime.wait_until(
            [&](const std::vector<RealtimeConnectionRecord>& records) {
              std::size_t total = 0;
              for (const auto& r : records) total += r.binary_bytes;
              return total + 1600 * 2 >= target;
            },
            5s);
        const double delay_ms = std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - captured_at)
                                    .count();
        latency_sum_ms += delay_ms;
        latency_max_ms = std::max(latency_max_ms, delay_ms);
        ++latency_samples;
      }
    }
    cpu_seconds += process_cpu_seconds() - cpu_start;
    (void)system_stream.close();
    (void)mic_stream.close();
    (void)system_stream.wait_finished(5s);
    (void)mic_stream.wait_finished(5s);
    (void)mic_source->stop();
    // The loopback thread waits on the sim clock: keep it moving until the stop has joined it.
    auto stopped = std::async(std::launch::async, [&] { return system_source->stop(); });
    while (stopped.wait_for(1ms) != std::future_status::ready) sim->sim_clock().advance(10ms);
  }
  const double audio_hours = static_cast<double>(minutes * state.iterations()) / 60.0;
  state.counters["cpu_s_per_audio_hour"] = cpu_seconds / audio_hours;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["allocs_per_frame"] =
      counted_ticks ? static_cast<double>(allocations) / static_cast<double>(counted_ticks) : 0.0;
  state.counters["latency_mean_ms"] =
      latency_samples ? latency_sum_ms / static_cast<double>(latency_samples) : 0.0;
  state.counters["latency_max_ms"] = latency_max_ms;
  state.counters["server_MiB"] = static_cast<double>(received_bytes(realtime)) / (1 << 20);
}
BENCHMARK(BM_RecordingPathOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
