// The whole program while it records, as a user has it: started as the end-to-end tests start it
// (a private display, audio server and session bus with a tray host, stand-ins for the service
// and the speech-to-text service), signed in and onboarded, recording from the search window's
// "New capture" with the widget shown and its level meter moving, speech on both sources. Every
// process of the program's tree is measured per thread (run time and context switches) for
// --seconds, beside two bare 10 ms pacat readers of the same sources; the threads of the
// program's own process that record (capture, echo fan-out, level emitters, speech-to-text and
// the runtime they run on, the PulseAudio mainloop) are told apart from the rest: the windows,
// the pages and WebKit's processes. With --level-events-per-s (from the native recording bench)
// the rest is also given per level event.
//
//   bench_app_recording [--seconds=60] [--level-events-per-s=40]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/support/e2e_test.h"
#include "e2e/support/isolation.h"
#include "figures/process_figures.h"
#include "os/audio/sim/sim_signal.h"

namespace murmurscope::bench {
namespace {

using namespace std::chrono_literals;

int g_seconds = 60;
double g_level_events_per_s = 0;

// The threads the recording runs on (names as the kernel keeps them, 15 bytes).
bool records(const std::string& thread) {
  static const char* const kPrefixes[] = {
      "pulse-mainloop",   // the PulseAudio connection
      "murmurscope-mic",  // the microphone's capture worker and level emitter
      "murmurscope-sys",  // the system audio's capture worker and level emitter
      "wasapi-loopback",  // the system audio's reader
      "murmurscope-ech",  // the echo fan-out
      "stt-backend-",     // the speech-to-text workers
      "murmurscope-run",  // the runtime, which carries the speech-to-text sessions
      "system-monitor",
  };
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](const char* prefix) { return thread.starts_with(prefix); });
}

struct Sample {
  std::vector<std::pair<pid_t, ThreadTable>> processes;
};

Sample sample(const std::vector<pid_t>& pids) {
  Sample out;
  for (pid_t pid : pids) out.processes.emplace_back(pid, threads_of(pid));
  return out;
}

class AppRecording : public e2e::E2eTest {};

