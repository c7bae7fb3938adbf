// The session loop's main paths against the local realtime server and token service.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/stt/pcm/pcm.h"
#include "session_fixture.h"

namespace murmurscope::platform::stt {
namespace {

TEST_F(SessionLoopTest, HandshakeCarriesTokenHeadersAndQuery) {
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  auto records = realtime_.records();
  ASSERT_GE(records.size(), 1U);
  const auto& record = records.back();
  EXPECT_EQ(record.path, "/v3/ws");
  EXPECT_EQ(record.query,
            "speech_model=universal-streaming-multilingual&sample_rate=16000&format_turns=true"
            "&min_end_of_turn_silence_when_confident=560&end_of_turn_confidence_threshold=0.85");
  EXPECT_EQ(record.headers.at("authorization"),
            fmt::format("tok-{}", records.size()));  // trimmed, no scheme
  EXPECT_EQ(record.headers.at("accept"), "application/json");

  auto requests = tokens_.requests();
  ASSERT_GE(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/user/transcription_token");
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer session-token");
  EXPECT_TRUE(requests[0].body.empty());

  stream->close();
  EXPECT_TRUE(stream->wait_finished(kBound));
  EXPECT_FALSE(logs_.contains("tok-"));
  EXPECT_FALSE(logs_.contains("session-token"));
}

TEST_F(SessionLoopTest, FramesAreCutBetweenMinimumAndMaximumThenTerminateAndClose) {
  RealtimeServer::Options options;
  options.keep_audio = true;
  RealtimeServer service(options);
  auto stream = started_stream(false, {}, [&](SttEnvironment& env) {
    env.realtime.realtime_host = service.host();
    env.realtime.ca_pem = service.ca_pem();
  });
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t c = service.connection_count() - 1;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(stream->push_audio(block()));  // 5 × 320 bytes
  ASSERT_TRUE(
      service.wait_until([c](const Records& r) { return r[c].binary_sizes.size() == 1; }, kBound));
  ASSERT_TRUE(stream->push_audio(block(60000)));  // 40,000 bytes
  ASSERT_TRUE(
      service.wait_until([c](const Records& r) { return r[c].binary_sizes.size() == 3; }, kBound));
  // 1,280 bytes wait, their samples counting up so that the tail can be told apart.
  std::vector<float> tail(4 * 480);
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<float>(i % 200 + 1) / 1000.0F;
  const std::vector<std::uint8_t> tail_pcm = pcm::to_speech_pcm(tail, false, 48000, 16000);
  ASSERT_EQ(tail_pcm.size(), 1280U);
  ASSERT_TRUE(stream->push_audio(tail));
  std::this_thread::sleep_for(100ms);  // several flush ticks: nothing under 1,600 bytes leaves
  EXPECT_EQ(service.records()[c].binary_sizes.size(), 3U);

  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
  ASSERT_TRUE(service.wait_until([c](const Records& r) { return r[c].close_received; }, kBound));
  auto record = service.records()[c];
  // At the close the remainder leaves too, as the last frame before Terminate, filled up with
  // silence to the 1,600 bytes the service takes: every sample of the tail, then zeros.
  EXPECT_EQ(record.binary_sizes, (std::vector<std::size_t>{1600, 32000, 8000, 1600}));
  ASSERT_EQ(record.binary_data.size(), 1600U + 32000U + 8000U + 1600U);
  const std::string last = record.binary_data.substr(record.binary_data.size() - 1600);
  EXPECT_EQ(last.substr(0, 1280), std::string(tail_pcm.begin(), tail_pcm.end()));
  EXPECT_EQ(last.substr(1280), std::string(320, '\0'));
  EXPECT_EQ(record.texts, (std::vector<std::string>{R"({"type":"Terminate"})"}));
  EXPECT_EQ(record.binary_after_terminate, 0U);
  EXPECT_FALSE(record.close_code.has_value());  // a close frame without payload
  EXPECT_TRUE(logs_.contains("Closing Assembly transcription session for microphone"));
  EXPECT_TRUE(logs_.contains(fmt::format(
      "Assembly transcription loop exited for microphone with metrics: reconnect_attempts={}, "
      "reconnect_failures={}, websocket_close_events=0, websocket_error_events=0",
      c + 1, c)));
  EXPECT_FALSE(logs_.contains("Failed to send close frame"));
}

TEST_F(SessionLoopTest, TurnsArrivingDuringTheDrainAreHandledBeforeTheFinishIsReported) {
  realtime_.on_terminate(
      {R"({"type":"Turn","turn_order":4,"transcript":"last words","end_of_turn":true,"words":[{"start":10,"end":20}]})",
       R"({"type":"Termination"})"},
      /*close_after=*/true, 50ms);
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  realtime_.send_text(
      live(),
      R"({"type":"Turn","turn_order":3,"transcript":"early","end_of_turn":true,"words":[{"start":1,"end":2}]})");
  ASSERT_TRUE(eventually([&] { return outputs().size() == 1; }));

  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
  auto got = outputs();
  ASSERT_EQ(got.size(), 2U);  // observable at once: the finish waited for the last turn
  EXPECT_EQ(got[1].segment, "4");
  EXPECT_EQ(got[1].text, "last words");
  EXPECT_TRUE(logs_.contains(
      fmt::format("Assembly session began for microphone: Session session-{}", live())));
  EXPECT_FALSE(logs_.contains("Failed to send close frame"));  // the service closed first
}

// A busy service finishes the meeting's last turn 2 s after "Terminate", then ends its session
// with "Termination": the turn is kept, and the drain ends there, within the stop's bound.
TEST_F(SessionLoopTest, ASlowLastTurnIsKeptAndTerminationEndsTheDrain) {
  realtime_.on_terminate(
      {R"({"type":"Turn","turn_order":0,"transcript":"The slow last words.","end_of_turn":true,"words":[{"start":10,"end":900}]})",
       R"({"type":"Termination"})"},
      /*close_after=*/false, 0ms, /*first=*/2000ms);
  auto stream = started_stream(false, {}, [](SttEnvironment& env) { env.timings = {}; });
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  ASSERT_TRUE(stream->push_audio(block(48000)));  // 1 s
  const std::size_t c = live();
  ASSERT_TRUE(
      realtime_.wait_until([c](const Records& r) { return r[c].binary_bytes == 32000; }, kBound));

  const auto closed_at = std::chrono::steady_clock::now();
  stream->close();
  // The stop waits 3 s for both streams together.
  ASSERT_TRUE(stream->wait_finished(3s));
  const auto took = std::chrono::steady_clock::now() - closed_at;
  auto got = outputs();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].text, "The slow last words.");
  EXPECT_GE(took, 2s);
  EXPECT_TRUE(logs_.contains("Assembly message ignored for microphone (Termination)"));
  EXPECT_FALSE(logs_.contains("had not ended the session"));
  std::printf(
      "[ figure ] slow last turn: %zu of 1 turns in the body, the drain took %lld ms\n", got.size(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(SessionLoopTest, LostConnectionsReconnectWithAFreshToken) {
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t first = live();
  realtime_.drop(first);  // no close frame
  ASSERT_TRUE(realtime_.wait_until(
      [first](const Records& r) { return r.size() > first + 1 && r.back().upgraded; }, kBound));
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t second = live();
  EXPECT_EQ(realtime_.records()[second].headers.at("authorization"),
            fmt::format("tok-{}", second + 1));

  realtime_.close(second, 1001);  // the service closes
  ASSERT_TRUE(realtime_.wait_until(
      [second](const Records& r) { return r.size() > second + 1 && r.back().upgraded; }, kBound));
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t third = live();
  EXPECT_EQ(realtime_.records()[third].headers.at("authorization"),
            fmt::format("tok-{}", third + 1));

  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
  EXPECT_EQ(logs_.count_containing("AssemblyAI reconnected for microphone"), 2U);
  EXPECT_TRUE(logs_.contains(
      "Assembly websocket closed by server for microphone: Some(CloseFrame { code: 1001"));
  EXPECT_TRUE(logs_.contains(
      fmt::format("reconnect_attempts={}, reconnect_failures={}, websocket_close_events=1, "
                  "websocket_error_events=0, websocket_drop_events=1",
                  third + 1, third - 2)));
  // The TLS connection that ended without a close frame: one line.
  EXPECT_EQ(logs_.count_containing("Assembly websocket connection dropped for microphone"), 1U);
}

TEST_F(SessionLoopTest, RefusedTokenEndsTheLoopWithoutRetries) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    logs_.clear();
    tokens_.clear_requests();
    tokens_.route("POST", "/api/v1/user/transcription_token",
                  ScriptedResponse::json(status, R"({"error":"no"})"));
    auto stream = started_stream();
    ASSERT_TRUE(stream->wait_finished(kBound));
    std::this_thread::sleep_for(300ms);  // three reconnect ticks
    EXPECT_EQ(tokens_.request_count(), 1U);
    EXPECT_EQ(realtime_.connection_count(), 0U);
    std::string status_text = net::status_text(status);
    EXPECT_EQ(logs_.count_containing(fmt::format(
                  "AssemblyAI token fetch failed from {} with status {}: {{\"error\":\"no\"}}",
                  tokens_.url("/api/v1/user/transcription_token"), status_text)),
              1U);
    EXPECT_TRUE(logs_.contains(
        fmt::format("AssemblyAI hit an unrecoverable error for microphone, stopping transcription: "
                    "AssemblyAI token fetch rejected with HTTP {}; not retrying",
                    status_text)));
    EXPECT_TRUE(logs_.contains(
        "AssemblyAI transcription task failed for microphone: AssemblyAI token fetch rejected"));
    EXPECT_FALSE(logs_.contains("with metrics"));
  }
}

TEST_F(SessionLoopTest, OtherTokenFailuresAreRetriedEveryTick) {
  tokens_.route("POST", "/api/v1/user/transcription_token", ScriptedResponse::json(503, "busy"));
  auto stream = started_stream();
  ASSERT_TRUE(tokens_.wait_for_requests(3, kBound));
  EXPECT_TRUE(
      logs_.contains("AssemblyAI reconnect failed for microphone: Failed to fetch assembly token: "
                     "HTTP 503 Service Unavailable"));
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
  EXPECT_EQ(realtime_.connection_count(), 0U);
}

TEST_F(SessionLoopTest, BadTokenAnswersAreRetriedFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":"  "})", "AssemblyAI token is empty"},
      {"{\"token\":\"ab\\ncd\"}", "Invalid AssemblyAI authorization header: "},
      {R"({"token":"abc"} trailing)", "Failed to parse assembly token response: "},
      {R"({"token":"a","token":"b"})", "Failed to parse assembly token response: "},
      {R"({"token":5})", "Failed to parse assembly token response: "},
  };
  for (const auto& [body, failure] : cases) {
    SCOPED_TRACE(body);
    logs_.clear();
    tokens_.route("POST", "/api/v1/user/transcription_token", ScriptedResponse::json(200, body));
    auto stream = started_stream();
    ASSERT_TRUE(eventually(
        [&] { return logs_.contains("AssemblyAI reconnect failed for microphone: " + failure); }));
    stream->close();
    ASSERT_TRUE(stream->wait_finished(kBound)) << logs_.text();
    EXPECT_FALSE(logs_.contains("ab\ncd"));
  }
  EXPECT_EQ(realtime_.connection_count(), 0U);
  // A tab inside the token passes and goes out unchanged.
  tokens_.route("POST", "/api/v1/user/transcription_token",
                ScriptedResponse::json(200, R"({"token":"\nab\tcd\n"})"));
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  EXPECT_EQ(realtime_.records()[live()].headers.at("authorization"), "ab\tcd");
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
}

