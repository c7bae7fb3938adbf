// The session loop against a realtime service that misbehaves the way real networks and
// services do: new sessions that number and time their turns from zero again, a peer that
// stops reading or goes silent, a burst right before the stop, a service that keeps talking
// after "Terminate", a session token refreshed during the meeting, a reset connection.
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/stt/pcm/pcm.h"
#include "session_fixture.h"
#include "transcript/shared_transcript.h"

namespace murmurscope::platform::stt {
namespace {

constexpr auto kStopBound = 3s;  // what the recording's stop waits for a stream

std::string turn_message(std::uint64_t order, std::string_view text, std::int64_t start_ms,
                         std::int64_t end_ms) {
  return fmt::format(R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,)"
                     R"("words":[{{"start":{},"end":{}}}]}})",
                     order, text, start_ms, end_ms);
}

std::size_t pcm_bytes(std::size_t samples) {
  std::vector<float> block(samples, 0.25F);
  return pcm::to_speech_pcm(block, false, 48000, 16000).size();
}

using NetworkFaultsTest = SessionLoopTest;

// Each connection numbers its two turns 0 and 1 and times them from its own first audio; the
// stream must hand them on after the turns of the connections before it, in meeting time. A lost
// connection's audio after its last turn goes again on the next one, which starts there.
TEST_F(NetworkFaultsTest, TurnsOfEveryConnectionReachTheUploadBodyOnceInMeetingOrder) {
  for (std::size_t connections : {2U, 3U}) {
    SCOPED_TRACE(connections);
    {
      std::lock_guard lock(mutex_);
      outputs_.clear();
    }
    auto store = std::make_shared<transcript::SharedTranscript>("capture-1");
    auto stream = started_stream(false, transcript::on_text_output(store));
    std::vector<std::string> expected_texts;
    std::vector<TextOutput> expected;
    std::int64_t audio_end_ms = 0;  // all the audio pushed
    std::int64_t first_ms = 0;      // where the live connection's first audio lies
    for (std::size_t c = 0; c < connections; ++c) {
      ASSERT_TRUE(eventually([&] { return stream->connected(); }));
      const std::size_t index = live();
      // (c + 1) seconds of audio: whole 32,000-byte frames.
      const std::size_t seconds = c + 1;
      ASSERT_TRUE(stream->push_audio(block(48000 * seconds)));
      audio_end_ms += 1000 * static_cast<std::int64_t>(seconds);
      const auto bytes = static_cast<std::size_t>(32 * (audio_end_ms - first_ms));
      ASSERT_TRUE(realtime_.wait_until(
          [&](const Records& r) { return r[index].binary_bytes == bytes; }, kBound))
          << realtime_.records()[index].binary_bytes << " of " << bytes << " bytes";
      for (std::uint64_t order : {0U, 1U}) {
        std::string text = fmt::format("Connection {} turn {}.", c, order);
        std::int64_t start = 100 + 500 * static_cast<std::int64_t>(order);
        realtime_.send_text(index, turn_message(order, text, start, start + 300));
        expected.push_back(TextOutput{std::to_string(2 * c + order), text, std::nullopt,
                                      AudioSource::Microphone, first_ms + start,
                                      first_ms + start + 300});
        expected_texts.push_back(text);
      }
      ASSERT_TRUE(eventually([&] { return outputs().size() == expected.size(); }));
      first_ms += 900;  // the end of the connection's last turn
      if (c + 1 == connections) break;
      // The service ends its session one way or the other; the stream reconnects by itself.
      if (c % 2 == 0) {
        realtime_.drop(index);
      } else {
        realtime_.close(index, 1001);
      }
      ASSERT_TRUE(realtime_.wait_until(
          [&](const Records& r) { return r.size() > index + 1 && r.back().upgraded; }, kBound));
    }
    stream->close();
    ASSERT_TRUE(stream->wait_finished(kBound));
    EXPECT_EQ(outputs(), expected);

    transcript::TranscriptUpload body = store->into_transcript_upload();
    ASSERT_EQ(body.sentences.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(body.sentences[i].content, expected_texts[i]);
      EXPECT_EQ(body.sentences[i].start, static_cast<float>(expected[i].start / 1000));
      EXPECT_EQ(body.sentences[i].end, static_cast<float>(expected[i].end / 1000));
    }
  }
}

// 10 ms of 48 kHz mono audio whose samples all tell the block's number once converted.
std::vector<float> numbered_block(std::size_t number) {
  return std::vector<float>(480, static_cast<float>((number + 1) * 16) / 32767.0F);
}

// The numbers of the blocks in a connection's audio, in order (each once).
std::vector<std::size_t> block_numbers(const std::string& pcm) {
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                            (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
    const auto number = static_cast<std::size_t>(std::lround(sample / 16.0)) - 1;
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
  }
  return numbers;
}

std::optional<std::size_t> live_connection(const Records& records) {
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].upgraded && !records[i].ended) return i;
  return std::nullopt;
}

