#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "os/audio/pulse/pulse_audio_system.h"
#include "os/processes/linux/proc_process_table.h"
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
  ASSERT_TRUE(both_streaming());
  ASSERT_TRUE(realtime.wait_until(
      [](const Records& records) {
        return records.size() == 2 && records[0].binary_bytes > 32000 &&
               records[1].binary_bytes > 32000;
      },
      20s));
  realtime.send_text(0, turn_json(1, "Before on zero.", 100, 900));
  realtime.send_text(1, turn_json(1, "Before on one.", 100, 900));
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("Before on zero.") && logs.contains("Before on one."); }));

  const auto killed_at = std::chrono::steady_clock::now();
  const auto before = bytes_per_stream();
  server->kill_daemon();
  players.clear();
  std::this_thread::sleep_for(outage);
  ASSERT_TRUE(server->launch_daemon());
  const auto back_at = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(play_tones());

  // Both streams receive audio again within a few seconds of the server's return.
  const auto at_return = bytes_per_stream();
  ASSERT_TRUE(realtime.wait_until(
      [&](const Records& records) {
        return records.size() == 2 && records[0].binary_bytes > at_return[0] + 16000 &&
               records[1].binary_bytes > at_return[1] + 16000;
      },
      8s))
      << logs.text();
  EXPECT_LE(std::chrono::steady_clock::now() - back_at, 8s);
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

  std::this_thread::sleep_for(4s);
  const auto settled_at = std::chrono::steady_clock::now();
  const auto after = bytes_per_stream();
  realtime.send_text(0, turn_json(2, "After on zero.", 1000, 1900));
  realtime.send_text(1, turn_json(2, "After on one.", 1000, 1900));
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains("After on zero.") && logs.contains("After on one."); }));
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(stopped.error);
  ASSERT_EQ(stopped.upload.sentences.size(), 4u);

  // Audio lost per source: the time from the kill until the streams had settled again, less
  // the audio that reached each stream in it.
  const double span = std::chrono::duration<double>(settled_at - killed_at).count();
  std::map<std::string, double> lost;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string marker = i == 0 ? "Before on zero." : "Before on one.";
    std::string source = "?";
    for (const auto& sentence : stopped.upload.sentences)
      if (sentence.content == marker) source = sentence.source;
    lost[source] = span - static_cast<double>(after[i] - before[i]) / kStreamBytesPerSecond;
  }
  // The server's own start counts as away: from the kill until it served again.
  const double away = std::chrono::duration<double>(back_at - killed_at).count();
  std::printf(
      "audio lost (%s, server back after %lld ms, away %.2f s): microphone %.2f s, system %.2f "
      "s\n",
      test_support::audio_server_name(kind), static_cast<long long>(outage.count()), away,
      lost["microphone"], lost["system"]);
  RecordProperty("microphone_lost_seconds", std::to_string(lost["microphone"]));
  RecordProperty("system_lost_seconds", std::to_string(lost["system"]));
}

}  // namespace
}  // namespace murmurscope::transcriber
