/*
 * Runs whole recordings from start to stop and checks the events, the log, the journal and the
 * body that the stop returns. A typical test starts, waits until both connections are up, sends
 * turns through the realtime server, waits for them in the log and then stops. The waits are
 * needed because servers, workers and emitters run on threads of their own, and a turn still on
 * its way proves nothing about the stop. Other tests script refused, stalled or dropped
 * connections, failing capture sources and blocked event sinks, to check what a start undoes and
 * what a stop still delivers. The last test calls the silent-audio functions directly, without a
 * recording.
 */
#include <algorithm>
#include <future>
#include <set>

#include "platform/audio/manager/capture_source.h"
#include "support/eventually/eventually.h"
#include "transcriber/recording_fixture.h"
#include "transcriber/silent_audio.h"
#include "transcript/journal.h"

namespace murmurscope::transcriber {
namespace {

using platform::audio::manager::AudioSourceError;
using platform::audio::manager::CaptureSource;

// A set hides repeats, so a test that cares about duplicates must count the sentences themselves.
std::set<std::string> texts_of(const transcript::TranscriptUpload& upload,
                               std::string_view source) {
  std::set<std::string> texts;
  for (const auto& s : upload.sentences)
    if (s.source == source) texts.insert(s.content);
  return texts;
}

TEST_F(RecordingTest, BothSourcesStreamTheirTurnsIntoTheBodyAndLevelsReachTheInterface) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(transcriber.recording_in_progress);
  ASSERT_TRUE(both_streaming());
  for (const auto& record : realtime.records()) {
    // Both bounds are inclusive and apply to each binary message the two connections have received
    // so far.
    for (std::size_t size : record.binary_sizes) {
      EXPECT_GE(size, 1600u);
      EXPECT_LE(size, 32000u);
    }
  }
  // Which connection serves which source is not fixed; each gets a text of its own.
  realtime.send_text(0, turn_json(1, "Alpha speaks first.", 1000, 2500));
  // The end is 4999 ms so that the checks below can tell truncation from rounding.
  realtime.send_text(1, turn_json(1, "Bravo answers later.", 3000, 4999));
  // Two events of each kind show that the levels keep coming, not just that a first one was sent.
  ASSERT_TRUE(test_support::eventually([&] {
    return events_named("microphone-audio-level").size() >= 2 &&
           events_named("system-audio-level").size() >= 2;
  }));
  auto device = events_named("microphone-device-setup");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].payload["device_name"], "Desk Mic");
  EXPECT_EQ(events_named("system-device-setup").size(), 1u);
  EXPECT_GT(events_named("system-audio-level").back().payload.get<float>(), 0.1F);

  ASSERT_TRUE(test_support::eventually([&] {
    return logs.contains("Alpha speaks first.") && logs.contains("Bravo answers later.");
  }));
  // The turns are on disk while the recording runs (the log line comes just before the store).
  auto journals_now = transcript::list_journals(journals.path());
  ASSERT_EQ(journals_now.size(), 1u);
  // Read again on each try, since the second turn may reach the file a moment after its log line.
  EXPECT_TRUE(test_support::eventually(
      [&] { return transcript::read_journal(journals_now[0])->turns == 2; }));
  StopOutcome stopped = stop_recording(transcriber);
  EXPECT_FALSE(transcriber.recording_in_progress);
  ASSERT_TRUE(stopped.had_session);
  EXPECT_FALSE(stopped.error);
  // Handed to whoever queues the body, which removes it then.
  ASSERT_TRUE(stopped.journal);
  EXPECT_EQ(stopped.journal->path(), journals_now[0]);
  EXPECT_EQ(stopped.upload.capture_id, "capture-1");
  ASSERT_EQ(stopped.upload.sentences.size(), 2u);
  auto mic = texts_of(stopped.upload, "microphone");
  auto system = texts_of(stopped.upload, "system");
  ASSERT_EQ(mic.size(), 1u);
  ASSERT_EQ(system.size(), 1u);
  // The two sources' texts are compared as one set, because either source may have received either
  // text.
  std::set<std::string> both{*mic.begin(), *system.begin()};
  EXPECT_EQ(both, (std::set<std::string>{"Alpha speaks first.", "Bravo answers later."}));
  for (const auto& s : stopped.upload.sentences) {
    const bool alpha = s.content == "Alpha speaks first.";
    // Times arrive in milliseconds and end up as whole seconds, cut and not rounded: 1000 to 2500
    // becomes 1 to 2, and 3000 to 4999 becomes 3 to 4.
    EXPECT_EQ(s.start, alpha ? 1.0F : 3.0F);
    EXPECT_EQ(s.end, alpha ? 2.0F : 4.0F);
    EXPECT_EQ(s.original_speaker, s.source);
  }
  EXPECT_TRUE(logs.contains("System Information: CPU Info: Test CPU, Total Memory: 8 GB"));
  // The figures come from FixedSystemInfo: 12.5 as it stands, and (8 - 2) / 8 = 75%.
  EXPECT_TRUE(logs.contains("System Load: CPU Load: 12.50%, Memory Load: 75.00%"));
  EXPECT_TRUE(logs.contains("murmurscope-sa-stt: final statistics: SttThreadStatistics {"));
  // The stop must have released both simulated devices by the time it returns, so there is no wait
  // here.
  EXPECT_EQ(sim->live_input_streams(), 0u);
  EXPECT_EQ(sim->live_loopbacks(), 0u);
}

