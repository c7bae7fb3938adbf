#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/stt/audio_backlog.h"
#include "platform/stt/connect_realtime.h"
#include "platform/stt/connection_offsets.h"
#include "platform/stt/realtime_url.h"
#include "platform/stt/stt_mode.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::stt {
namespace {

using test_support::LogCapture;

struct ModeCase {
  std::optional<std::string> language;
  SttMode mode;
  std::string logged;  // empty: no selection record
};

TEST(SttMode, ChosenFromLanguagePrefix) {
  const ModeCase cases[] = {
      {std::nullopt, SttMode::Default, ""},
      {"", SttMode::Default, ""},
      {"  ", SttMode::Default, ""},
      {"en", SttMode::Default, ""},
      {"EN", SttMode::Default, ""},
      {"en-US", SttMode::Default, ""},
      {"en_GB", SttMode::Default, ""},
      {"-fr", SttMode::Default, ""},
      {"es_MX", SttMode::Multilingual,
       "Selecting multilingual STT backend for source=microphone language=es"},
      {" fr ", SttMode::Multilingual,
       "Selecting multilingual STT backend for source=microphone language=fr"},
      {"pt", SttMode::Multilingual,
       "Selecting multilingual STT backend for source=microphone language=pt"},
      {"FR-ca", SttMode::Multilingual,
       "Selecting multilingual STT backend for source=microphone language=fr"},
      {"ja", SttMode::ExtendedMultilingual,
       "Selecting extended multilingual STT backend for source=microphone language=ja"},
      {"ja-JP", SttMode::ExtendedMultilingual,
       "Selecting extended multilingual STT backend for source=microphone language=ja"},
      {"english", SttMode::ExtendedMultilingual,
       "Selecting extended multilingual STT backend for source=microphone language=english"},
      {"e", SttMode::ExtendedMultilingual,
       "Selecting extended multilingual STT backend for source=microphone language=e"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    std::optional<std::string_view> language;
    if (c.language) language = *c.language;
    EXPECT_EQ(select_stt_mode(AudioSource::Microphone, language), c.mode)
        << c.language.value_or("<none>");
    auto infos = logs.messages(log::Level::Info);
    if (c.logged.empty()) {
      EXPECT_TRUE(infos.empty()) << c.language.value_or("<none>");
    } else {
      ASSERT_EQ(infos.size(), 1U);
      EXPECT_EQ(infos[0], c.logged);
    }
  }
}

TEST(RealtimeUrl, QueryInOrderForEachMode) {
  const std::string common =
      "sample_rate=16000&format_turns=true&min_end_of_turn_silence_when_confident=560"
      "&end_of_turn_confidence_threshold=0.85";
  auto def = build_realtime_url("tok", SttMode::Default);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->url,
            "wss://streaming.assemblyai.com/v3/ws?speech_model=universal-streaming-multilingual&" +
                common);
  auto multi = build_realtime_url("tok", SttMode::Multilingual, "127.0.0.1:8443");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->url,
            "wss://127.0.0.1:8443/v3/ws?speech_model=universal-streaming-multilingual&" + common +
                "&language_detection=true");
  auto extended = build_realtime_url("tok", SttMode::ExtendedMultilingual);
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->url,
            "wss://streaming.assemblyai.com/v3/ws?speech_model=whisper-rt&" + common);
}

TEST(RealtimeUrl, TokenTrimmedAndBlankRefused) {
  auto padded = build_realtime_url("\u00A0 \n tok en\t\u3000", SttMode::Default);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->token, "tok en");
  EXPECT_EQ(padded->url.find("tok"), std::string::npos);  // the token never goes into the address

  for (const char* blank : {"", "   ", "\n\t", "\u2003"}) {
    auto refused = build_realtime_url(blank, SttMode::Default);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SttBackendError::init_failed("AssemblyAI token is empty"));
    EXPECT_EQ(refused.error().debug(), "InitFailed(\"AssemblyAI token is empty\")");
  }
  auto bad_host = build_realtime_url("tok", SttMode::Default, "evil.example/path?");
  ASSERT_FALSE(bad_host);
  EXPECT_TRUE(bad_host.error().message().starts_with("Failed to build Assembly realtime URL: "));
}

TEST(HeaderValue, ControlBytesRefusedTabAndHighBytesPass) {
  EXPECT_TRUE(check_header_value("abc\tdef"));
  EXPECT_TRUE(check_header_value("caf\xC3\xA9 ~!"));
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7F"),
                          std::string("a\0b", 3), std::string("\x1F")}) {
    auto checked = check_header_value(bad);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().find(bad), std::string::npos);  // the value is never echoed
  }
}

TEST(TokenResponse, ReadStrictly) {
  EXPECT_EQ(parse_token_response(R"({"token":"abc"})").value(), "abc");
  EXPECT_EQ(parse_token_response(R"({"expires_in":60,"token":"abc"} )").value(), "abc");
  EXPECT_EQ(parse_token_response(R"({"token":"  "})").value(), "  ");
  for (const char* bad :
       {R"({})", R"({"token":5})", R"({"token":null})", R"({"token":"a","token":"b"})",
        R"({"token":"a"} x)", R"(["token"])", "", "not json"}) {
    EXPECT_FALSE(parse_token_response(bad)) << bad;
  }
}

