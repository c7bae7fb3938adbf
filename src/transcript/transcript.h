// The transcript store of one recording: final turns of both sources in start order, cleaned,
// with superseded versions replaced and known non-speech dropped. Not thread-safe by itself:
// the recording shares it behind a mutex of its own, held for one add or the conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/stt/text_output.h"
#include "transcript/transcript_upload.h"

namespace murmurscope::transcript {

// Splits at the first '.' into two signed 64-bit integers; unreadable parts count as 0.
std::pair<std::int64_t, std::int64_t> parse_segment(std::string_view segment);

// Removes the eighth-note signs, trims and folds every run of white space into one blank.
std::string clean_transcript_text(std::string_view text);

// True when the cleaned text is not speech worth keeping (empty, no word character, a lone
// "you", "thank you", a bracketed or parenthesised note, a web-domain phrase).
bool is_dropped_text(std::string_view cleaned);

class Transcript {
 public:
  explicit Transcript(std::string capture_id) : capture_id_(std::move(capture_id)) {}

  void add(platform::stt::TextOutput turn);
  // Takes every entry out (the capture id stays) and converts them in order.
  TranscriptUpload into_transcript_upload();

  const std::vector<platform::stt::TextOutput>& entries() const { return entries_; }
  const std::string& capture_id() const { return capture_id_; }

 private:
  std::vector<platform::stt::TextOutput> entries_;
  std::string capture_id_;
};

}  // namespace murmurscope::transcript