TEST_F(SessionLoopTest, StalledHandshakeIsCutAtTheAttemptLimit) {
  realtime_.script_handshakes({RealtimeServer::Handshake::Stall});
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  EXPECT_TRUE(logs_.contains(
      "AssemblyAI reconnect failed for microphone: AssemblyAI reconnect attempt timed out after"));
  // The abandoned attempt let go of its connection.
  EXPECT_TRUE(realtime_.wait_until([](const Records& r) { return r[0].ended; }, kBound));
  EXPECT_GE(realtime_.records().size(), 2U);
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
}

TEST_F(SessionLoopTest, RefusedHandshakeIsARetriedFailure) {
  realtime_.script_handshakes({RealtimeServer::Handshake::Refuse});
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  EXPECT_TRUE(logs_.contains(
      "AssemblyAI reconnect failed for microphone: Failed to establish AssemblyAI websocket: "));
  EXPECT_GE(tokens_.request_count(), 2U);  // a fresh token for the retry
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
}

TEST_F(SessionLoopTest, CloseWhileWaitingEndsWithoutFinishing) {
  tokens_.route("POST", "/api/v1/user/transcription_token", ScriptedResponse::json(500, ""));
  auto stream = started_stream();
  ASSERT_TRUE(tokens_.wait_for_requests(1, kBound));
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
  EXPECT_FALSE(logs_.contains("Closing Assembly transcription session"));
  EXPECT_TRUE(logs_.contains("Assembly transcription close requested for microphone") ||
              logs_.contains("Assembly transcription audio channel closed for microphone"));
  EXPECT_TRUE(logs_.contains("Assembly transcription loop exited for microphone with metrics"));
}

