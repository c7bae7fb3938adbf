// A signed-in headless app records from both sources through the dispatcher: the sim audio
// system plays a WAV file on the microphone and another on the render endpoint, the local
// realtime server scripts the turns, the service stand-in hands out the upload addresses and an
// HTTPS object-store stand-in takes the upload.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/main_app_fixture.h"
#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "support/event_recorder/event_recorder.h"
#include "support/eventually/eventually.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/realtime_server/realtime_server.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::main {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::RealtimeConnectionRecord;
using test_support::ScriptedResponse;
using Records = std::vector<RealtimeConnectionRecord>;

// Doubled braces are fmt's escapes for literal ones. The text goes in unescaped, so it must hold
// no quotes or backslashes. The message carries a single word that spans the whole turn, so
// start_ms and end_ms are that word's times.
std::string turn_json(int order, std::string_view text, int start_ms, int end_ms) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}}]}})",
      order, text, start_ms, end_ms);
}

// Two seconds of a tone, as a WAV file of the given layout.
std::filesystem::path tone_file(const std::filesystem::path& folder, std::string name,
                                double frequency, std::uint16_t channels, std::uint32_t rate) {
  // Samples are interleaved: a frame holds the same value once per channel. Two channels at 48000
  // Hz give 96000 frames and so 192000 floats.
  std::vector<float> frames;
  for (std::uint32_t i = 0; i < rate * 2; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c)
      frames.push_back(0.3F * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate)));
  }
  auto path = folder / name;
  // A non-fatal check, because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns a path.
  EXPECT_TRUE(os::audio::write_wav_file(path, frames, channels, rate));
  return path;
}

