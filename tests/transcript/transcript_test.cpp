/*
 * Checks the way of a turn from raw text to upload JSON: text is cleaned and noise dropped, the
 * segment is split into major and minor, the store replaces or inserts by start time, and the
 * conversion moves its turns into sentences for the writer. The store cases use a plain Transcript
 * on one thread; the last case feeds a SharedTranscript through two callbacks at once. Times are
 * milliseconds in a turn but whole seconds in a sentence.
 */
#include "transcript/transcript.h"

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transcript/shared_transcript.h"

namespace murmurscope::transcript {
namespace {

using platform::stt::AudioSource;
using platform::stt::TextOutput;

// An end below zero means none was given and becomes start + 100, so a turn at 1000 ends at 1100.
TextOutput turn(std::string segment, std::string text, std::int64_t start,
                AudioSource source = AudioSource::Microphone, std::int64_t end = -1) {
  return TextOutput{std::move(segment),         std::move(text), std::nullopt, source, start,
                    end < 0 ? start + 100 : end};
}

std::vector<std::string> texts(const Transcript& store) {
  std::vector<std::string> out;
  for (const auto& e : store.entries()) out.push_back(e.text);
  return out;
}

// Note signs vanish, runs of white space become one blank and the ends are trimmed, so notes alone
// clean to an empty text. An ASCII-only test for white space would leave the no-break, em and
// ideographic spaces in.
TEST(TranscriptText, CleanUpFoldsUnicodeWhiteSpace) {
  EXPECT_EQ(clean_transcript_text(" \u266A  \u266B \u266A "), "");
  EXPECT_EQ(clean_transcript_text("\t a \n\n b\u00A0\u3000c \r"), "a b c");
  EXPECT_EQ(clean_transcript_text("\u266Aça\u2003va\u266B"), "ça va");
  EXPECT_EQ(clean_transcript_text("日本語\u2028です"), "日本語 です");
}

TEST(TranscriptText, DropRules) {
  // Phrases match without regard to case or the punctuation around them; a text that is one
  // bracketed remark, or punctuation only, goes too. The two site names count even with words
  // before them.
  for (const char* dropped :
       {"you", "You.", "YOU!", "Thank you.", "- thank you", "[Music]", "(laughs)", "...", "?!",
        "¿¡", "Subtitles by AMARA.ORG", "see www.Mooji.org", "[音楽]"}) {
    EXPECT_TRUE(is_dropped_text(clean_transcript_text(dropped))) << dropped;
  }
  // A phrase must be the whole text and a bracket must enclose all of it. Letters and digits
  // outside ASCII count as speech, not as punctuation.
  for (const char* kept : {"you know", "Thank you very much", "[Music] hello", "Yes.", "ça",
                           "日本語", "٣", "Ünïcödé"}) {
    EXPECT_FALSE(is_dropped_text(clean_transcript_text(kept))) << kept;
  }
}

// Each side of the first point is parsed whole or counts as 0: in "1.2.3" the minor would be
// "2.3", so the result is {1, 0}. A sign is allowed, but alone it is no number. Twenty digits
// overflow 64 bits and give 0, while INT64_MIN still fits.
TEST(TranscriptSegments, ParseTable) {
  const std::pair<std::string, std::pair<std::int64_t, std::int64_t>> cases[] = {
      {"12", {12, 0}},
      {"12.3", {12, 3}},
      {"12.", {12, 0}},
      {".5", {0, 5}},
      {"-4.+2", {-4, 2}},
      {"a.b", {0, 0}},
      {"1.2.3", {1, 0}},
      {"", {0, 0}},
      {"12345678901234567890", {0, 0}},
      {"+5", {5, 0}},
      {"-", {0, 0}},
      {"1.+", {1, 0}},
      {"-9223372036854775808", {INT64_MIN, 0}},
  };
  for (const auto& [segment, expected] : cases)
    EXPECT_EQ(parse_segment(segment), expected) << segment;
}

TEST(TranscriptStore, SameSegmentAndSourceIsReplaced) {
  Transcript store("c");
  store.add(turn("1", "hello", 100));
  store.add(turn("1", "hello", 100, AudioSource::SystemAudio));  // other source: separate
  store.add(turn("1", "Hello there.", 50));
  ASSERT_EQ(store.entries().size(), 2U);
  EXPECT_EQ(store.entries()[0].text, "Hello there.");
  EXPECT_EQ(store.entries()[1].source, AudioSource::SystemAudio);

  // The stored turn starts at 50, before the new 60, and must still be found, so the search may
  // not end ahead of comparing that entry.
  store.add(turn("1", "[Music]", 60));  // the replacement is dropped: both versions are gone
  ASSERT_EQ(store.entries().size(), 1U);
  EXPECT_EQ(store.entries()[0].source, AudioSource::SystemAudio);
}

TEST(TranscriptStore, MinorOneReplacesHigherMinorsOfItsMajor) {
  Transcript store("c");
  for (auto [segment, start] :
       std::vector<std::pair<std::string, int>>{{"7", 10}, {"7.2", 20}, {"8.2", 30}, {"7.3", 40}}) {
    store.add(turn(segment, "s" + segment, start));
  }
  // 7.1 takes out 7.2 and 7.3, which have the same major and a higher minor; 7 has minor 0 and
  // stays, and 8.2 has another major. With start 5 the new turn goes to the front.
  store.add(turn("7.1", "new", 5));
  std::vector<std::string> segments;
  for (const auto& e : store.entries()) segments.push_back(e.segment);
  EXPECT_EQ(segments, (std::vector<std::string>{"7.1", "7", "8.2"}));

  store.add(turn("8.2", "again", 35));
  store.add(turn("7.2", "two", 36));  // a minor of 2 removes nothing else
  EXPECT_EQ(store.entries().size(), 4U);
}

TEST(TranscriptStore, OrderAndScanStop) {
  Transcript store("c");
  store.add(turn("1", "one", 100));
  store.add(turn("2", "two", 200));
  store.add(turn("3", "equal", 200));  // equal start goes after
  store.add(turn("0", "first", 10));   // earlier than all: front
  EXPECT_EQ(texts(store), (std::vector<std::string>{"first", "one", "two", "equal"}));
  // Going back from the end, "equal" at 200 is the first that starts no later than 250; the old
  // turn at 100 lies behind it and is not reached.
  store.add(turn("1", "one again", 250));  // the scan stops at "equal": the old turn 1 stays
  EXPECT_EQ(texts(store), (std::vector<std::string>{"first", "one", "two", "equal", "one again"}));
}

TEST(TranscriptStore, ReplacementKeepsTheReplacedSpeaker) {
  Transcript store("c");
  TextOutput with_speaker = turn("4", "hi", 100);
  with_speaker.speaker = "A";
  store.add(with_speaker);
  store.add(turn("4", "Hi!", 100));
  ASSERT_EQ(store.entries().size(), 1U);
  EXPECT_EQ(store.entries()[0].speaker, "A");
}

TEST(TranscriptUploadBody, SentencesFromTurns) {
  TextOutput system = turn("1", "hey", 500, AudioSource::SystemAudio, 1999);
  system.speaker = "2";
  // Milliseconds are cut, not rounded: 1999 gives 1 and -1500 gives -1, where rounding down would
  // give -2. The label is the source name, followed by the speaker if there is one.
  TranscriptSentence a = sentence_from_turn(system);
  EXPECT_EQ(a.start, 0.0F);
  EXPECT_EQ(a.end, 1.0F);
  EXPECT_EQ(a.source, "system");
  EXPECT_EQ(a.original_speaker, "system 2");
  TranscriptSentence b =
      sentence_from_turn(turn("1", "hey", 61000, AudioSource::Microphone, 65432));
  EXPECT_EQ(b.start, 61.0F);
  EXPECT_EQ(b.end, 65.0F);
  EXPECT_EQ(b.original_speaker, "microphone");
  EXPECT_EQ(sentence_from_turn(turn("1", "x", -1500)).start, -1.0F);
  EXPECT_NE(a.event_id, b.event_id);
  std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a.event_id, v4)) << a.event_id;
}