TEST_F(RecordingTest, AnotherStartWhileRecordingIsRefusedAndTheRecordingGoesOn) {
  ASSERT_TRUE(start());
  // The same transcriber is used again, so the refusal must leave the first session in place.
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Transcription already started");
  EXPECT_TRUE(transcriber.session.has_value());
  ASSERT_TRUE(both_streaming());
  // Counted once both streams run: two connections belong to the first start, and a third would
  // mean that the refused start had opened one.
  EXPECT_EQ(realtime.connection_count(), 2u);
}

TEST_F(RecordingTest, TheLastTurnSentDuringTheStopsDrainIsInTheBody) {
  // Scripted before the start so that it applies to both connections. The turn is sent only when a
  // session is being terminated, so it reaches the body only if the stop goes on reading after it
  // has asked for the end.
  realtime.on_terminate({turn_json(9, "Goodbye everyone.", 5000, 6000)}, true, 50ms);
  ASSERT_TRUE(start());
  ASSERT_TRUE(both_streaming());
  StopOutcome stopped = stop_recording(transcriber);
  ASSERT_FALSE(stopped.error);
  EXPECT_EQ(texts_of(stopped.upload, "microphone"), (std::set<std::string>{"Goodbye everyone."}));
  EXPECT_EQ(texts_of(stopped.upload, "system"), (std::set<std::string>{"Goodbye everyone."}));
}

// The connections that are up and streaming. Under load a handshake can outlast its attempt, so
// the live ones are not always the first records.
std::vector<std::size_t> live_streams(const Records& records) {
  std::vector<std::size_t> live;
  // The indexes are positions in the server's records, which are also the numbers that send_text
  // and drop take.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].upgraded && !records[i].ended && records[i].binary_bytes > 0) live.push_back(i);
  return live;
}

TEST_F(RecordingTest, ADroppedConnectionIsReplacedAndKeepsTheTurnsBeforeTheDrop) {
  ASSERT_TRUE(start());
  std::vector<std::size_t> live;
  ASSERT_TRUE(realtime.wait_until(
      [&](const Records& r) {
        live = live_streams(r);
        return live.size() == 2;
      },
      20s));
  // Both connections get the same text, so the result does not depend on which source loses its
  // connection.
  realtime.send_text(live[0], turn_json(1, "Before the drop.", 100, 900));
  realtime.send_text(live[1], turn_json(1, "Before the drop.", 100, 900));
  // Wait until both turns were handed on before dropping one connection.
  ASSERT_TRUE(
      test_support::eventually([&] { return logs.count_containing("Before the drop.") >= 2; }));
  // Taken before the drop, so that a record at this index or later can only be a newer connection.
  const std::size_t before = realtime.records().size();
  realtime.drop(live[0]);
  std::size_t replacement = 0;
  ASSERT_TRUE(realtime.wait_until(
      [&](const Records& r) {
        for (std::size_t i = before; i < r.size(); ++i) {
          if (r[i].upgraded && !r[i].ended) {
            replacement = i;
            return true;
          }
        }
        return false;
      },
      20s));
  // The new connection starts again at turn 1. Both texts must be in the body, so a turn number
  // seen again on a replacement must not overwrite the earlier turn.
  realtime.send_text(replacement, turn_json(1, "After the drop.", 100, 900));
  ASSERT_TRUE(
      test_support::eventually([&] { return logs.count_containing("After the drop.") >= 1; }));
  StopOutcome stopped = stop_recording(transcriber);
  // A list and not a set: the sentence sent to both sources must be there twice.
  std::vector<std::string> contents;
  for (const auto& s : stopped.upload.sentences) contents.push_back(s.content);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "Before the drop."), 2);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "After the drop."), 1);
}

