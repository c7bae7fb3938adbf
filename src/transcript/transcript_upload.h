// The upload body of a stopped recording: one sentence per stored turn, wrapped with the
// capture id, and its compact JSON form. Plain values; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/device_info/device_info.h"
#include "platform/stt/text_output.h"

namespace murmurscope::transcript {

struct TranscriptSentence {
  std::string event_id;  // random UUID v4, lower case, hyphenated
  float start = 0.0F;    // whole seconds
  float end = 0.0F;
  std::string content;
  std::string source;  // "microphone" / "system"
  std::string original_speaker;
  std::optional<std::string> assigned_speaker_associate_id;
  std::optional<std::string> assigned_speaker_name;
  std::optional<std::string> assigned_speaker_by;
  bool operator==(const TranscriptSentence&) const = default;
};

struct TranscriptUpload {
  std::string capture_id;
  std::vector<TranscriptSentence> sentences;
  std::optional<platform::audio::DeviceInfo> device_info;
  bool operator==(const TranscriptUpload&) const = default;
};

struct SerializeError {
  std::string message;
  const std::string& display() const { return message; }
};

// {"device_name":…,"device_sample_rate":…,"device_channels":…,"interleaved":…}, compact.
void append_device_info_json(std::string& out, const platform::audio::DeviceInfo& info);
std::string device_info_to_json(const platform::audio::DeviceInfo& info);

// A fresh event id; times are the turn's milliseconds divided by 1000 toward zero.
TranscriptSentence sentence_from_turn(platform::stt::TextOutput turn);

void serialize_transcript_sentence(std::string& out, const TranscriptSentence& sentence);
// Fails when a text is not valid UTF-8 (the body would not be JSON).
std::expected<void, SerializeError> serialize_transcript_upload(std::string& out,
                                                                const TranscriptUpload& upload);
std::expected<std::string, SerializeError> transcript_upload_to_json(TranscriptUpload upload);

}  // namespace murmurscope::transcript