TEST_F(SessionLoopTest, DroppedStreamEndsTheLoop) {
  auto stream = started_stream();
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t c = live();
  stream.reset();  // no close(): both channels lose their senders at once
  ASSERT_TRUE(realtime_.wait_until([c](const Records& r) { return r[c].ended; }, kBound));
  ASSERT_TRUE(eventually([&] { return logs_.contains("with metrics"); }));
  // Whichever ended channel the loop sees first decides: a lost close channel ends it at once,
  // an ended audio channel finishes the service session first.
  auto record = realtime_.records()[c];
  if (logs_.contains("Assembly transcription close channel disconnected for microphone")) {
    EXPECT_TRUE(record.texts.empty());
    EXPECT_FALSE(record.close_received);
  } else {
    EXPECT_TRUE(logs_.contains("Assembly transcription audio channel closed for microphone"));
    EXPECT_EQ(record.texts, std::vector<std::string>{R"({"type":"Terminate"})"});
    EXPECT_TRUE(record.close_received);
  }
}

TEST_F(SessionLoopTest, StereoBlocksAreMixedDown) {
  auto stream = started_stream(/*stereo=*/true);
  ASSERT_TRUE(eventually([&] { return stream->connected(); }));
  const std::size_t c = live();
  ASSERT_TRUE(stream->push_audio(block(4800)));  // 50 ms of stereo: one 1,600-byte frame
  ASSERT_TRUE(realtime_.wait_until([c](const Records& r) { return r[c].binary_sizes.size() == 1; },
                                   kBound));
  EXPECT_EQ(realtime_.records()[c].binary_sizes[0], 1600U);
  stream->close();
  ASSERT_TRUE(stream->wait_finished(kBound));
}