// The service is down for the first 11 s: the pages are told once that both sources are paused
// and once that they go on, each change one event with both sources, none after the stop.
TEST_F(RecordingTest, AnOutageIsToldThePagesWhenItPausesTranscriptionAndWhenItEnds) {
  const auto status_events = [this] { return events_named("transcription-status"); };
  // The full payload expected when both sources are in the same state. Comparing whole objects
  // also catches a missing or additional field.
  const auto both = [](bool paused) {
    const nlohmann::json source = {{"paused", paused}, {"audio_lost", false}};
    return nlohmann::json{{"microphone", source}, {"system", source}};
  };
  // Set before the start, so that the first connection attempts already meet the outage.
  realtime.refuse_until(std::chrono::steady_clock::now() + 11s);
  ASSERT_TRUE(start());
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto told = status_events();
        // Looks through all events so far, because the state with both paused need not be the
        // first or the latest one.
        return std::ranges::any_of(told, [&](const auto& e) { return e.payload == both(true); });
      },
      30s));
  ASSERT_TRUE(both_streaming());
  // The list is not empty here, since the wait above found an event, so back() is valid. The last
  // event must show both sources going on.
  ASSERT_TRUE(
      test_support::eventually([&] { return status_events().back().payload == both(false); }, 10s));
  (void)stop_recording(transcriber);
  // Read after the stop, so an event sent by the stop itself would be counted too.
  const auto told = status_events();
  // One source pauses (and goes on) a little before the other: at most one event between.
  ASSERT_GE(told.size(), 2u);
  // Two events mean that both sources changed together each time. Four mean that one was ahead
  // both times: one paused, both paused, one going on, both going on.
  ASSERT_LE(told.size(), 4u);
  // Neighbouring events must differ, so a state is not told twice in a row.
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i].payload, told[i - 1].payload);
  for (const auto& event : told) EXPECT_EQ(event.payload["microphone"]["audio_lost"], false);
}

