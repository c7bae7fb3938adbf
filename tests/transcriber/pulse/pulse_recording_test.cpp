#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
#include "platform/audio/manager/restart_schedule.h"
#include "support/eventually/eventually.h"
#include "support/pulse/private_pulse_server.h"
#include "transcriber/recording_fixture.h"

namespace murmurscope::transcriber {
namespace {

using test_support::AudioServerKind;
using test_support::ChildProcess;
using test_support::PrivatePulseServer;

// 16 kHz mono 16-bit PCM, as each stream sends it.
constexpr double kStreamBytesPerSecond = 16000.0 * 2;

// A recording on a private audio server (PulseAudio, then PipeWire) with real devices: a tone
// played into "micfeed" (which the default source "mic" hears) and into "speakers" (the
// default output).
class PulseRecordingTest : public RecordingTest {
 protected:
  void start_server(AudioServerKind kind) {
    auto started = PrivatePulseServer::start(kind);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    wav = server->folder() / "tone.wav";
    std::vector<float> frames(48000 * 2 * 60);
    auto tone = os::audio::sine(440, 0.5F);
    for (std::size_t f = 0; f < frames.size() / 2; ++f)
      frames[2 * f] = frames[2 * f + 1] = tone(static_cast<double>(f) / 48000.0, 0);
    ASSERT_TRUE(os::audio::write_wav_file(wav, frames, 2, 48000));
    auto audio = std::make_shared<os::audio::pulse::PulseAudioSystem>(server->server());
    adjust = [audio](RecordingEnvironment& env) {
      env.audio = audio;
      env.processes = std::make_shared<os::processes::ProcProcessTable>();
    };
  }
  // Players die with the server: each start of the server gets its own.
  void play_tones() {
    auto into_mic = server->play("micfeed", wav);
    auto into_speakers = server->play("speakers", wav);
    ASSERT_TRUE(into_mic && into_speakers);
    players.clear();
    players.push_back(std::move(*into_mic));
    players.push_back(std::move(*into_speakers));
    ASSERT_TRUE(server->wait_until_playing("speakers"));
  }
  std::vector<std::size_t> bytes_per_stream() {
    std::vector<std::size_t> bytes;
    for (const auto& record : realtime.records()) bytes.push_back(record.binary_bytes);
    return bytes;
  }
  std::string device_named(std::string_view event) {
    auto found = events_named(event);
    return found.empty() ? "" : found.back().payload.value("device_name", "");
  }

  // What one restart of the server cost each stream (by connection).
  struct Restart {
    double away_seconds = 0;  // from the kill until the server served again
    std::vector<double> lost_seconds;
  };
  // Kills the server, brings it back after `outage` with its players, and waits until each
  // stream has received `settle` of audio since the return; what is missing of the span from
  // the kill until then is what the restart lost.
  Restart restart_server(std::chrono::milliseconds outage,
                         std::chrono::milliseconds settle = std::chrono::seconds(2)) {
    Restart result;
    const auto killed_at = std::chrono::steady_clock::now();
    const auto before = bytes_per_stream();
    server->kill_daemon();
    players.clear();
    std::this_thread::sleep_for(outage);
    if (auto launched = server->launch_daemon(); !launched) {
      ADD_FAILURE() << "the server did not come back: " << launched.error();
      return result;
    }
    const auto back_at = std::chrono::steady_clock::now();
    result.away_seconds = std::chrono::duration<double>(back_at - killed_at).count();
    play_tones();
    if (::testing::Test::HasFatalFailure()) return result;
    const auto at_return = bytes_per_stream();
    const auto wanted = static_cast<std::size_t>(kStreamBytesPerSecond *
                                                 std::chrono::duration<double>(settle).count());
    const bool settled = realtime.wait_until(
        [&](const Records& records) {
          if (records.size() != at_return.size()) return false;
          for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].binary_bytes < at_return[i] + wanted) return false;
          return true;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kBackWithin + settle));
    const auto settled_at = std::chrono::steady_clock::now();
    const auto after = bytes_per_stream();
    EXPECT_TRUE(settled) << "a stream did not come back within " << kBackWithin.count()
                         << " ms of the server, which says:\n"
                         << server_view() << "\nThe program's log:\n"
                         << logs.text();
    const double span = std::chrono::duration<double>(settled_at - killed_at).count();
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
      result.lost_seconds.push_back(span - static_cast<double>(after[i] - before[i]) /
                                               kStreamBytesPerSecond);
    return result;
  }
  // The server's defaults and devices as pactl sees them: whose view a failure contradicts.
  std::string server_view() {
    std::string view;
    for (const auto& args :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"list", "short", "sinks"},
          std::vector<std::string>{"list", "short", "sources"}}) {
      auto answer = server->pactl(args);
      view += answer ? *answer : "(pactl failed: " + answer.error() + ")\n";
    }
    return view;
  }
  // The source of each stream, read from the stop's body by the marker sent on it.
  static std::vector<std::string> sources_by_marker(const StopOutcome& stopped,
                                                    const std::vector<std::string>& markers) {
    std::vector<std::string> sources(markers.size(), "?");
    for (std::size_t i = 0; i < markers.size(); ++i)
      for (const auto& sentence : stopped.upload.sentences)
        if (sentence.content == markers[i]) sources[i] = sentence.source;
    return sources;
  }
  // A restart may cost the server's absence (its start included) and one retry period of the
  // capture worker; the rest is room for a loaded machine (the frames in flight, a late wake).
  static double loss_bound(const Restart& restart) {
    return restart.away_seconds +
           std::chrono::duration<double>(platform::audio::manager::RestartSchedule::kMaxRetry)
               .count() +
           kLoadMarginSeconds;
  }

  static constexpr std::chrono::milliseconds kBackWithin{10000};
  static constexpr double kLoadMarginSeconds = 1.5;

  std::unique_ptr<PrivatePulseServer> server;
  std::filesystem::path wav;
  std::vector<ChildProcess> players;
};