TEST(RecordingEndToEnd, ASignedInAppRecordsBothSourcesAndStopsWithTheTranscript) {
  // Locals are destroyed in reverse order, so the application declared further down goes away
  // before the servers it talks to and the folder it works with.
  test_support::LogCapture logs;
  test_support::TempFolder folder;
  test_support::RealtimeServer realtime;
  test_support::TestHttpServer service;
  // The store speaks HTTPS with a test certificate; the application is given the matching CA file
  // below. The store has to exist before the upload route is written, because that answer contains
  // its base address.
  test_support::TestHttpServer store(
      test_support::TestHttpServer::Options{.scheme = test_support::TestHttpServer::Scheme::Https});
  service.route("POST", "/api/v1/user/transcription_token",
                ScriptedResponse::json(200, R"({"token":"realtime-token"})"));
  // The argument {0} is reused for all six addresses, and the doubled braces come out as single
  // ones. The capture id in the path is the one passed to "start_audio_capture" later.
  service.route(
      "POST", "/api/v1/captures/meeting-7/generate_upload_urls",
      ScriptedResponse::json(
          200, fmt::format(
                   R"({{"data":{{"microphone_audio_storage_url":"{0}/store/mic",)"
                   R"("system_audio_storage_url":"{0}/store/system",)"
                   R"("cancelled_audio_storage_url":"{0}/store/cancelled",)"
                   R"("transcript_json_url":"{0}/store/transcript","notes_url":"{0}/store/notes",)"
                   R"("capture_debug":"{0}/store/debug"}}}})",
                   store.base_url())));
  // Of the six addresses handed out, these two get a route for their upload.
  store.route("PUT", "/store/transcript", ScriptedResponse{});
  store.route("PUT", "/store/debug", ScriptedResponse{});

  auto sim = std::make_shared<os::audio::SimAudioSystem>(os::audio::SimClock::Mode::RealTime);
  // The two sources differ in layout on purpose of coverage: mono at 44100 Hz for the microphone,
  // stereo at 48000 Hz for the render endpoint.
  auto mic = os::audio::wav_file(tone_file(folder.path(), "mic.wav", 300, 1, 44100), true);
  auto far = os::audio::wav_file(tone_file(folder.path(), "far.wav", 500, 2, 48000), true);
  // Checked before both results are dereferenced in the lines that follow.
  ASSERT_TRUE(mic && far);
  sim->add_input({"mic", "Desk Mic", {1, 44100, std::nullopt}, true, *mic});
  sim->set_default_input("mic");
  sim->add_render({"speakers", "Speakers", *far});
  sim->set_default_render("speakers");

  test_support::MainApp main;
  // The addresses, CA certificates and simulated systems are all filled in before start(), which
  // brings the application up with them.
  main.api_base = service.url("/api/v1/");
  main.audio_system = sim;
  main.process_table = std::make_shared<os::processes::SimProcessTable>();
  main.stt_host = realtime.host();
  main.stt_ca_pem = realtime.ca_pem();
  main.upload_ca_file = test_support::test_certificates().ca_file.string();
  shell::AppHandle app = main.start();
  // Listens from before the recording starts, so that the early device setup event is not missed.
  test_support::EventRecorder events(
      app, {"microphone-audio-level", "system-audio-level", "microphone-device-setup"});
  auto* page = main.harness.backend->page("main");
  ASSERT_NE(page, nullptr);
  auto signed_in = page->call("auth_set_token", json{{"token", "session-abc"}});
  ASSERT_TRUE(signed_in && signed_in->ok);

  // "wav_dirname" names a folder that this test does not create; the recording has to start all
  // the same.
  auto started = page->call("start_audio_capture",
                            json{{"initiator", "user"},
                                 {"capture_id", "meeting-7"},
                                 {"recorder_id", "rec-1"},
                                 {"wav_dirname", (folder.path() / "absent").string()},
                                 {"language", "de-DE"}},
                            20s);
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->ok) << started->json;
  EXPECT_EQ(started->json, "null");

  // Turns may only be sent once both sources have their own upgraded connection and audio has
  // flowed on it. Each matching record adds 1 to the sum, so one busy connection cannot satisfy
  // the wait alone.
  ASSERT_TRUE(realtime.wait_until(
      [](const Records& records) {
        std::size_t streaming = 0;
        for (const auto& r : records) streaming += r.upgraded && r.binary_bytes > 0;
        return streaming >= 2;
      },
      10s));
  // The command passed "de-DE"; the backend is chosen by the bare language "de".
  EXPECT_TRUE(logs.contains("Selecting multilingual STT backend for source=system language=de"));
  // The first argument picks the connection. Which source opened connection 0 is not assumed
  // anywhere below. Both turns have order 1, as each is the first on its own connection.
  realtime.send_text(0, turn_json(1, "First speaker talks.", 1200, 2800));
  realtime.send_text(1, turn_json(1, "Second speaker replies.", 3100, 4900));
  // Both texts must have reached the application before the stop, or the transcript could lack a
  // sentence.
  ASSERT_TRUE(test_support::eventually([&] {
    return logs.contains("First speaker talks.") && logs.contains("Second speaker replies.");
  }));
  EXPECT_TRUE(events.wait_for("microphone-audio-level", 5s, 2));
  EXPECT_TRUE(events.wait_for("system-audio-level", 5s, 2));
  EXPECT_TRUE(events.saw("microphone-device-setup"));
  EXPECT_TRUE(transcriber::transcriber_state(app)->is_recording_now());

  auto stopped = page->call("stop_audio_capture", json{{"wav_dirname", "ignored"}}, 30s);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->ok) << stopped->json;
  json body = json::parse(stopped->json);
  EXPECT_EQ(body["capture_id"], "meeting-7");
  // Fatal, because the checks below index both sentences.
  ASSERT_EQ(body["sentences"].size(), 2u);
  // A set, so the check holds whichever source received which turn.
  std::set<std::string> sources;
  for (const auto& sentence : body["sentences"]) sources.insert(sentence["source"]);
  EXPECT_EQ(sources, (std::set<std::string>{"microphone", "system"}));
  EXPECT_EQ(body["sentences"][0]["content"], "First speaker talks.");
  // The turn began at 1200 ms and is expected at 1.0; the other ended at 4900 ms and is expected
  // at 4.0. Times are therefore cut to whole seconds, since rounding would give 5.0 for the
  // second.
  EXPECT_EQ(body["sentences"][0]["start"], 1.0);
  EXPECT_EQ(body["sentences"][1]["end"], 4.0);
  EXPECT_FALSE(transcriber::transcriber_state(app)->is_recording_now());

  // The same body went to the object store.
  ASSERT_TRUE(test_support::eventually([&] {
    // Polled, because the upload may still be under way when the stop command has answered.
    for (const auto& request : store.requests())
      if (request.method == "PUT" && request.path == "/store/transcript") return true;
    return false;
  })) <<
      [&] {
        // Runs only if the assertion fails, and then lists every request the store did receive.
        std::string all;
        for (const auto& request : store.requests())
          all += request.method + " " + request.target + "\n";
        return all;
      }();
  EXPECT_TRUE(logs.contains("Transcript uploaded for meeting-7.")) << logs.text();
  EXPECT_TRUE(logs.contains("Transcribed: 2 sentences."));
}

}  // namespace
}  // namespace murmurscope::main
