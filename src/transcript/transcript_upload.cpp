/*
 * Turns stored turns into upload sentences and writes the upload body as compact JSON. The text is
 * built by hand, key by key, so the order of the keys is fixed and an absent value is written as
 * null. The UTF-8 check sits only in serialize_transcript_upload; the smaller writers append what
 * they are given. Writers append to the caller's string and never clear it, which lets them nest.
 */
#include "transcript/transcript_upload.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/json.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace murmurscope::transcript {
namespace {

// Shortest text that reads back as the same 32-bit value, in the JSON writer's form (12.0).
std::string format_float(float value) {
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(value)) return "null";
  std::array<char, 48> buffer{};
  // Going through the shortest decimal avoids widening noise: 0.1F becomes "1e-01" and then the
  // double 0.1, whereas a plain cast to double would give 0.10000000149011612.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  // The float's shortest decimal is also the shortest text of the nearest double. Read back
  // without the process's locale: under a decimal comma strtod would stop at the '.'.
  double shortest = 0;
  if (std::from_chars(buffer.data(), end, shortest, std::chars_format::scientific).ec !=
      std::errc())
    return "null";
  return base::format_json_double(shortest);
}

// Writes the key and its colon; the commas between members are the caller's job.
void append_key(std::string& out, std::string_view key) {
  base::append_json_string(out, key);
  out.push_back(':');
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    base::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

// Does not check device_name for valid UTF-8. A caller that needs that guarantee checks first, as
// serialize_transcript_upload does.
void append_device_info_json(std::string& out, const platform::audio::DeviceInfo& info) {
  out.push_back('{');
  append_key(out, "device_name");
  base::append_json_string(out, info.device_name);
  out.push_back(',');
  append_key(out, "device_sample_rate");
  out += std::to_string(info.device_sample_rate);
  out.push_back(',');
  append_key(out, "device_channels");
  out += std::to_string(info.device_channels);
  out.push_back(',');
  append_key(out, "interleaved");
  out += info.interleaved ? "true" : "false";
  out.push_back('}');
}

std::string device_info_to_json(const platform::audio::DeviceInfo& info) {
  std::string out;
  append_device_info_json(out, info);
  return out;
}

// Each call draws a new event id, so converting the same turn twice gives sentences that do not
// compare equal. The assigned_speaker fields stay empty here and are written as null.
TranscriptSentence sentence_from_turn(platform::stt::TextOutput turn) {
  TranscriptSentence sentence;
  sentence.event_id = base::uuid_v4();
  // The division comes before the cast, so a turn from 1999 to 4200 ms becomes 1.0 to 4.0.
  sentence.start = static_cast<float>(turn.start / 1000);
  sentence.end = static_cast<float>(turn.end / 1000);
  sentence.content = std::move(turn.text);
  sentence.source = std::string(platform::stt::audio_source_text(turn.source));
  // Uses sentence.source, which must be set before this. Speaker 2 on the microphone gives
  // "microphone 2"; without a speaker the source stands alone.
  sentence.original_speaker =
      turn.speaker ? fmt::format("{} {}", sentence.source, *turn.speaker) : sentence.source;
  return sentence;
}

// The texts must already be valid UTF-8. Every key is written even when its value is absent, so
// each sentence has the same nine members.
void serialize_transcript_sentence(std::string& out, const TranscriptSentence& sentence) {
  out.push_back('{');
  append_key(out, "event_id");
  base::append_json_string(out, sentence.event_id);
  out.push_back(',');
  append_key(out, "start");
  out += format_float(sentence.start);
  out.push_back(',');
  append_key(out, "end");
  out += format_float(sentence.end);
  out.push_back(',');
  append_key(out, "content");
  base::append_json_string(out, sentence.content);
  out.push_back(',');
  append_key(out, "source");
  base::append_json_string(out, sentence.source);
  out.push_back(',');
  append_key(out, "original_speaker");
  base::append_json_string(out, sentence.original_speaker);
  out.push_back(',');
  append_key(out, "assigned_speaker_associate_id");
  append_optional(out, sentence.assigned_speaker_associate_id);
  out.push_back(',');
  append_key(out, "assigned_speaker_name");
  append_optional(out, sentence.assigned_speaker_name);
  out.push_back(',');
  append_key(out, "assigned_speaker_by");
  append_optional(out, sentence.assigned_speaker_by);
  out.push_back('}');
}

// Checks every text before writing the first byte, so a failure leaves `out` as it was. Capture
// "a" with no device and no sentences gives {"capture_id":"a","device_info":null,"sentences":[]}.
std::expected<void, SerializeError> serialize_transcript_upload(std::string& out,
                                                                const TranscriptUpload& upload) {
  auto check = [](std::string_view text,
                  std::string_view field) -> std::expected<void, SerializeError> {
    if (base::is_valid_utf8(text)) return {};
    return std::unexpected(SerializeError{fmt::format("invalid UTF-8 in `{}`", field)});
  };
  if (auto ok = check(upload.capture_id, "capture_id"); !ok) return ok;
  if (upload.device_info) {
    if (auto ok = check(upload.device_info->device_name, "device_name"); !ok) return ok;
  }
  for (const TranscriptSentence& s : upload.sentences) {
    // The field name goes into the error message, but the offending text does not.
    for (auto [text, field] :
         {std::pair<std::string_view, std::string_view>{s.event_id, "event_id"},
          {s.content, "content"},
          {s.source, "source"},
          {s.original_speaker, "original_speaker"}}) {
      if (auto ok = check(text, field); !ok) return ok;
    }
    // Pointers are used here so that the optional strings are not copied into the list.
    for (auto [text, field] :
         {std::pair<const std::optional<std::string>*, std::string_view>{
              &s.assigned_speaker_associate_id, "assigned_speaker_associate_id"},
          {&s.assigned_speaker_name, "assigned_speaker_name"},
          {&s.assigned_speaker_by, "assigned_speaker_by"}}) {
      // An absent value has no text to check and is later written as null.
      if (!*text) continue;
      if (auto ok = check(**text, field); !ok) return ok;
    }
  }

  out.push_back('{');
  append_key(out, "capture_id");
  base::append_json_string(out, upload.capture_id);
  out.push_back(',');
  append_key(out, "device_info");
  if (upload.device_info) {
    append_device_info_json(out, *upload.device_info);
  } else {
    out += "null";
  }
  out.push_back(',');
  append_key(out, "sentences");
  out.push_back('[');
  // The comma goes before each sentence but the first, so neither an empty list nor the last
  // sentence leaves a stray one.
  for (std::size_t i = 0; i < upload.sentences.size(); ++i) {
    if (i != 0) out.push_back(',');
    serialize_transcript_sentence(out, upload.sentences[i]);
  }
  out += "]}";
  return {};
}

// On failure the caller gets only the error, never a partial body.
std::expected<std::string, SerializeError> transcript_upload_to_json(TranscriptUpload upload) {
  std::string out;
  out.reserve(128);
  if (auto written = serialize_transcript_upload(out, upload); !written) {
    return std::unexpected(written.error());
  }
  return out;
}

}  // namespace murmurscope::transcript
