// The recording's journal: what the store is given reaches the file as it arrives, and a later
// start reads it back into the body the stop would have made, also when the process was killed
// in the middle of a record.
#include "transcript/journal.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder/temp_folder.h"
#include "transcript/shared_transcript.h"

namespace murmurscope::transcript {
namespace {

using platform::stt::AudioSource;
using platform::stt::TextOutput;

TextOutput turn(std::string segment, std::string text, std::int64_t start, AudioSource source) {
  return TextOutput{std::move(segment), std::move(text), std::nullopt, source, start, start + 900};
}

std::vector<std::string> contents(const TranscriptUpload& body) {
  std::vector<std::string> out;
  for (const auto& sentence : body.sentences)
    out.push_back(sentence.source + ": " + sentence.content);
  return out;
}

// The turns as a recording gives them: a replaced turn, a dropped one, a speaker, both sources,
// texts that need escaping. The journal must make the body the store makes.
std::vector<TextOutput> meeting() {
  std::vector<TextOutput> turns = {
      turn("0", "Hello \"all\"\nof you", 1000, AudioSource::Microphone),
      turn("0", "Hi there.", 1500, AudioSource::SystemAudio),
      turn("1", "you", 3000, AudioSource::Microphone),  // dropped as no speech
      turn("2", "Grüße ♪ aus Köln", 4000, AudioSource::Microphone),
      turn("2", "Grüße aus Köln.", 4000, AudioSource::Microphone),  // replaces the one before
  };
  turns[1].speaker = "B";
  return turns;
}

TEST(TranscriptJournal, ReadsBackIntoTheBodyTheStoreMakes) {
  test_support::TempFolder folder;
  SharedTranscript live("capture-9", *TranscriptJournal::create(folder / "journal", "capture-9"));
  for (const auto& t : meeting()) live.add(t);
  auto journals = list_journals(folder / "journal");
  ASSERT_EQ(journals.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(journals[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto recovered = read_journal(journals[0]);  // read while the recording still runs
  ASSERT_TRUE(recovered) << recovered.error();
  TranscriptUpload stopped = live.into_transcript_upload();
  EXPECT_EQ(recovered->body.capture_id, "capture-9");
  EXPECT_EQ(recovered->turns, 5u);
  EXPECT_FALSE(recovered->torn_tail);
  EXPECT_EQ(contents(recovered->body), contents(stopped));
  EXPECT_EQ(contents(stopped),
            (std::vector<std::string>{"microphone: Hello \"all\" of you", "system: Hi there.",
                                      "microphone: Grüße aus Köln."}));
  EXPECT_EQ(recovered->body.sentences[1].original_speaker, "system B");

  // After the conversion nothing more is journaled; the stop removes the journal.
  live.add(turn("5", "late words", 9000, AudioSource::Microphone));
  EXPECT_EQ(read_journal(journals[0])->turns, 5u);
  auto journal = live.take_journal();
  ASSERT_TRUE(journal);
  journal->remove();
  EXPECT_TRUE(list_journals(folder / "journal").empty());
}

// A kill can land between the bytes of the last record: that record is left out, the others
// stay. A journal without its first record names no capture and is refused.
TEST(TranscriptJournal, ACutLastRecordIsLeftOutAndABrokenHeaderRefused) {
  test_support::TempFolder folder;
  std::filesystem::path file;
  {
    auto journal = *TranscriptJournal::create(folder.path(), "capture-1");
    file = journal->path();
    journal->append(turn("0", "First.", 0, AudioSource::Microphone));
    journal->append(turn("1", "Second.", 2000, AudioSource::SystemAudio));
  }
  std::string whole = test_support::read_text(file);
  test_support::write_text(file, whole + R"({"segment":"2","text":"Thi)");
  auto cut = read_journal(file);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->torn_tail);
  EXPECT_EQ(contents(cut->body),
            (std::vector<std::string>{"microphone: First.", "system: Second."}));

  // A damaged record in the middle is skipped, not the rest.
  std::string middle = whole;
  middle.insert(middle.find('\n') + 1, "{\"segment\":1}\n");
  test_support::write_text(file, middle);
  EXPECT_EQ(read_journal(file)->turns, 2u);

  for (std::string_view broken : {"", "{\"capture\":\"x\"}\n", "not json\n"}) {
    test_support::write_text(file, broken);
    EXPECT_FALSE(read_journal(file)) << broken;
  }
}

}  // namespace
}  // namespace murmurscope::transcript