TEST_F(AppRecording, WholeProgramBesideTwoBareReaders) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 60s));

  const auto folder = pulse_->folder();
  for (int voice = 0; voice < 2; ++voice) {
    ASSERT_TRUE(os::audio::write_wav_file(folder / fmt::format("play{}.wav", voice),
                                          speech(folder, g_seconds + 30.0, voice), 2, 48000));
  }
  auto into_mic = pulse_->play("micfeed", folder / "play0.wav");
  auto into_speakers = pulse_->play("speakers", folder / "play1.wav");
  ASSERT_TRUE(into_mic && into_speakers);
  ASSERT_TRUE(realtime_->wait_until(
      [](const std::vector<test_support::RealtimeConnectionRecord>& records) {
        std::size_t streaming = 0;
        for (const auto& r : records) streaming += r.upgraded && r.binary_bytes > 0;
        return streaming >= 2;
      },
      60s))
      << "the two sources never streamed";
  // The meter moves: a bar shows a level.
  ASSERT_TRUE(element("main", ".equalizer > .equalizer-bars > span:not([data-level=\"0\"])",
                      std::nullopt, 30s));

  const std::vector<std::string> format{"--format=float32le", "--rate=48000", "--channels=2"};
  auto bare_mic = spawn_pacat(pulse_->server(), folder, "mic", format);
  auto bare_system = spawn_pacat(pulse_->server(), folder, "speakers.monitor", format);
  ASSERT_TRUE(bare_mic && bare_system);
  std::atomic<bool> draining{true};
  auto drain = [&](int fd) {
    std::vector<char> buffer(1 << 16);
    while (draining && read(fd, buffer.data(), buffer.size()) > 0) {
    }
  };
  std::thread drain_mic(drain, bare_mic->output), drain_system(drain, bare_system->output);

  std::this_thread::sleep_for(3s);  // connected and settled
  const auto tree = process_tree(program_->pid());
  const auto before = sample(tree);
  const auto mic_before = threads_of(bare_mic->pid);
  const auto system_before = threads_of(bare_system->pid);
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto after = sample(tree);
  const auto mic = difference(mic_before, threads_of(bare_mic->pid));
  const auto system = difference(system_before, threads_of(bare_system->pid));
  const bool still_shown =
      element("main", "[data-testid=\"recording-widget\"]", std::nullopt, 5s).has_value();
  draining = false;
  end_reader(*bare_mic);
  end_reader(*bare_system);
  drain_mic.join();
  drain_system.join();
  EXPECT_TRUE(still_shown) << "the widget was not shown to the end";

  auto pct = [&](double seconds) { return 100.0 * seconds / wall; };
  double tree_s = 0, recording_s = 0, tree_switches = 0, recording_switches = 0;
  std::printf("== the whole program while recording, %.0f s of speech on both sources\n", wall);
  std::vector<std::pair<double, std::string>> threads;
  for (std::size_t i = 0; i < after.processes.size(); ++i) {
    const auto& [pid, table] = after.processes[i];
    const auto spent = difference(before.processes[i].second, table);
    const double process_s = total_cpu(spent);
    tree_s += process_s;
    tree_switches += switches_per_second(spent, wall);
    std::printf("process %-20s %6.2f %% %8.1f switches/s\n", process_name(pid).c_str(),
                pct(process_s), switches_per_second(spent, wall));
    for (const auto& [tid, t] : spent) {
      const bool own = i == 0 && records(t.name);
      const double switches = static_cast<double>(t.voluntary + t.involuntary) / wall;
      if (own) {
        recording_s += t.cpu_s;
        recording_switches += switches;
      }
      threads.emplace_back(
          t.cpu_s, fmt::format("  {:<16} {:<16} {:6.2f} % {:8.1f} /s{}", process_name(pid), t.name,
                               pct(t.cpu_s), switches, own ? "  (records)" : ""));
    }
  }
  std::sort(threads.rbegin(), threads.rend());
  for (std::size_t i = 0; i < threads.size() && i < 25; ++i)
    std::printf("%s\n", threads[i].second.c_str());
  const double bare_s = total_cpu(mic) + total_cpu(system);
  const double rest_pct = pct(tree_s - recording_s);
  std::printf("app_tree_core_pct %.2f\n", pct(tree_s));
  std::printf("app_recording_threads_core_pct %.2f\n", pct(recording_s));
  std::printf("app_rest_core_pct %.2f\n", rest_pct);
  std::printf("app_bare_readers_core_pct %.2f\n", pct(bare_s));
  std::printf("app_tree_switches_per_s %.0f\n", tree_switches);
  std::printf("app_recording_threads_switches_per_s %.0f\n", recording_switches);
  std::printf("app_bare_readers_switches_per_s %.0f\n",
              switches_per_second(mic, wall) + switches_per_second(system, wall));
  std::printf("-- summary\n");
  std::printf(
      "whole program %.2f %% of a core (%zu processes), its recording threads %.2f %%, "
      "the rest (windows, pages, WebKit) %.2f %%: tree <= recording threads + 2 %%: %s\n",
      pct(tree_s), tree.size(), pct(recording_s), rest_pct, rest_pct <= 2.0 ? "met" : "NOT met");
  std::printf("two bare 10 ms readers %.2f %%: whole program %.2f x the readers\n", pct(bare_s),
              pct(tree_s) / pct(bare_s));
  if (g_level_events_per_s > 0) {
    std::printf("per level event (%.1f a second, from the native bench): %.2f ms of CPU\n",
                g_level_events_per_s, 10.0 * rest_pct / g_level_events_per_s);
  }
}

}  // namespace
}  // namespace murmurscope::bench

int main(int argc, char** argv) {
  // The private network and mounts come first, while the process has one thread.
  (void)murmurscope::e2e::enter_isolation();
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) murmurscope::bench::g_seconds = std::atoi(argv[i] + 10);
    if (arg.starts_with("--level-events-per-s="))
      murmurscope::bench::g_level_events_per_s = std::atof(argv[i] + 21);
  }
  return RUN_ALL_TESTS();
}