TEST_F(RecordingTest, AStopWhileTheServiceStallsStillReturnsTheBody) {
  // One entry for each source's connection. The wait below asks only for the upgrade and not for
  // both_streaming, which also needs audio bytes to have been counted.
  realtime.script_handshakes({RealtimeServer::Handshake::Deaf, RealtimeServer::Handshake::Deaf});
  ASSERT_TRUE(start());
  ASSERT_TRUE(realtime.wait_until(
      [](const Records& r) { return r.size() >= 2 && r[0].upgraded && r[1].upgraded; }, 10s));
  realtime.send_text(0, turn_json(1, "Heard before the stall.", 100, 900));
  ASSERT_TRUE(test_support::eventually([&] { return logs.contains("Heard before the stall."); }));
  // Runs on another thread so that the test can put a limit on the wait.
  auto stopped = std::async(std::launch::async, [&] { return stop_recording(transcriber); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop hung";
  auto outcome = stopped.get();
  EXPECT_FALSE(outcome.error);
  // Only connection 0 was sent a turn, so the other source adds nothing to the body.
  ASSERT_EQ(outcome.upload.sentences.size(), 1u);
  EXPECT_EQ(outcome.upload.sentences[0].content, "Heard before the stall.");
}

// At the process's end the stop is cut at its deadline: the stalled service's finish (2.5 s)
// is not waited for, and what was heard is in the body all the same.
TEST_F(RecordingTest, AStopWithADeadlineEndsByItWhileTheServiceStalls) {
  realtime.script_handshakes({RealtimeServer::Handshake::Deaf, RealtimeServer::Handshake::Deaf});
  ASSERT_TRUE(start());
  ASSERT_TRUE(realtime.wait_until(
      [](const Records& r) { return r.size() >= 2 && r[0].upgraded && r[1].upgraded; }, 10s));
  realtime.send_text(0, turn_json(1, "Heard before the stall.", 100, 900));
  ASSERT_TRUE(test_support::eventually([&] { return logs.contains("Heard before the stall."); }));
  // The deadline is a point in time, 300 ms after this one. The 2 s checked below leaves room for
  // a slow machine, yet stays under the 2.5 s finish, so waiting for that finish would fail the
  // test.
  const auto began = std::chrono::steady_clock::now();
  StopOutcome outcome = stop_recording(transcriber, began + 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  ASSERT_EQ(outcome.upload.sentences.size(), 1u);
  EXPECT_EQ(outcome.upload.sentences[0].content, "Heard before the stall.");
}

TEST_F(RecordingTest, AFailedThreadIsNamedAndTheStoreIsStillConverted) {
  // The canceller cannot be made, so the fan-out thread ends with a failure at its first step.
  adjust = [](RecordingEnvironment& env) {
    env.echo_backends = [] {
      // Keeps the real backends and replaces only the factory for the canceller.
      auto backends = platform::audio::echo_processor::webrtc_echo_backends();
      backends.create_canceller = [](const auto&)
          -> std::expected<std::unique_ptr<platform::audio::echo_processor::EchoCanceller>,
                           std::string> { return std::unexpected(std::string("no canceller")); };
      return backends;
    };
  };
  // The start succeeds all the same: the failure happens inside the thread and is reported by the
  // stop.
  ASSERT_TRUE(start());
  StopOutcome stopped = stop_recording(transcriber);
  // The error comes along with the upload and does not replace it, so a caller has to look at
  // both.
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->display(), "Error shutting down echo processor");
  EXPECT_EQ(stopped.upload.capture_id, "capture-1") << "the store was still converted";
  EXPECT_FALSE(transcriber.recording_in_progress);
}

TEST_F(RecordingTest, TheStopEndsBothLevelEmittersBeforeItReturns) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(test_support::eventually([&] {
    return !events_named("microphone-audio-level").empty() &&
           !events_named("system-audio-level").empty();
  }));
  StopOutcome stopped = stop_recording(transcriber);
  ASSERT_FALSE(stopped.error);
  // Each emitter's last line: once it is written, that emitter sends nothing more.
  EXPECT_EQ(logs.count_exact("Audio level emitter stopped for microphone-audio-level"), 1u);
  EXPECT_EQ(logs.count_exact("Audio level emitter stopped for system-audio-level"), 1u);
  EXPECT_FALSE(logs.contains("Failed to join"));
  EXPECT_FALSE(logs.contains("took no audio")) << "normal back-pressure drops nothing";
  EXPECT_FALSE(logs.contains("Failed to send stop signal")) << "the session moved, nothing failed";
}

TEST_F(RecordingTest, AStuckLevelEmitterNeitherHoldsTheFanOutNorTheStop) {
  // Short bounds keep the test quick. They also appear in the log texts checked below, 200 ms for
  // the send and 2000 ms for the join, so change them together.
  adjust = [](RecordingEnvironment& env) {
    env.timings.thread_join_bound = 2s;
    env.timings.fanout_send_bound = 200ms;
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the microphone's level emitter alone. The hook holds its own copy of the shared future,
  // and once the promise is set each later wait returns at once.
  on_emit = [released](std::string_view event) {
    if (event == "microphone-audio-level") released.wait();
  };
  ASSERT_TRUE(start());
  // Shows that the fan-out gave up on the stuck emitter after its bound, before the stop comes
  // into play.
  ASSERT_TRUE(logs.wait_for("microphone-audio-level took no audio for 200 ms", 10s));
  ASSERT_TRUE(both_streaming()) << "the speech-to-text workers still get their audio";
  auto stopping = std::async(std::launch::async, [&] { return stop_recording(transcriber); });
  const bool returned = stopping.wait_for(30s) == std::future_status::ready;
  // Released before the assertion: leaving the test early with the emitter still blocked would
  // keep the fixture's teardown from finishing cleanly.
  release.set_value();
  ASSERT_TRUE(returned) << "the stop hung";
  StopOutcome stopped = stopping.get();
  EXPECT_FALSE(stopped.error) << "a level emitter's failure does not fail the stop";
  EXPECT_EQ(stopped.upload.capture_id, "capture-1");
  EXPECT_TRUE(
      logs.contains("Failed to join murmurscope-microphone-audio-level-level: "
                    "murmurscope-microphone-audio-level-level did not end within 2000 ms"));
  // The lost blocks are summed up in one line, not logged one by one.
  EXPECT_EQ(logs.count_containing("microphone-audio-level: dropped "), 1u);
  EXPECT_FALSE(logs.contains("murmurscope-mic-stt took no audio"));
  // The released emitter ends by itself; it uses the fixture until then.
  EXPECT_TRUE(logs.wait_for("Audio level emitter stopped for microphone-audio-level", 10s));
}

TEST_F(RecordingTest, ASessionDroppedWithoutAStopDoesNotWaitForAStuckLevelEmitter) {
  adjust = [](RecordingEnvironment& env) { env.timings.thread_join_bound = 2s; };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Shared with the hook, which is a member of the fixture and so outlives this test's local
  // variables.
  auto stuck = std::make_shared<std::atomic<bool>>(false);
  on_emit = [released, stuck](std::string_view event) {
    if (event != "microphone-audio-level") return;
    stuck->store(true);
    released.wait();
  };
  ASSERT_TRUE(start());
  // Without this wait the session could be gone before the emitter blocks, and the test would pass
  // without trying the case.
  ASSERT_TRUE(test_support::eventually([&] { return stuck->load(); }));
  auto dropping = std::async(std::launch::async, [&] {
    // Cleared by hand because stop_recording is not called. With the session reset as well, the
    // fixture's destructor finds nothing to stop.
    transcriber.recording_in_progress = false;
    transcriber.session.reset();
  });
  const bool returned = dropping.wait_for(30s) == std::future_status::ready;
  // Comes before the assertion, so that a failed test does not leave the emitter blocked during
  // teardown.
  release.set_value();
  dropping.get();
  ASSERT_TRUE(returned) << "dropping the session hung";
  EXPECT_TRUE(
      logs.contains("Failed to join murmurscope-microphone-audio-level-level: "
                    "murmurscope-microphone-audio-level-level did not end within 2000 ms"));
  // The loopback is closed even though one emitter did not end within its bound.
  EXPECT_EQ(sim->live_loopbacks(), 0u);
  EXPECT_TRUE(logs.wait_for("Audio level emitter stopped for microphone-audio-level", 10s));
}

// Sources that fail or hang in their start, for the undo of a failed start.
class ScriptedSource final : public CaptureSource {
 public:
  enum class Mode { Fail, Hang };
  ScriptedSource(Mode mode, std::shared_ptr<std::atomic<bool>> release)
      : mode_(mode), release_(std::move(release)) {}
  // Both modes end in the same error. Hang first polls the flag every millisecond, so the thread
  // inside it can end only after the test sets the flag.
  std::expected<platform::audio::audio_processor::SampleRingConsumer, AudioSourceError> start(
      std::size_t, platform::audio::manager::SourceErrorForwarder) override {
    if (mode_ == Mode::Hang) {
      while (!release_->load()) std::this_thread::sleep_for(1ms);
    }
    return std::unexpected(
        AudioSourceError(AudioSourceError::Kind::DeviceUnavailable, "No default input device"));
  }
  std::expected<void, AudioSourceError> stop() override { return {}; }
  platform::audio::DeviceInfo device_info() const override { return {}; }

 private:
  Mode mode_;
  std::shared_ptr<std::atomic<bool>> release_;
};

TEST_F(RecordingTest, EachFailingCaptureStartUndoesWhatWasStarted) {
  // Each case replaces the source of one label; the other label keeps its real capture on the
  // simulated system.
  struct Case {
    const char* name;
    std::string failing;  // the label whose source fails
    ScriptedSource::Mode mode;
    std::string text;
  };
  const Case cases[] = {
      {"microphone fails", "microphone", ScriptedSource::Mode::Fail,
       "Audio source error: Audio device unavailable: No default input device"},
      {"system audio fails after the microphone confirmed", "system audio",
       ScriptedSource::Mode::Fail,
       "Audio source error: Audio device unavailable: No default input device"},
      {"microphone never confirms", "microphone", ScriptedSource::Mode::Hang,
       "Audio source error: Failed to initialize audio system: Timed out waiting for microphone "
       "worker startup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Set again in each round, since every start applies the current hook to a new environment. It
    // refers to the loop's variables, which live until the start has returned.
    adjust = [&](RecordingEnvironment& env) {
      // Only the hanging source meets the short limit; a real start under load may be slow.
      if (c.mode == ScriptedSource::Mode::Hang) env.timings.capture.start_confirmation_limit = 1s;
      // The release flag is captured by value, so a source that is still hanging keeps it alive.
      env.capture_source = [&, release](std::string_view label) -> std::unique_ptr<CaptureSource> {
        if (label == c.failing) return std::make_unique<ScriptedSource>(c.mode, release);
        return label == "microphone"
                   ? platform::audio::manager::microphone_capture(*sim)
                   : platform::audio::manager::system_audio_capture(sim, processes);
      };
    };
    // The server's records pile up over the rounds, so the check at the end begins at this index
    // and leaves out earlier attempts.
    const std::size_t before = realtime.connection_count();
    // Lets the hung source go only after the log says that the start gave up on it, so that the
    // time limit decides the case and not the release. For the failing modes it returns at once.
    auto hang_release = std::async(std::launch::async, [&] {
      if (c.mode == ScriptedSource::Mode::Hang &&
          logs.wait_for("microphone audio worker did not confirm startup", 10s))
        release->store(true);
    });
    auto started = start();
    // Joined before the first assertion, so the helper has finished with this round's variables.
    hang_release.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.text);
    EXPECT_FALSE(transcriber.recording_in_progress);
    EXPECT_FALSE(transcriber.session);
    EXPECT_EQ(sim->live_input_streams(), 0u) << "a confirmed microphone was stopped again";
    EXPECT_TRUE(transcript::list_journals(journals.path()).empty()) << "nothing to recover";
    EXPECT_EQ(sim->live_loopbacks(), 0u);
    // Both streams were closed: every connection of this attempt ended its session.
    EXPECT_TRUE(realtime.wait_until(
        [&](const Records& records) {
          for (std::size_t i = before; i < records.size(); ++i)
            if (records[i].upgraded && !records[i].ended) return false;
          return true;
        },
        10s));
  }
}

// The figures are a block count and a peak. A warning is due only after more than 60 s, and only
// if nothing reached a peak of 0.0001: 0.00009 is still silent, 0.0001 is not. A NaN peak counts
// as silent, and since each comparison with NaN is false, turning the check round to "peak below
// the limit" would change that case.
TEST(SilentSystemAudio, DecisionAndTags) {
  struct Case {
    const char* name;
    std::chrono::milliseconds elapsed;
    StreamFigures system;
    bool due;
  };
  const Case cases[] = {
      {"61 s without a block", 61s, {0, 0.0F}, true},
      {"exactly 60 s", 60s, {0, 0.0F}, false},
      {"quiet blocks", 61s, {1000, 0.00009F}, true},
      {"just audible", 61s, {1000, 0.0001F}, false},
      {"a NaN peak", 61s, {5, std::numeric_limits<float>::quiet_NaN()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(silent_system_audio_due(c.elapsed, c.system), c.due);
  }
  // An unknown device name becomes "unknown" instead of leaving its tag out.
  auto tags = silent_audio_tags(StreamFigures{100, 0.2F}, std::nullopt, "2.3.6");
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"warning", "system_audio_silent"},
                                                      {"target_os", "windows"},
                                                      {"app_version", "2.3.6"},
                                                      {"system_audio_device", "unknown"},
                                                      {"microphone_had_audio", "true"}}));
  auto without_mic = silent_audio_tags(std::nullopt, "Speakers", "2.3.6");
  // Without microphone figures the microphone_had_audio tag is left out, so four of the five tags
  // remain.
  EXPECT_EQ(without_mic.size(), 4u);
  EXPECT_EQ(without_mic["system_audio_device"], "Speakers");
  // No blocks means no audio, even with a peak of 0.5: the peak alone is not enough.
  EXPECT_EQ(silent_audio_tags(StreamFigures{0, 0.5F}, std::nullopt, "v")["microphone_had_audio"],
            "false");
}

}  // namespace
}  // namespace murmurscope::transcriber