// Both sources speak at the same moment four times while the system audio's connection is lost
// three times (each time the service refuses it for a while): the turns of each moment stay
// side by side in the merged transcript, at the moment they were said, and every block of audio,
// those around each loss too, reaches the service.
TEST_F(NetworkFaultsTest, ASourceThatReconnectsKeepsItsPlaceBesideTheOther) {
  RealtimeServer::Options options;
  options.keep_audio = true;
  RealtimeServer mic_service(options);
  RealtimeServer system_service(options);
  auto store = std::make_shared<transcript::SharedTranscript>("capture-1");
  auto make_stream = [&](AudioSource source, RealtimeServer& service) {
    SttEnvironment env = environment();
    env.realtime.realtime_host = service.host();
    env.realtime.ca_pem = service.ca_pem();
    auto stream = std::make_unique<AssemblyStream>([this] { return session_token(); }, source,
                                                   false, SttMode::Default, std::move(env));
    stream->subscribe([this, store](TextOutput turn) {
      {
        std::lock_guard lock(mutex_);
        outputs_.push_back(turn);
      }
      store->add(std::move(turn));
    });
    EXPECT_TRUE(stream->start());
    return stream;
  };
  auto mic = make_stream(AudioSource::Microphone, mic_service);
  auto system = make_stream(AudioSource::SystemAudio, system_service);

  // Both sources, a 10 ms block every 10 ms, as the capture gives them.
  std::atomic<std::size_t> pushed{0};
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    auto next = std::chrono::steady_clock::now();
    while (pushing) {
      auto block = numbered_block(pushed);
      (void)mic->push_audio(block);
      (void)system->push_audio(block);
      ++pushed;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });

  constexpr std::size_t kMoments = 4;
  for (std::size_t k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(k);
    // Said 200 ms before the k-th second of the meeting, heard once both services have it.
    const std::size_t said_block = (k + 1) * 100 - 20;
    std::map<AudioSource, std::size_t> first_block;
    for (auto [source, service] : {std::pair{AudioSource::Microphone, &mic_service},
                                   std::pair{AudioSource::SystemAudio, &system_service}}) {
      std::optional<std::size_t> index;
      ASSERT_TRUE(service->wait_until(
          [&](const Records& r) {
            index = live_connection(r);
            if (!index) return false;
            auto numbers = block_numbers(r[*index].binary_data);
            if (numbers.empty() || numbers.back() < said_block + 10) return false;
            first_block[source] = numbers.front();
            return true;
          },
          10s));
      // The connection's own time: milliseconds of the audio it received.
      const auto start = static_cast<std::int64_t>(said_block - first_block[source]) * 10;
      const std::string who = source == AudioSource::Microphone ? "Microphone" : "System";
      service->send_text(
          *index, turn_message(k, fmt::format("{} at moment {}.", who, k), start, start + 150));
    }
    ASSERT_TRUE(eventually([&] { return outputs().size() == 2 * (k + 1); }));
    if (k + 1 == kMoments) break;
    const std::size_t before = system_service.connection_count();
    system_service.script_handshakes(
        std::vector<RealtimeServer::Handshake>(3, RealtimeServer::Handshake::Refuse));
    system_service.drop(*live_connection(system_service.records()));
    ASSERT_TRUE(system_service.wait_until(
        [&](const Records& r) { return r.size() >= before + 4 && r.back().upgraded; }, 10s));
  }
  pushing = false;
  pusher.join();
  mic->close();
  system->close();
  ASSERT_TRUE(mic->wait_finished(kStopBound));
  ASSERT_TRUE(system->wait_finished(kStopBound));

  // Side by side, at the moment they were said.
  std::map<std::string, TextOutput> by_text;
  for (const auto& turn : outputs()) by_text[turn.text] = turn;
  for (std::size_t k = 0; k < kMoments; ++k) {
    const auto& m = by_text.at(fmt::format("Microphone at moment {}.", k));
    const auto& s = by_text.at(fmt::format("System at moment {}.", k));
    const std::int64_t said_ms = static_cast<std::int64_t>((k + 1) * 100 - 20) * 10;
    EXPECT_NEAR(m.start, said_ms, 10) << k;
    EXPECT_NEAR(s.start, said_ms, 10) << k;
  }
  transcript::TranscriptUpload body = store->into_transcript_upload();
  ASSERT_EQ(body.sentences.size(), 2 * kMoments);
  for (std::size_t i = 0; i < body.sentences.size(); ++i) {
    EXPECT_TRUE(body.sentences[i].content.ends_with(fmt::format("moment {}.", i / 2)))
        << i << ": " << body.sentences[i].content;
  }

  // Every block pushed reached each service, across all the system audio's connections.
  for (auto* service : {&mic_service, &system_service}) {
    std::set<std::size_t> heard;
    for (const auto& record : service->records())
      for (auto number : block_numbers(record.binary_data)) heard.insert(number);
    std::vector<std::size_t> missing;
    for (std::size_t number = 0; number < pushed; ++number)
      if (!heard.contains(number)) missing.push_back(number);
    EXPECT_TRUE(missing.empty()) << missing.size() << " blocks missing, the first "
                                 << missing.front();
  }
  // Each loss is counted and logged once: a dropped connection (seen by the reader, or by a send
  // that failed first), or (when the service's side still held unread audio as it closed) a
  // reset.
  const std::size_t dropped =
      logs_.count_containing("Assembly websocket connection dropped for system") +
      logs_.count_containing("AssemblyAI entering reconnect mode for system");
  const std::size_t reset = logs_.count_containing("Assembly websocket error for system");
  EXPECT_EQ(dropped + reset, 3U) << logs_.text();
  EXPECT_TRUE(logs_.contains(
      fmt::format("websocket_error_events={}, websocket_drop_events={}", reset, dropped)));
}