TEST(TokenRequest, Address) {
  EXPECT_EQ(token_address("https://api.example/api/v1/"),
            "https://api.example/api/v1/user/transcription_token");
  EXPECT_EQ(token_address("https://api.example/api/v1"),
            "https://api.example/api/v1/user/transcription_token");
}

// Turns of later connections continue the numbering, and their times start where their first
// audio lies in the stream.
TEST(ConnectionOffsets, LaterConnectionsFollowTheEarlierOnes) {
  auto turn = [](std::string segment, std::int64_t start, std::int64_t end) {
    return TextOutput{std::move(segment), "t", std::nullopt, AudioSource::Microphone, start, end};
  };
  ConnectionOffsets offsets;
  offsets.begin_connection(0);
  EXPECT_EQ(offsets.apply(turn("0", 10, 20)), turn("0", 10, 20));
  EXPECT_EQ(offsets.apply(turn("2", 30, 40)), turn("2", 30, 40));
  EXPECT_EQ(offsets.apply(turn("2", 30, 45)), turn("2", 30, 45));  // a repeat stays a repeat
  offsets.begin_connection(32000 * 3 + 31);  // 3 s and a fraction of a millisecond in
  EXPECT_EQ(offsets.apply(turn("0", 100, 200)), turn("3", 3100, 3200));
  EXPECT_EQ(offsets.apply(turn("1", 300, 400)), turn("4", 3300, 3400));
  offsets.begin_connection(32000 * 5);  // a connection that emitted nothing moves nothing
  offsets.begin_connection(32000 * 6);
  EXPECT_EQ(offsets.apply(turn("0", 0, 1)), turn("5", 6000, 6001));
  // Segments that are not a plain turn number keep their text; times still move.
  EXPECT_EQ(offsets.apply(turn("x", 0, 1)), turn("x", 6000, 6001));
  EXPECT_EQ(offsets.apply(turn("18446744073709551615", 0, 0)),
            turn("18446744073709551615", 6000, 6000));
}

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count, value);
}

// What a lost connection had been sent since its last final turn goes first on the next one,
// ahead of what waited meanwhile, and the next connection's first byte lies where that speech
// began; finished speech is not sent twice.
TEST(AudioBacklog, ALostConnectionSendsItsUnfinishedSpeechAgainFirst) {
  AudioBacklog backlog(1000);
  backlog.add(0, bytes(300, 1));
  auto first = backlog.take_frame(100, 200);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, bytes(200, 1));
  backlog.sent(*first);
  auto second = backlog.take_frame(100, 200);
  ASSERT_TRUE(second);
  backlog.sent(*second);                     // 0..300 sent
  EXPECT_FALSE(backlog.take_frame(1, 200));  // nothing waits
  backlog.finalized(120);                    // a turn ended at byte 120
  backlog.add(300, bytes(50, 2));            // while the connection is being lost
  backlog.connection_lost();
  EXPECT_EQ(backlog.front_position(), 120u);
  auto again = backlog.take_frame(1, 1000);
  ASSERT_TRUE(again);
  std::vector<std::uint8_t> expected = bytes(180, 1);
  expected.insert(expected.end(), 50, 2);
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(backlog.take_dropped_bytes(), 0u);
}

// A frame that could not be sent waits at the front again; a gap in the pushed audio becomes
// silence so later audio keeps its time; beyond the bound the oldest audio goes and is counted.
TEST(AudioBacklog, UnsentFramesGapsAndTheBound) {
  AudioBacklog backlog(1000);
  backlog.add(0, bytes(100, 1));
  auto frame = backlog.take_frame(1, 60);
  backlog.unsent(*frame);
  EXPECT_EQ(backlog.front_position(), 0u);
  EXPECT_EQ(backlog.pending_bytes(), 100u);

  backlog.add(150, bytes(10, 3));  // 50 bytes were dropped on the way
  auto all = backlog.take_frame(1, 1000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 160u);
  EXPECT_EQ((*all)[120], 0);
  EXPECT_EQ((*all)[150], 3);

  backlog.add(160, bytes(900, 4));
  backlog.add(1060, bytes(300, 5));  // 1,200 held: the oldest 200 go
  EXPECT_EQ(backlog.pending_bytes(), 1000u);
  EXPECT_EQ(backlog.front_position(), 360u);
  EXPECT_EQ(backlog.take_dropped_bytes(), 200u);
  EXPECT_EQ(backlog.take_dropped_bytes(), 0u);

  backlog.add(5000, bytes(10, 6));  // a gap beyond the bound starts again there
  EXPECT_EQ(backlog.front_position(), 5000u);
  EXPECT_EQ(backlog.pending_bytes(), 10u);
  EXPECT_EQ(backlog.take_dropped_bytes(), 1000u);
}

}  // namespace
}  // namespace murmurscope::platform::stt
