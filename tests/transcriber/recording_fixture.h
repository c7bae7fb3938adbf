// A recording on the sim audio system (real-time clock: a sine on the microphone, another on the
// default render endpoint) against the local realtime server and token service, with the
// streams' intervals shortened. Level and device events are recorded (`on_emit` can hold one).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/http_client/http_client.h"
#include "os/audio/sim/sim_audio_system.h"
#include "os/processes/sim/sim_process_table.h"
#include "runtime/runtime.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/realtime_server/realtime_server.h"
#include "support/temp_folder/temp_folder.h"
#include "transcriber/transcriber.h"

namespace murmurscope::transcriber {

using namespace std::chrono_literals;
using test_support::RealtimeConnectionRecord;
using test_support::RealtimeServer;
using Records = std::vector<RealtimeConnectionRecord>;

// The text goes into the JSON unescaped, so it must hold no quote or backslash. The turn has two
// 10 ms words, one at each end of its span: 1000 and 2500 give words at 1000-1010 and 2490-2500.
inline std::string turn_json(int order, std::string_view text, int start_ms, int end_ms) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}},{{"start":{},"end":{}}}]}})",
      order, text, start_ms, start_ms + 10, end_ms - 10, end_ms);
}

// The machine of the load lines.
class FixedSystemInfo final : public os::system_info::SystemInfoSource {
 public:
  void refresh() override {}
  std::vector<std::string> cpu_brands() const override { return {"Test CPU"}; }
  // With 2 of 8 GiB available, 6 of 8 are in use, which is the 75.00% memory load that the log
  // check expects.
  std::uint64_t total_memory_bytes() const override { return 8ull << 30; }
  std::uint64_t available_memory_bytes() const override { return 2ull << 30; }
  float cpu_usage_percent() const override { return 12.5F; }
  std::optional<std::vector<std::optional<os::system_info::BatteryState>>> batteries()
      const override {
    return std::nullopt;
  }
};

// The payload is a bare number for the level events and an object for the device and status
// events.
struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingTest : public ::testing::Test {
 protected:
  // The token route is in place before a recording can ask for a token. Each request gets a new
  // one, "rt-1" and then "rt-2". The client is checked with EXPECT because ASSERT returns from its
  // function, which a constructor does not allow.
  RecordingTest()
      : sim(std::make_shared<os::audio::SimAudioSystem>(os::audio::SimClock::Mode::RealTime)),
        processes(std::make_shared<os::processes::SimProcessTable>(4242)) {
    tokens.route("POST", "/api/v1/user/transcription_token",
                 [this](const test_support::RecordedRequest&) {
                   return test_support::ScriptedResponse::json(
                       200, fmt::format(R"({{"token":"rt-{}"}})", ++token_count));
                 });
    auto client = net::make_http_client({});
    EXPECT_TRUE(client);
    if (client) http = *client;
    sim->add_input(os::audio::SimInputSpec{
        "mic", "Desk Mic", {1, 48000, std::nullopt}, true, os::audio::sine(300, 0.3F)});
    sim->set_default_input("mic");
    sim->add_render(os::audio::SimRenderSpec{"speakers", "Speakers", os::audio::sine(440, 0.3F)});
    sim->set_default_render("speakers");
  }

  // Built anew for each start. The closures hold `this`, so the fixture must outlive whatever
  // still calls them.
  RecordingEnvironment environment() {
    RecordingEnvironment env;
    env.audio = sim;
    env.processes = processes;
    env.app_version = "2.3.6";
    env.system_info = [] { return std::make_unique<FixedSystemInfo>(); };
    env.stt = [this] {
      platform::stt::SttEnvironment stt;
      stt.executor = runtime.executor();
      stt.realtime.api_base = tokens.url("/api/v1/");
      stt.realtime.realtime_host = realtime.host();
      stt.realtime.http = http;
      stt.realtime.ca_pem = realtime.ca_pem();
      stt.realtime.connect_timeout = 2s;
      stt.realtime.close_bound = 500ms;
      // A TLS handshake under a loaded, sanitised build can outlast a short attempt limit, and
      // a replaced connection changes which record serves which stream.
      stt.timings = platform::stt::SessionTimings{100ms, 20ms, 10000ms, 200ms};
      return stt;
    };
    env.journal_folder = journals.path();
    // Runs last, so a test's change wins over the defaults above.
    if (adjust) adjust(env);
    return env;
  }

  // A test that leaves early through a failed ASSERT still has its session. Stopping it here,
  // before the members go, keeps the recording's threads from using destroyed ones.
  ~RecordingTest() override {
    if (transcriber.session) (void)stop_recording(transcriber);
  }

  EventSink emit() {
    return
        [this](std::string_view name, nlohmann::json payload) -> std::expected<void, std::string> {
          // Called before the lock is taken: a hook that blocks holds up its own emitter only,
          // while other emitters and events_named go on.
          if (on_emit) on_emit(name);
          std::lock_guard lock(mutex);
          events.push_back({std::string(name), std::move(payload)});
          return {};
        };
  }
  // Returns copies made under the lock, so a test can go through them while emitters add more.
  std::vector<RecordedEvent> events_named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<RecordedEvent> found;
    for (const auto& event : events)
      if (event.name == name) found.push_back(event);
    return found;
  }

  // Uses the one transcriber and the fixed capture id "capture-1" each time, so a second call
  // meets the session of the first.
  std::expected<void, platform::audio::TranscriberError> start(
      std::optional<std::string> language = std::nullopt) {
    return start_transcriber(transcriber, environment(), emit(), "session-token", {}, "capture-1",
                             std::move(language));
  }

  // Both streams are connected and have sent audio.
  bool both_streaming() {
    return realtime.wait_until(
        [](const Records& records) {
          std::size_t streaming = 0;
          // Each matching record adds one. A connection that has since ended still counts.
          for (const auto& r : records) streaming += r.upgraded && r.binary_bytes > 0;
          return streaming >= 2;
        },
        10s);
  }

  // Members are destroyed in reverse order: the transcriber goes first, while the log capture,
  // runtime, servers and event list it may use are still there. Keep a new member that the
  // recording uses above it.
  test_support::LogCapture logs;
  test_support::TempFolder journals;
  runtime::Runtime runtime{2, 1, "recording-test"};
  RealtimeServer realtime;
  test_support::TestHttpServer tokens;
  std::shared_ptr<net::HttpClient> http;
  std::atomic<int> token_count{0};
  std::shared_ptr<os::audio::SimAudioSystem> sim;
  std::shared_ptr<os::processes::SimProcessTable> processes;
  std::function<void(RecordingEnvironment&)> adjust;
  // Runs on the emitting thread before an event is recorded; set before the start.
  std::function<void(std::string_view event)> on_emit;
  // Guards `events`, which several emitting threads fill while the test reads.
  std::mutex mutex;
  std::vector<RecordedEvent> events;
  Transcriber transcriber;
};

}  // namespace murmurscope::transcriber