// Both connections stop reading after the upgrade and never answer a ping. The first is left
// when a send passes its bound; on the second, close() comes while a send is stuck and the
// stream still ends within the stop's bound.
TEST_F(NetworkFaultsTest, APeerThatStopsReadingIsLeftAndCannotHoldTheStop) {
  RealtimeServer::Options options;
  options.receive_buffer_bytes = 4096;
  RealtimeServer deaf(options);
  // Audio queued before the first drop still goes out on the next connection, which may stall
  // and be left too before the test looks: every connection the test can meet is deaf.
  deaf.script_handshakes(
      std::vector<RealtimeServer::Handshake>(6, RealtimeServer::Handshake::Deaf));
  auto stream = started_stream(false, {}, [&](SttEnvironment& env) {
    env.realtime.realtime_host = deaf.host();
    env.realtime.send_timeout = 500ms;
    env.realtime.idle_timeout = 0ms;  // only the send bound may notice
    // The flood leaves as fast as the socket takes it, not at the catch-up pace.
    env.timings.catch_up_bytes_per_second = 1'000'000'000;
  });
  // Far more than the kernel buffers between the two ends can hold: ten-second blocks.
  auto flood = [&] {
    for (int i = 0; i < 40 && stream->connected(); ++i)
      ASSERT_TRUE(stream->push_audio(block(480000)));
  };
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  flood();
  ASSERT_TRUE(eventually([&] {
    return logs_.contains(
        "AssemblyAI entering reconnect mode for microphone: audio chunk send failed: Failed to "
        "send audio chunk: send not finished within 500 ms; connection dropped");
  })) << logs_.text();
  ASSERT_TRUE(
      deaf.wait_until([](const Records& r) { return r.size() >= 2 && r[1].upgraded; }, kBound))
      << logs_.text();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));

  flood();
  stream->close();
  EXPECT_TRUE(stream->wait_finished(kStopBound));
  // Two records for the first stuck send; at least one more for a later one (the send cut at the
  // stop, or the queued audio's on the next connection).
  EXPECT_GE(logs_.count_containing("send not finished within 500 ms"), 3U);
}

TEST_F(NetworkFaultsTest, ASilentPeerIsDetectedAndReplaced) {
  realtime_.script_handshakes({RealtimeServer::Handshake::Deaf});
  auto stream =
      started_stream(false, {}, [](SttEnvironment& env) { env.realtime.idle_timeout = 400ms; });
  ASSERT_TRUE(realtime_.wait_until(
      [](const Records& r) { return r.size() >= 2 && r.back().upgraded; }, kBound));
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  EXPECT_TRUE(logs_.contains(
      "Assembly websocket error for microphone: Transport(\"no data from the peer for 400 ms "
      "(keep-alive ping unanswered)\")"));
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  EXPECT_TRUE(logs_.contains("websocket_error_events=1"));
}

