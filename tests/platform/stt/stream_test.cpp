/*
 * Checks the edges of a stream's life without a network: audio pushed before start and after
 * close, a start with no subscriber, and the mode picked from a language. The tests share one
 * environment whose connector fails every connection attempt, so a started stream never gets a
 * socket. Order matters here: subscribe must come before start, and the tests go on to close and
 * wait before looking at the log.
 */
#include <gtest/gtest.h>

#include "platform/stt/assembly_stream.h"
#include "runtime/runtime.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::stt {
namespace {

using test_support::LogCapture;

std::optional<std::string> fixed_token() { return "t"; }

SttEnvironment offline_environment(runtime::Runtime& runtime) {
  SttEnvironment env;
  env.executor = runtime.executor();
  env.timings = SessionTimings{std::chrono::milliseconds(20), std::chrono::milliseconds(5),
                               std::chrono::milliseconds(50), std::chrono::milliseconds(20)};
  // The failure is returned through co_return, which makes the lambda a coroutine; it captures
  // nothing, so no captured state can dangle when the task runs later.
  env.connector =
      [](std::string,
         SttMode) -> Task<std::expected<std::unique_ptr<RealtimeSocket>, SttBackendError>> {
    co_return std::unexpected(SttBackendError::init_failed("offline"));
  };
  return env;
}

TEST(AssemblyStream, AudioBeforeStartAndAfterCloseIsDroppedQuietly) {
  runtime::Runtime runtime(1, 1, "stt-stream-test");
  AssemblyStream stream(fixed_token, AudioSource::Microphone, false, SttMode::Default,
                        offline_environment(runtime));
  {
    // This capture ends with its block, so the debug record expected here cannot show up in the
    // later check that nothing is logged after close.
    LogCapture logs;
    EXPECT_TRUE(stream.push_audio(std::vector<float>(480, 0.1F)));
    EXPECT_EQ(logs.messages(log::Level::Debug),
              std::vector<std::string>{
                  "Dropping AssemblyAI audio because no active transcription loop is running"});
    EXPECT_TRUE(stream.push_audio({}));
  }
  stream.subscribe([](TextOutput) {});
  ASSERT_TRUE(stream.start());
  EXPECT_FALSE(stream.connected());
  ASSERT_TRUE(stream.close());
  // Waiting for the stream to finish before the second capture keeps records of its shutdown out
  // of the empty-log check.
  EXPECT_TRUE(stream.wait_finished(std::chrono::seconds(5)));
  LogCapture logs;
  EXPECT_TRUE(stream.push_audio(std::vector<float>(480, 0.1F)));
  EXPECT_TRUE(logs.records().empty());
}

TEST(AssemblyStreamDeathTest, StartWithoutSubscriberStops) {
  // The threadsafe style runs the test binary again for the child, which avoids forking a process
  // that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        runtime::Runtime runtime(1, 1, "stt-death");
        AssemblyStream stream(fixed_token, AudioSource::Microphone, false, SttMode::Default,
                              offline_environment(runtime));
        (void)stream.start();
      },
      "Must subscribe before calling start.");
}

TEST(SelectSttBackend, ModeFollowsLanguage) {
  runtime::Runtime runtime(1, 1, "stt-select");
  auto stream = select_stt_backend(fixed_token, AudioSource::SystemAudio, true, "de-AT",
                                   offline_environment(runtime));
  EXPECT_EQ(stream->mode(), SttMode::Multilingual);
  EXPECT_TRUE(stream->stereo());
}

}  // namespace
}  // namespace murmurscope::platform::stt