// A wake from a thread outside the runtime ends a wait whose deadline is far, whether it comes
// before the wait or during it. Whichever thread lets go of the waker last, the sanitizer finds
// nothing to report.
TEST(LoopWakerTest, WakeFromAnotherThreadEndsAFarWait) {
  runtime::Runtime runtime{2, 1, "waker-test"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto strand = boost::asio::make_strand(runtime.executor());
    auto waker = std::make_shared<LoopWaker>(strand);
    auto woken = std::make_shared<std::promise<void>>();
    auto ended = woken->get_future();
    // Spawned from the strand itself, as a stream's attempts are.
    boost::asio::dispatch(strand, [waker, woken] {
      boost::asio::co_spawn(
          waker->strand(),
          [waker, woken]() mutable -> Task<void> {
            co_await waker->wait_until(std::chrono::steady_clock::now() + 1h);
            waker.reset();
            woken->set_value();
          },
          boost::asio::detached);
    });
    std::thread([waker = std::move(waker)] { waker->wake(); }).join();
    ASSERT_EQ(ended.wait_for(kBound), std::future_status::ready);
  }
}

// Pushed audio wakes the loop once it completes what the loop waits for, not at every chunk;
// what is already queued when the loop says what it waits for keeps it from waiting.
TEST(AudioWakeGateTest, WakesOnceWhatTheLoopWaitsForIsQueued) {
  AudioWakeGate gate;
  EXPECT_FALSE(gate.want(1600));
  std::vector<bool> wakes;
  for (int i = 0; i < 6; ++i) wakes.push_back(gate.queued(320));
  EXPECT_EQ(wakes, (std::vector<bool>{false, false, false, false, true, false}));

  for (int i = 0; i < 6; ++i) gate.taken(320);
  EXPECT_FALSE(gate.want(300));
  EXPECT_FALSE(gate.queued(200));
  EXPECT_TRUE(gate.queued(200));
  EXPECT_TRUE(gate.want(300));  // 400 already wait: the loop must not sleep

  gate.taken(400);
  EXPECT_FALSE(gate.want(AudioWakeGate::kNever));  // no connection: only the ticks
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(gate.queued(32000));
}

}  // namespace
}  // namespace murmurscope::platform::stt