TEST(TranscriptUploadBody, ConversionEmptiesTheStore) {
  Transcript store("cap-1");
  store.add(turn("1", "one", 1000));
  TranscriptUpload upload = store.into_transcript_upload();
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(store.capture_id(), "cap-1");
  EXPECT_EQ(upload.capture_id, "cap-1");
  ASSERT_EQ(upload.sentences.size(), 1U);
  // A second conversion is allowed: the id stayed in the store, so the body is well formed but
  // holds no sentences.
  EXPECT_EQ(transcript_upload_to_json(store.into_transcript_upload()).value(),
            R"({"capture_id":"cap-1","device_info":null,"sentences":[]})");
}

TEST(TranscriptUploadBody, JsonByteForByte) {
  TranscriptUpload upload;
  upload.capture_id = "c\"1";
  TranscriptSentence s;
  s.event_id = "00000000-0000-4000-8000-000000000000";
  s.start = 12.0F;
  s.end = 0.1F;
  s.content = "a\\b\"\b\f\n\r\t\x01\x1f é ♪";
  s.source = "system";
  s.original_speaker = "system 2";
  upload.sentences.push_back(s);
  // s is reused, so fields not set again repeat in the second sentence. JSON has no infinity,
  // hence null. Floats come out short: 0.1F as 0.1, and 12 keeps a decimal as 12.0.
  s.start = std::numeric_limits<float>::infinity();
  s.end = 1e-7F;
  s.content = "x";
  s.assigned_speaker_name = "N";
  upload.sentences.push_back(s);
  const std::string expected =
      R"({"capture_id":"c\"1","device_info":null,"sentences":[)"
      R"({"event_id":"00000000-0000-4000-8000-000000000000","start":12.0,"end":0.1,)"
      R"("content":"a\\b\"\b\f\n\r\t\u0001\u001f é ♪","source":"system","original_speaker":"system 2",)"
      R"("assigned_speaker_associate_id":null,"assigned_speaker_name":null,"assigned_speaker_by":null},)"
      R"({"event_id":"00000000-0000-4000-8000-000000000000","start":null,"end":1e-7,)"
      R"("content":"x","source":"system","original_speaker":"system 2",)"
      R"("assigned_speaker_associate_id":null,"assigned_speaker_name":"N","assigned_speaker_by":null}]})";
  EXPECT_EQ(transcript_upload_to_json(upload).value(), expected);

  upload.device_info = platform::audio::DeviceInfo{"Mic", 48000, 2, true};
  upload.sentences.clear();
  EXPECT_EQ(transcript_upload_to_json(upload).value(),
            R"({"capture_id":"c\"1","device_info":{"device_name":"Mic","device_sample_rate":48000,)"
            R"("device_channels":2,"interleaved":true},"sentences":[]})");
  // The byte FF cannot occur in UTF-8, so the writer returns an error rather than a damaged body.
  upload.capture_id = "bad \xFF";
  EXPECT_FALSE(transcript_upload_to_json(upload));
}

