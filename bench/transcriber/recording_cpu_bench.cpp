// The real recording threads on a private PulseAudio daemon, beside two bare 10 ms pacat readers
// of the same sources, in one run: the share of a core each takes while speech plays on both
// sources, context switches per second per thread, then the delay from a click reaching a bare
// reader to the click arriving at the realtime stand-in, and the meeting detector's poll on the
// same server while nothing changes. The stand-ins (realtime service, token service) run in a
// child process so that this process holds only the program's threads.
//
//   bench_transcriber_recording_cpu [--seconds=60] [--clicks=40] [--idle-seconds=20]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "figures/process_figures.h"
#include "net/http_client/http_client.h"
#include "os/audio/pulse/pulse_audio_system.h"
#include "os/audio/sim/sim_signal.h"
#include "os/processes/linux/proc_process_table.h"
#include "os/processes/window_list.h"
#include "os/ui_automation/linux/null_ui_automation.h"
#include "platform/meeting_detection/meeting_detector.h"
#include "runtime/runtime.h"
#include "support/http_server/test_http_server.h"
#include "support/pulse/private_pulse_server.h"
#include "support/realtime_server/realtime_server.h"
#include "transcriber/transcriber.h"

extern char** environ;

namespace murmurscope::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bench's own threads (the main thread, the pipe readers): not the program's.
std::mutex bench_threads_mutex;
std::set<long> bench_threads;
void mark_bench_thread() {
  std::lock_guard lock(bench_threads_mutex);
  bench_threads.insert(static_cast<long>(gettid()));
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// ---- the stand-ins, in a child process ---------------------------------------------------------

// Finds clicks (the first sample above the quiet level after at least 300 ms of quiet) in a
// stream of 16-bit samples. The onset, not the first loud sample: the microphone's noise
// suppressor fades a burst in, and its first few milliseconds would hide the start.
class ClickFinder {
 public:
  explicit ClickFinder(std::uint32_t rate) : quiet_needed_(rate * 3 / 10) {}
  // Where in `samples` a click starts, if one does.
  std::optional<std::size_t> feed(const std::int16_t* samples, std::size_t count) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < count; ++i) {
      const int level = std::abs(static_cast<int>(samples[i]));
      if (level < kQuiet) {
        ++quiet_;
        continue;
      }
      if (quiet_ >= quiet_needed_ && !found) found = i;
      quiet_ = 0;
    }
    return found;
  }

 private:
  static constexpr int kQuiet = 300;
  std::size_t quiet_needed_;
  std::size_t quiet_ = 0;
};

struct StandIns {
  pid_t pid = -1;
  int control = -1;  // closing it ends the child
  int events = -1;   // "click <connection> <ns> <samples of its frame from the click on>" lines
  std::string realtime_host;
  std::string api_base;
  std::string ca_pem;
};

bool read_exactly(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_string(int fd, const std::string& text) {
  std::uint32_t size = static_cast<std::uint32_t>(text.size());
  (void)!write(fd, &size, sizeof size);
  (void)!write(fd, text.data(), text.size());
}

std::optional<std::string> read_string(int fd) {
  std::uint32_t size = 0;
  if (!read_exactly(fd, &size, sizeof size)) return std::nullopt;
  std::string text(size, '\0');
  if (!read_exactly(fd, text.data(), size)) return std::nullopt;
  return text;
}

[[noreturn]] void stand_in_child(int control, int setup, int events) {
  std::mutex mutex;
  std::map<std::size_t, ClickFinder> finders;
  test_support::RealtimeServer::Options options;
  options.on_binary = [&](std::size_t connection, const std::string& payload) {
    const std::int64_t now = monotonic_ns();
    std::lock_guard lock(mutex);
    auto& finder = finders.try_emplace(connection, 16000).first->second;
    const std::size_t samples = payload.size() / 2;
    if (auto at = finder.feed(reinterpret_cast<const std::int16_t*>(payload.data()), samples)) {
      // The frame could not leave before its last sample was heard: the rest of it after the
      // click is the frame's own fill, not the program's delay.
      auto line = fmt::format("click {} {} {}\n", connection, now, samples - *at);
      (void)!write(events, line.data(), line.size());
    }
  };
  test_support::RealtimeServer realtime(options);
  test_support::TestHttpServer tokens;
  std::atomic<int> count{0};
  tokens.route("POST", "/api/v1/user/transcription_token", [&](const auto&) {
    return test_support::ScriptedResponse::json(200,
                                                fmt::format(R"({{"token":"rt-{}"}})", ++count));
  });
  write_string(setup, realtime.host());
  write_string(setup, tokens.url("/api/v1/"));
  write_string(setup, realtime.ca_pem());
  close(setup);
  char byte;
  while (read(control, &byte, 1) > 0) {
  }
  _exit(0);
}

std::optional<StandIns> start_stand_ins() {
  int control[2], setup[2], events[2];
  if (pipe(control) || pipe(setup) || pipe2(events, O_CLOEXEC)) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(control[1]);
    close(setup[0]);
    close(events[0]);
    stand_in_child(control[0], setup[1], events[1]);
  }
  close(control[0]);
  close(setup[1]);
  close(events[1]);
  StandIns stand_ins{pid, control[1], events[0], {}, {}, {}};
  auto host = read_string(setup[0]);
  auto base = read_string(setup[0]);
  auto pem = read_string(setup[0]);
  close(setup[0]);
  if (!host || !base || !pem) return std::nullopt;
  stand_ins.realtime_host = *host;
  stand_ins.api_base = *base;
  stand_ins.ca_pem = *pem;
  return stand_ins;
}

