/*
 * Feeds raw service messages to the handler and checks its two results: the turns passed to the
 * callback and the records logged. A table covers the message types and malformed fields, while
 * separate tests look at the trace record, at oversized payloads, and at how a preview is cut. The
 * handler gets all it needs as arguments, so no connection or session is set up.
 */
#include "platform/stt/message_handler.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/stt/payload_preview.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::stt {
namespace {

using test_support::LogCapture;

// One message and its expected outcome. An empty emitted means the callback must not run at all,
// and logs must match exactly, so an unexpected warning fails the case as well.
struct MessageCase {
  const char* name;
  std::string text;
  std::optional<TextOutput> emitted;
  std::vector<std::string> logs;  // every record, in order
};

// Builds an expected turn with no speaker, from the system audio source that the table passes to
// the handler. The segment is the turn_order written as text, so 7 becomes "7".
TextOutput turn(std::string segment, std::string text, std::int64_t start, std::int64_t end) {
  return TextOutput{std::move(segment),       std::move(text), std::nullopt,
                    AudioSource::SystemAudio, start,           end};
}

// When both problems occur, this record comes before the one about the order, since the timings
// are looked at first.
const std::string kNoTimings =
    "AssemblyAI final turn for system is missing word timings; defaulting timestamps to 0";
const std::string kNoOrder =
    "turn_order is None in AssemblyAI transcription response for system, skipping emission";

TEST(MessageHandler, Table) {
  // A turn runs from the first word's start to the last word's end, so these two words give 100 to
  // 900.
  const std::string words = R"("words":[{"start":100,"end":400},{"start":500,"end":900}])";
  // Only an explicit false in "formatted" holds a final turn back; absent or of another type, it
  // counts as true. A blank transcript ends the handling before the timings are looked at, hence
  // no warning despite the missing words. Times must be written as integers: 1200.0 and 1500.5
  // both give 0, without a warning because words are present. If the last word has no end, the
  // turn ends at its own start, so 100 to 100, not at 400 or 500.
  const MessageCase cases[] = {
      {"begin",
       R"({"type":"Begin","id":"abc"})",
       std::nullopt,
       {"Assembly session began for system: Session abc"}},
      {"begin without id", R"({"type":"Begin","id":5})", std::nullopt, {}},
      {"partial",
       R"({"type":"Turn","turn_order":1,"transcript":"hi","end_of_turn":false,)" + words + "}",
       std::nullopt,
       {}},
      {"final unformatted",
       R"({"type":"Turn","turn_order":1,"transcript":"hi","end_of_turn":true,"formatted":false,)" +
           words + "}",
       std::nullopt,
       {}},
      {"final, formatted absent",
       R"({"type":"Turn","turn_order":7,"transcript":" Hi there. ","end_of_turn":true,)" + words +
           "}",
       turn("7", "Hi there.", 100, 900),
       {}},
      {"final formatted",
       R"({"type":"Turn","turn_order":7,"transcript":"Hi.","end_of_turn":true,"formatted":true,)" +
           words + "}",
       turn("7", "Hi.", 100, 900),
       {}},
      {"formatted of another type counts as true",
       R"({"type":"Turn","turn_order":2,"transcript":"x","end_of_turn":true,"formatted":"no",)" +
           words + "}",
       turn("2", "x", 100, 900),
       {}},
      {"empty transcript",
       R"({"type":"Turn","turn_order":1,"transcript":" \n ","end_of_turn":true})",
       std::nullopt,
       {}},
      {"transcript not a string",
       R"({"type":"Turn","turn_order":1,"transcript":5,"end_of_turn":true})",
       std::nullopt,
       {}},
      {"missing turn_order",
       R"({"type":"Turn","transcript":"hi","end_of_turn":true,)" + words + "}",
       std::nullopt,
       {kNoOrder}},
      {"negative turn_order",
       R"({"type":"Turn","turn_order":-1,"transcript":"hi","end_of_turn":true,)" + words + "}",
       std::nullopt,
       {kNoOrder}},
      {"fractional turn_order",
       R"({"type":"Turn","turn_order":7.5,"transcript":"hi","end_of_turn":true,)" + words + "}",
       std::nullopt,
       {kNoOrder}},
      {"no words and no turn_order",
       R"({"type":"Turn","transcript":"hi","end_of_turn":true})",
       std::nullopt,
       {kNoTimings, kNoOrder}},
      {"empty words",
       R"({"type":"Turn","turn_order":3,"transcript":"hi","end_of_turn":true,"words":[]})",
       turn("3", "hi", 0, 0),
       {kNoTimings}},
      {"non-integer times",
       R"({"type":"Turn","turn_order":3,"transcript":"hi","end_of_turn":true,"words":[{"start":1200.0,"end":1300},{"start":1400,"end":1500.5}]})",
       turn("3", "hi", 0, 0),
       {}},
      {"last word without end",
       R"({"type":"Turn","turn_order":3,"transcript":"hi","end_of_turn":true,"words":[{"start":100,"end":400},{"start":500}]})",
       turn("3", "hi", 100, 100),
       {}},
      {"error",
       R"({"type":"Error","error":"bad"})",
       std::nullopt,
       {R"(AssemblyAI returned error message for system: {"type":"Error","error":"bad"})"}},
      {"unknown type",
       R"({"type":"Termination"})",
       std::nullopt,
       {"Assembly message ignored for system (Termination)"}},
      {"case-sensitive type",
       R"({"type":"turn"})",
       std::nullopt,
       {"Assembly message ignored for system (turn)"}},
      {"non-JSON", "{oops", std::nullopt, {"Assembly returned non-JSON payload for system: {oops"}},
      {"array", "[1]", std::nullopt, {"Assembly returned payload without type for system: [1]"}},
      {"type not a string",
       R"({"type":1})",
       std::nullopt,
       {R"(Assembly returned payload without type for system: {"type":1})"}},
      {"empty text", " \r\n\t ", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so records of an earlier message cannot leak into this
    // comparison.
    LogCapture logs;
    std::vector<TextOutput> outputs;
    handle_stt_message(AudioSource::SystemAudio, c.text,
                       [&](TextOutput o) { outputs.push_back(std::move(o)); });
    if (c.emitted) {
      // Must be an ASSERT: with no output, the next line would read past the end of the vector.
      ASSERT_EQ(outputs.size(), 1U) << c.name;
      EXPECT_EQ(outputs[0], *c.emitted) << c.name;
    } else {
      EXPECT_TRUE(outputs.empty()) << c.name;
    }
    std::vector<std::string> seen;
    // Trace records are left out because an emitted turn also writes one; its text has a test of
    // its own below.
    for (const auto& r : logs.records()) {
      if (r.level != log::Level::Trace) seen.push_back(r.message);
    }
    EXPECT_EQ(seen, c.logs) << c.name;
  }
}

TEST(MessageHandler, TraceRecordCarriesDebugForm) {
  LogCapture logs;
  // The quotes inside the transcript show that the debug form escapes them, and the microphone
  // source shows up in two spellings: lower case in the tag, capitalised in the field.
  handle_stt_message(
      AudioSource::Microphone,
      R"({"type":"Turn","turn_order":7,"transcript":"a \"b\"","end_of_turn":true,"words":[{"start":1,"end":2}]})",
      [](TextOutput) {});
  auto traces = logs.messages(log::Level::Trace);
  ASSERT_EQ(traces.size(), 1U);
  EXPECT_EQ(traces[0],
            "[microphone]: TextOutput { segment: \"7\", text: \"a \\\"b\\\"\", speaker: None, "
            "source: Microphone, start: 1, end: 2 }");
}

