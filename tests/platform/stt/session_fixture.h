// The fixture of the session tests: a stream against a local realtime server (wss with the test
// CA) and a local token service, with intervals shortened so that every case runs in well under
// a second or two. The session token the stream's provider gives can be changed meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/http_client/http_client.h"
#include "platform/stt/assembly_stream.h"
#include "runtime/runtime.h"
#include "support/eventually/eventually.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/realtime_server/realtime_server.h"

namespace murmurscope::platform::stt {

using namespace std::chrono_literals;
using test_support::RealtimeConnectionRecord;
using test_support::RealtimeServer;
using test_support::ScriptedResponse;
using Records = std::vector<RealtimeConnectionRecord>;

constexpr auto kBound = 5s;  // generous bound for waits that normally take milliseconds

using test_support::eventually;

class SessionLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens_.route("POST", "/api/v1/user/transcription_token",
                  [this](const test_support::RecordedRequest&) {
                    return ScriptedResponse::json(
                        200, fmt::format(R"({{"token":" tok-{} "}})", ++token_count_));
                  });
    auto client = net::make_http_client({});
    ASSERT_TRUE(client);
    http_ = *client;
  }

  SttEnvironment environment() {
    SttEnvironment env;
    env.executor = runtime_.executor();
    env.realtime.api_base = tokens_.url("/api/v1/");
    env.realtime.realtime_host = realtime_.host();
    env.realtime.http = http_;
    env.realtime.ca_pem = realtime_.ca_pem();
    env.realtime.connect_timeout = 2s;
    env.realtime.close_bound = 500ms;
    env.timings = SessionTimings{100ms, 20ms, 2000ms, 200ms};
    return env;
  }

  // `also` receives every turn after the fixture has recorded it; `adjust` changes the
  // environment first.
  std::unique_ptr<AssemblyStream> started_stream(
      bool stereo = false, TextOutputCallback also = {},
      const std::function<void(SttEnvironment&)>& adjust = {}) {
    SttEnvironment env = environment();
    if (adjust) adjust(env);
    auto stream = std::make_unique<AssemblyStream>([this] { return session_token(); },
                                                   AudioSource::Microphone, stereo,
                                                   SttMode::Default, std::move(env));
    stream->subscribe([this, also = std::move(also)](TextOutput output) {
      {
        std::lock_guard lock(mutex_);
        outputs_.push_back(output);
      }
      if (also) also(std::move(output));
    });
    EXPECT_TRUE(stream->start());
    return stream;
  }

  std::optional<std::string> session_token() {
    std::lock_guard lock(mutex_);
    return session_token_;
  }
  void set_session_token(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    session_token_ = std::move(token);
  }

  // The connection the stream is on (a slow machine may have timed out an earlier attempt).
  std::size_t live() { return realtime_.connection_count() - 1; }

  std::vector<TextOutput> outputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
  }

  // 10 ms of 48 kHz mono: 320 bytes of 16 kHz PCM.
  static std::vector<float> block(std::size_t samples = 480) {
    return std::vector<float>(samples, 0.25F);
  }

  test_support::LogCapture logs_;
  runtime::Runtime runtime_{2, 1, "stt-test"};
  RealtimeServer realtime_;
  test_support::TestHttpServer tokens_;
  std::shared_ptr<net::HttpClient> http_;
  std::atomic<int> token_count_{0};
  std::mutex mutex_;
  std::vector<TextOutput> outputs_;
  std::optional<std::string> session_token_ = "session-token";
};

}  // namespace murmurscope::platform::stt