// ---- audio files -------------------------------------------------------------------------------

// Silence with a 30 ms 1 kHz burst at `first` and then every `every` (the microphone's noise
// suppressor takes a shorter one for a transient).
std::vector<float> clicks(double seconds, double first, double every) {
  const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> out(frames * 2, 0.0F);
  for (double at = first; at + 0.04 < seconds; at += every) {
    const auto start = static_cast<std::size_t>(at * 48000);
    for (std::size_t i = 0; i < 1440; ++i) {
      const float value = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
      out[2 * (start + i)] = out[2 * (start + i) + 1] = value;
    }
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const double rank = p * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(rank));
  const auto high = std::min(values.size() - 1, low + 1);
  return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

int option(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
      return std::atoi(arg.substr(name.size() + 1).data());
  }
  return fallback;
}

// ---- the run -----------------------------------------------------------------------------------

int run(int argc, char** argv) {
  const int seconds = option(argc, argv, "--seconds", 60);
  const int click_count = option(argc, argv, "--clicks", 40);
  const int idle_seconds = option(argc, argv, "--idle-seconds", 20);

  auto stand_ins = start_stand_ins();  // before any thread of this process
  mark_bench_thread();
  if (!stand_ins) {
    std::fprintf(stderr, "cannot start the stand-ins\n");
    return 1;
  }
  auto server = test_support::PrivatePulseServer::start();
  if (!server) {
    std::fprintf(stderr, "cannot start PulseAudio: %s\n", server.error().c_str());
    return 1;
  }
  const auto folder = (*server)->folder();
  auto audio = std::make_shared<os::audio::pulse::PulseAudioSystem>((*server)->server());

  // The meeting detector thread on a quiet server, as the program runs it: asleep until the
  // server tells of a change or its quiet poll is due.
  {
    platform::meeting_detection::DetectionServices services{
        audio, std::make_shared<os::processes::ProcProcessTable>(),
        std::make_shared<os::processes::NoWindows>(),
        std::make_shared<os::ui_automation::NullUiAutomation>(),
        std::make_shared<platform::tabs::MeetingUrlMatcher>(platform::tabs::MeetingHosts{})};
    platform::meeting_detection::MeetingDetector detector;
    auto thread = platform::meeting_detection::spawn_meeting_detector(
        detector.stop_receiver(), services, shell::AppHandle(), "murmurscope");
    if (!thread) {
      std::fprintf(stderr, "no meeting detector: %s\n", thread.error().c_str());
      return 1;
    }
    detector.set_thread(std::move(*thread));
    std::this_thread::sleep_for(1s);  // its first poll and the server's answers to it
    const auto before = threads_of(getpid());
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    auto spent = difference(before, threads_of(getpid()));
    {
      std::lock_guard lock(bench_threads_mutex);
      std::erase_if(spent, [&](const auto& entry) { return bench_threads.contains(entry.first); });
    }
    std::printf("== meeting detection, idle (%d s, no capture on the server)\n", idle_seconds);
    std::printf("detector_idle_core_pct %.4f\n", 100.0 * total_cpu(spent) / idle_seconds);
  }

  for (int voice = 0; voice < 2; ++voice) {
    if (!os::audio::write_wav_file(folder / fmt::format("play{}.wav", voice),
                                   speech(folder, seconds + 30.0, voice), 2, 48000)) {
      std::fprintf(stderr, "cannot write the speech\n");
      return 1;
    }
  }
  auto into_mic = (*server)->play("micfeed", folder / "play0.wav");
  auto into_speakers = (*server)->play("speakers", folder / "play1.wav");
  if (!into_mic || !into_speakers || !(*server)->wait_until_playing("speakers")) {
    std::fprintf(stderr, "cannot play the speech\n");
    return 1;
  }

  runtime::Runtime runtime{2, 1, "murmurscope-runtime"};
  transcriber::RecordingEnvironment environment;
  environment.audio = audio;
  environment.processes = std::make_shared<os::processes::ProcProcessTable>();
  environment.app_version = "bench";
  auto http = net::make_http_client({});
  if (!http) return 1;
  environment.stt = [&] {
    platform::stt::SttEnvironment stt;
    stt.executor = runtime.executor();
    stt.realtime.api_base = stand_ins->api_base;
    stt.realtime.realtime_host = stand_ins->realtime_host;
    stt.realtime.http = *http;
    stt.realtime.ca_pem = stand_ins->ca_pem;
    return stt;
  };
  std::atomic<int> levels{0};
  transcriber::EventSink emit = [&](std::string_view,
                                    nlohmann::json) -> std::expected<void, std::string> {
    ++levels;
    return {};
  };
  transcriber::Transcriber recording;
  if (auto started = transcriber::start_transcriber(recording, environment, emit, "token", {},
                                                    "bench", std::nullopt);
      !started) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }

  // Bare readers of the same two sources in the format the program captures them in.
  const std::vector<std::string> device_format{"--format=float32le", "--rate=48000",
                                               "--channels=2"};
  auto bare_mic = spawn_pacat((*server)->server(), folder, "mic", device_format);
  auto bare_system = spawn_pacat((*server)->server(), folder, "speakers.monitor", device_format);
  if (!bare_mic || !bare_system) return 1;
  std::atomic<bool> draining{true};
  auto drain = [&](int fd) {
    mark_bench_thread();
    std::vector<char> buffer(1 << 16);
    while (draining && read(fd, buffer.data(), buffer.size()) > 0) {
    }
  };
  std::thread drain_mic(drain, bare_mic->output), drain_system(drain, bare_system->output);

  std::this_thread::sleep_for(3s);  // connected and settled
  const int levels_before = levels.load();
  const auto ours_before = threads_of(getpid());
  const auto mic_before = threads_of(bare_mic->pid);
  const auto system_before = threads_of(bare_system->pid);
  const auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  auto ours = difference(ours_before, threads_of(getpid()));
  const auto mic = difference(mic_before, threads_of(bare_mic->pid));
  const auto system = difference(system_before, threads_of(bare_system->pid));
  // The bench's own threads are not the program's: the main thread sleeps, the drains read pacat.
  {
    std::lock_guard lock(bench_threads_mutex);
    std::erase_if(ours, [&](const auto& entry) { return bench_threads.contains(entry.first); });
  }

  const double ours_pct = 100.0 * total_cpu(ours) / wall;
  const double bare_pct = 100.0 * (total_cpu(mic) + total_cpu(system)) / wall;
  std::printf("== recording, %.0f s of speech on both sources\n", wall);
  std::printf("recording_core_pct %.2f\n", ours_pct);
  std::printf("bare_readers_core_pct %.2f\n", bare_pct);
  std::printf("recording_over_bare %.2f\n", ours_pct / bare_pct);
  std::printf("level_events_per_s %.1f\n", (levels.load() - levels_before) / wall);
  double switches = 0;
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& [tid, t] : ours) {
    const double per_second = static_cast<double>(t.voluntary + t.involuntary) / wall;
    switches += per_second;
    rows.emplace_back(
        per_second,
        fmt::format("thread {:<34} {:6.2f} % {:8.1f} /s ({:.1f} voluntary)", t.name,
                    100.0 * t.cpu_s / wall, per_second, static_cast<double>(t.voluntary) / wall));
  }
  std::sort(rows.rbegin(), rows.rend());
  for (const auto& row : rows) std::printf("%s\n", row.second.c_str());
  std::printf("recording_switches_per_s %.0f\n", switches);
  double bare_switches = 0;
  for (const auto* table : {&mic, &system})
    for (const auto& [tid, t] : *table)
      bare_switches += static_cast<double>(t.voluntary + t.involuntary) / wall;
  std::printf("bare_readers_switches_per_s %.0f\n", bare_switches);

  // Clicks: the speech stops, a click every 1.013 s plays on each source (the microphone's half
  // a second after the system's), timed by a bare reader of each source and by the stand-in.
  draining = false;
  *into_mic = test_support::ChildProcess();  // the old handle's player is killed
  *into_speakers = test_support::ChildProcess();
  end_reader(*bare_mic);
  end_reader(*bare_system);
  drain_mic.join();
  drain_system.join();
  std::vector<std::int64_t> bare_clicks;
  std::mutex clicks_mutex;
  const std::vector<std::string> click_format{"--format=s16le", "--rate=48000", "--channels=1"};
  auto timed_mic = spawn_pacat((*server)->server(), folder, "mic", click_format);
  auto timed_system = spawn_pacat((*server)->server(), folder, "speakers.monitor", click_format);
  if (!timed_mic || !timed_system) return 1;
  auto time_clicks = [&](int fd) {
    mark_bench_thread();
    ClickFinder finder(48000);
    std::vector<std::int16_t> buffer(4096);
    for (;;) {
      ssize_t got = read(fd, buffer.data(), buffer.size() * 2);
      if (got <= 0) return;
      const std::int64_t now = monotonic_ns();
      if (finder.feed(buffer.data(), static_cast<std::size_t>(got) / 2)) {
        std::lock_guard lock(clicks_mutex);
        bare_clicks.push_back(now);
      }
    }
  };
  std::thread timing_mic(time_clicks, timed_mic->output),
      timing_system(time_clicks, timed_system->output);
  struct FrameClick {
    std::int64_t at = 0;
    double fill_ms = 0;  // the frame's audio from the click to its end
  };
  std::vector<FrameClick> frame_clicks;
  std::thread stand_in_clicks([&] {
    mark_bench_thread();
    std::string pending;
    char buffer[256];
    for (;;) {
      ssize_t got = read(stand_ins->events, buffer, sizeof buffer);
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::istringstream line(pending.substr(0, end));
        pending.erase(0, end + 1);
        std::string word;
        std::size_t connection = 0;
        std::int64_t at = 0;
        std::size_t after = 0;
        if (line >> word >> connection >> at >> after) {
          std::lock_guard lock(clicks_mutex);
          frame_clicks.push_back({at, static_cast<double>(after) / 16.0});
        }
      }
    }
  });
  const double click_seconds = 1.5 + click_count * 1.013;
  if (!os::audio::write_wav_file(folder / "clicks_system.wav", clicks(click_seconds, 1.0, 1.013), 2,
                                 48000) ||
      !os::audio::write_wav_file(folder / "clicks_mic.wav", clicks(click_seconds, 1.5, 1.013), 2,
                                 48000))
    return 1;
  std::this_thread::sleep_for(500ms);  // the readers run
  auto click_mic = (*server)->play("micfeed", folder / "clicks_mic.wav");
  auto click_system = (*server)->play("speakers", folder / "clicks_system.wav");
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(click_seconds * 1000)) +
                              1500ms);

  (void)transcriber::stop_recording(recording);
  end_reader(*timed_mic);
  end_reader(*timed_system);
  timing_mic.join();
  timing_system.join();
  close(stand_ins->control);
  waitpid(stand_ins->pid, nullptr, 0);
  stand_in_clicks.join();

  std::sort(bare_clicks.begin(), bare_clicks.end());
  std::vector<double> delays, beyond_fill;
  for (const auto& click : frame_clicks) {
    auto after = std::upper_bound(bare_clicks.begin(), bare_clicks.end(), click.at);
    if (after == bare_clicks.begin()) continue;
    const double ms = static_cast<double>(click.at - *std::prev(after)) / 1e6;
    if (ms >= 400) continue;
    delays.push_back(ms);
    beyond_fill.push_back(ms - click.fill_ms);
  }
  std::printf("== capture to websocket frame, beyond a bare 10 ms reader (%zu of %zu clicks)\n",
              delays.size(), bare_clicks.size());
  auto largest = [](const std::vector<double>& values) {
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
  };
  std::printf("click_median_ms %.1f\nclick_p90_ms %.1f\nclick_max_ms %.1f\n",
              percentile(delays, 0.5), percentile(delays, 0.9), largest(delays));
  std::printf(
      "click_beyond_fill_median_ms %.1f\nclick_beyond_fill_p90_ms %.1f\n"
      "click_beyond_fill_max_ms %.1f\n",
      percentile(beyond_fill, 0.5), percentile(beyond_fill, 0.9), largest(beyond_fill));
  return 0;
}

}  // namespace
}  // namespace murmurscope::bench

int main(int argc, char** argv) { return murmurscope::bench::run(argc, argv); }