// GTK sets the user's locale at start-up; under a decimal comma (this program's
// "InACommaLocale" run) the times must still be written with a point, and whole.
TEST(TranscriptUploadBody, TimesAreTheSameInEveryLocale) {
  Transcript store("cap-1");
  store.add(turn("1", "later", 61234, AudioSource::Microphone, 123456));
  const std::string json = transcript_upload_to_json(store.into_transcript_upload()).value();
  EXPECT_NE(json.find(R"("start":61.0,"end":123.0,)"), std::string::npos) << json;
}

// The two streams deliver turns from their own tasks at the same time; each add holds the
// store's lock, so nothing is lost and the list stays in start order.
TEST(SharedTranscriptStore, TurnsOfBothSourcesAtOnceAreAllStoredInOrder) {
  auto store = std::make_shared<SharedTranscript>("capture");
  auto deliver = [](platform::stt::TextOutputCallback callback, platform::stt::AudioSource source) {
    for (int i = 0; i < 300; ++i) {
      callback(platform::stt::TextOutput{std::to_string(i), "Word " + std::to_string(i),
                                         std::nullopt, source, 10 * i, 10 * i + 5});
    }
  };
  std::thread microphone(deliver, on_text_output(store), platform::stt::AudioSource::Microphone);
  std::thread system(deliver, on_text_output(store), platform::stt::AudioSource::SystemAudio);
  microphone.join();
  system.join();
  TranscriptUpload body = store->into_transcript_upload();
  // Both threads use segments 0 to 299; they do not replace each other because the source differs,
  // so 2 * 300 remain.
  ASSERT_EQ(body.sentences.size(), 600U);
  // Starts are whole seconds here, 0 to 2, since the last turn begins at 2990 ms; neighbours are
  // often equal.
  for (std::size_t i = 1; i < body.sentences.size(); ++i) {
    EXPECT_LE(body.sentences[i - 1].start, body.sentences[i].start);
  }
  EXPECT_EQ(body.capture_id, "capture");
  EXPECT_TRUE(store->into_transcript_upload().sentences.empty());
}

}  // namespace
}  // namespace murmurscope::transcript