class PulseRecordingOnEachServer : public PulseRecordingTest,
                                   public ::testing::WithParamInterface<AudioServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, PulseRecordingOnEachServer,
                         ::testing::Values(AudioServerKind::PulseAudio, AudioServerKind::PipeWire),
                         [](const auto& kind) {
                           return test_support::audio_server_name(kind.param);
                         });

TEST_P(PulseRecordingOnEachServer, ARecordingOnARealAudioServerHearsBothSources) {
  ASSERT_NO_FATAL_FAILURE(start_server(GetParam()));
  ASSERT_NO_FATAL_FAILURE(play_tones());
  ASSERT_TRUE(start());
  ASSERT_TRUE(both_streaming());
  ASSERT_TRUE(test_support::eventually([&] {
    auto mic = events_named("microphone-audio-level");
    auto system = events_named("system-audio-level");
    return !mic.empty() && !system.empty() && mic.back().payload.get<float>() > 0.01F &&
           system.back().payload.get<float>() > 0.01F;
  })) << "both sources heard the tone";
  EXPECT_EQ(device_named("microphone-device-setup"), "Mic");
  EXPECT_EQ(device_named("system-device-setup"), "Speakers");
  realtime.send_text(0, turn_json(1, "Heard on a real server.", 100, 1900));
  ASSERT_TRUE(test_support::eventually([&] { return logs.contains("Heard on a real server."); }));
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(stopped.error);
  ASSERT_EQ(stopped.upload.sentences.size(), 1u);
  EXPECT_EQ(stopped.upload.sentences[0].content, "Heard on a real server.");
}

// The server killed mid-recording and back after the given time.
class PulseRecordingRestart
    : public PulseRecordingTest,
      public ::testing::WithParamInterface<std::tuple<AudioServerKind, std::chrono::milliseconds>> {
};

INSTANTIATE_TEST_SUITE_P(
    Servers, PulseRecordingRestart,
    ::testing::Combine(::testing::Values(AudioServerKind::PulseAudio, AudioServerKind::PipeWire),
                       ::testing::Values(std::chrono::milliseconds(500), std::chrono::seconds(5),
                                         std::chrono::seconds(20))),
    [](const auto& param) {
      return std::string(test_support::audio_server_name(std::get<0>(param.param))) + "_" +
             std::to_string(std::get<1>(param.param).count()) + "ms";
    });