// The stop's final drain is a burst just before close(): every byte of it, the part under one
// frame too, leaves before "Terminate".
TEST_F(NetworkFaultsTest, ABurstRightBeforeCloseLeavesBeforeTerminate) {
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t c = live();
  std::size_t pushed = 0;
  for (int i = 0; i < 53; ++i) {
    ASSERT_TRUE(stream->push_audio(block()));
    pushed += pcm_bytes(480);
  }
  ASSERT_TRUE(stream->push_audio(block(333)));
  pushed += pcm_bytes(333);
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  ASSERT_TRUE(realtime_.wait_until([c](const Records& r) { return r[c].close_received; }, kBound));
  auto record = realtime_.records()[c];
  // All of it, the last frame filled up with silence to the service's minimum.
  ASSERT_FALSE(record.binary_sizes.empty());
  for (std::size_t size : record.binary_sizes) EXPECT_GE(size, kMinimumFrameBytes);
  EXPECT_GE(record.binary_bytes, pushed);
  EXPECT_LT(record.binary_bytes, pushed + kMinimumFrameBytes);
  EXPECT_EQ(record.binary_after_terminate, 0U);
  EXPECT_EQ(record.texts, std::vector<std::string>{R"({"type":"Terminate"})"});
}

TEST_F(NetworkFaultsTest, AServiceThatKeepsTalkingAfterTerminateCannotHoldTheFinish) {
  realtime_.chatter_after_terminate(turn_message(9, "Still here.", 10, 20), 20ms);
  auto stream = started_stream(false, {}, [](SttEnvironment& env) {
    env.timings.drain_wait = 500ms;  // never reached: a message comes every 20 ms
    env.timings.drain_limit = 400ms;
    env.timings.finish_limit = 1000ms;
  });
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  EXPECT_FALSE(outputs().empty());  // turns of the drain are still handled
  EXPECT_TRUE(logs_.contains("Closing Assembly transcription session for microphone"));
  EXPECT_TRUE(logs_.contains("AssemblyAI transcription task completed for microphone"));
}

// After the hourly refresh the token service refuses the old session token; the reconnect must
// ask with the new one. While there is no session at all, the last token known is used.
TEST_F(NetworkFaultsTest, EveryReconnectAsksWithTheCurrentSessionToken) {
  std::atomic<bool> refreshed{false};
  tokens_.route("POST", "/api/v1/user/transcription_token",
                [&](const test_support::RecordedRequest& request) {
                  if (refreshed && request.header("Authorization") == "Bearer session-1") {
                    return ScriptedResponse::json(401, R"({"error":"expired"})");
                  }
                  return ScriptedResponse::json(
                      200, fmt::format(R"({{"token":"tok-{}"}})", ++token_count_));
                });
  set_session_token("session-1");
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));

  set_session_token("session-2");
  refreshed = true;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) set_session_token(std::nullopt);
    const std::size_t before = realtime_.connection_count();
    realtime_.drop(before - 1);
    ASSERT_TRUE(realtime_.wait_until(
        [before](const Records& r) { return r.size() > before && r.back().upgraded; }, kBound));
    ASSERT_TRUE(eventually([&] { return stream->connected(); }));
    EXPECT_EQ(tokens_.requests().back().header("Authorization").value_or(""), "Bearer session-2");
  }
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  EXPECT_FALSE(logs_.contains("unrecoverable"));
}

TEST_F(NetworkFaultsTest, AResetMidStreamIsCountedAndLogged) {
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t c = live();
  realtime_.reset(c);
  ASSERT_TRUE(realtime_.wait_until(
      [c](const Records& r) { return r.size() > c + 1 && r.back().upgraded; }, kBound));
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  EXPECT_TRUE(logs_.contains(
      "Assembly websocket error for microphone: Transport(\"connection reset by the peer\")"));
  EXPECT_TRUE(logs_.contains("websocket_close_events=0, websocket_error_events=1"));
}

// An attempt abandoned at its time limit is one failure with one record; the cancelled token
// request adds none of its own.
TEST_F(NetworkFaultsTest, AnAbandonedAttemptLogsOnlyItsTimeOut) {
  ScriptedResponse silent;
  silent.never_answer = true;
  tokens_.route("POST", "/api/v1/user/transcription_token", silent);
  auto stream =
      started_stream(false, {}, [](SttEnvironment& env) { env.timings.attempt_limit = 200ms; });
  ASSERT_TRUE(eventually([&] {
    return logs_.contains(
        "AssemblyAI reconnect failed for microphone: AssemblyAI reconnect attempt timed out "
        "after 0 seconds");
  }));
  ASSERT_TRUE(tokens_.wait_for_requests(2, kBound));  // the next attempt has started
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kStopBound));
  EXPECT_FALSE(logs_.contains("Failed to fetch AssemblyAI token from"));
}

}  // namespace
}  // namespace murmurscope::platform::stt