// Payloads from the network are logged whole only up to 1 KiB; beyond that, the first 1 KiB and
// the length, so one huge message cannot flood the capped log file.
TEST(MessageHandler, LargePayloadsAreLoggedAsAPreviewWithTheirLength) {
  const std::string big(64 * 1024, 'x');
  const std::string error_message = R"({"type":"Error","error":")" + big + R"("})";
  // One payload for each warning that quotes the message: text that does not parse, JSON without a
  // type, and an error message from the service.
  const std::pair<std::string, std::string> cases[] = {
      {"not JSON " + big, "Assembly returned non-JSON payload for system: not JSON "},
      {"[\"" + big + "\"]", "Assembly returned payload without type for system: [\""},
      {error_message, "AssemblyAI returned error message for system: {\"type\":\"Error\""},
  };
  for (const auto& [text, prefix] : cases) {
    SCOPED_TRACE(prefix);
    LogCapture logs;
    handle_stt_message(AudioSource::SystemAudio, text, [](TextOutput) {});
    auto warnings = logs.messages(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with(prefix));
    // The length given is that of the whole message, not of the kept part: the first case has 9 +
    // 65,536 bytes and ends in "65545 bytes in all".
    EXPECT_TRUE(warnings[0].ends_with(fmt::format("… ({} bytes in all)", text.size())));
    // Leaves room for the 1,024 bytes kept plus the fixed text around them: at most 51 bytes
    // before and 24 after, 1,099 in total.
    EXPECT_LT(warnings[0].size(), 1200U);
  }
  // A short one stays whole.
  LogCapture logs;
  handle_stt_message(AudioSource::SystemAudio, "oops", [](TextOutput) {});
  EXPECT_EQ(logs.messages(log::Level::Warn),
            std::vector<std::string>{"Assembly returned non-JSON payload for system: oops"});
}

// A character is never cut in two.
TEST(PayloadPreview, CutsAtACharacterBoundary) {
  // The two-byte character takes offsets 1023 and 1024, so a cut at 1,024 bytes would split it.
  // The preview drops it whole and keeps 1,023 bytes, while the length still counts all 1,125.
  std::string text = std::string(1023, 'a') + "\xC3\xA9" + std::string(100, 'b');
  std::string preview = payload_preview(text);
  EXPECT_EQ(preview, std::string(1023, 'a') + fmt::format("… ({} bytes in all)", text.size()));
  // Exactly 1,024 bytes is still within the limit, so the text comes back unchanged with no length
  // added.
  EXPECT_EQ(payload_preview(std::string(1024, 'a')), std::string(1024, 'a'));
}

}  // namespace
}  // namespace murmurscope::platform::stt