TEST_P(PulseRecordingRestart, BothSourcesComeBackOnTheNewServersDefaults) {
  const auto [kind, outage] = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_server(kind));
  ASSERT_NO_FATAL_FAILURE(play_tones());
  ASSERT_TRUE(start());
  ASSERT_TRUE(both_streaming()) << logs.text();
  ASSERT_TRUE(realtime.wait_until(
      [](const Records& records) {
        return records.size() == 2 && records[0].binary_bytes > 32000 &&
               records[1].binary_bytes > 32000;
      },
      20s))
      << ::testing::PrintToString(bytes_per_stream()) << "\n"
      << logs.text();
  realtime.send_text(0, turn_json(1, "Before on zero.", 100, 900));
  realtime.send_text(1, turn_json(1, "Before on one.", 100, 900));
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Before on zero.") && logs.contains("Before on one."); }));

  const Restart restart = restart_server(outage);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(device_named("microphone-device-setup"), "Mic");
  // A restarted PipeWire names a default of its own until its session manager applies the
  // configured one; a loopback that started on it moves at the endpoint checks (2 s apart).
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return device_named("system-device-setup") == "Speakers" ||
               logs.contains("Windows system audio moved to \"Speakers\"");
      },
      10s))
      << device_named("system-device-setup");

  realtime.send_text(0, turn_json(2, "After on zero.", 1000, 1900));
  realtime.send_text(1, turn_json(2, "After on one.", 1000, 1900));
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("After on zero.") && logs.contains("After on one."); }));
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(stopped.error);
  ASSERT_EQ(stopped.upload.sentences.size(), 4u);

  const auto sources = sources_by_marker(stopped, {"Before on zero.", "Before on one."});
  ASSERT_EQ(restart.lost_seconds.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_LE(restart.lost_seconds[i], loss_bound(restart))
        << sources[i] << " lost more than the server's absence and one retry";
    RecordProperty(sources[i] + "_lost_seconds", std::to_string(restart.lost_seconds[i]));
  }
  std::printf("audio lost (%s, server back after %lld ms, away %.2f s): %s %.2f s, %s %.2f s\n",
              test_support::audio_server_name(kind), static_cast<long long>(outage.count()),
              restart.away_seconds, sources[0].c_str(), restart.lost_seconds[0], sources[1].c_str(),
              restart.lost_seconds[1]);
}

// Every core busy while it lives, a little below the program's priority: the audio server and
// the program wait for a core as on a loaded machine, but are not starved (equal-priority spinners
// on every core beside a busy machine kept a restarted PipeWire from answering for 10 s).
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
        std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin * 31 + 7;
        sink_.fetch_add(spin, std::memory_order_relaxed);
      });
    }
  }
  ~BusyCores() { stop_ = true; }

 private:
  static constexpr int kNice = 5;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> sink_ = 0;
  std::vector<std::jthread> threads_;  // last: joined before the flags go
};

// PipeWire names a placeholder default for a moment after each start: ten restarts in one
// recording, beside a load, and system audio is back within the bound after every one.
TEST_F(PulseRecordingTest, SystemAudioIsBackAfterEachOfTenPipeWireRestartsBesideALoad) {
  BusyCores load;
  ASSERT_NO_FATAL_FAILURE(start_server(AudioServerKind::PipeWire));
  ASSERT_NO_FATAL_FAILURE(play_tones());
  ASSERT_TRUE(start());
  ASSERT_TRUE(both_streaming()) << logs.text();
  realtime.send_text(0, turn_json(1, "Marker on zero.", 100, 900));
  realtime.send_text(1, turn_json(1, "Marker on one.", 100, 900));
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Marker on zero.") && logs.contains("Marker on one."); }));

  std::vector<Restart> restarts;
  for (int round = 1; round <= 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(::testing::Message() << "restart " << round);
    restarts.push_back(restart_server(1s));
  }
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(stopped.error);
  const auto sources = sources_by_marker(stopped, {"Marker on zero.", "Marker on one."});
  for (std::size_t round = 0; round < restarts.size(); ++round) {
    const Restart& restart = restarts[round];
    for (std::size_t i = 0; i < restart.lost_seconds.size(); ++i) {
      EXPECT_LE(restart.lost_seconds[i], loss_bound(restart))
          << sources[i] << " after restart " << round + 1;
    }
    if (restart.lost_seconds.size() != 2) continue;
    std::printf("restart %zu: away %.2f s, %s lost %.2f s, %s lost %.2f s\n", round + 1,
                restart.away_seconds, sources[0].c_str(), restart.lost_seconds[0],
                sources[1].c_str(), restart.lost_seconds[1]);
  }
}

}  // namespace
}  // namespace murmurscope::transcriber
