/*
 * Rebuilds a transcript body from its stored JSON. One Reader is passed through all reads and
 * remembers the first fault, so the parsing code can run straight on without a check after each
 * field. The fault is looked at once, at the end, and a body with a fault is dropped whole.
 */
#include "transcript_uploader/transcript_upload_reader.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"

namespace murmurscope::transcript_uploader {
namespace {

using nlohmann::json;

// Reads fields and keeps the first fault; after a fault every read gives an empty value.
class Reader {
 public:
  const std::optional<std::string>& fault() const { return fault_; }

  // The base of the typed reads: it returns null after an earlier fault, for a parent that is no
  // object and for a missing key. The pointer leads into the parsed document and is valid while
  // that lives.
  const json* field(const json& object, const char* key) {
    if (fault_) return nullptr;
    if (!object.is_object()) return fail("expected an object");
    auto found = object.find(key);
    if (found == object.end()) return fail(fmt::format("missing field `{}`", key));
    return &*found;
  }

  std::string text(const json& object, const char* key) {
    const json* value = field(object, key);
    if (value && !value->is_string()) fail(fmt::format("`{}` is not a text", key));
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }

  // The key itself is required: null gives none, but a missing key is a fault. The second lookup
  // in text() adds the type check.
  std::optional<std::string> optional_text(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return text(object, key);
  }

  // The writer puts null for a time that is not a finite number.
  float seconds(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) return 0.0F;
    if (value->is_null()) return std::numeric_limits<float>::quiet_NaN();
    // fail() returns a pointer, so the comma operator supplies the number to return.
    if (!value->is_number()) return fail(fmt::format("`{}` is not a number", key)), 0.0F;
    return static_cast<float>(value->get<double>());
  }

  // Negative numbers and fractions are refused, and so is 48000.0, which JSON parsing keeps as a
  // floating-point value. The maximum is checked before the caller narrows the result: 4294967296
  // is a fault for a 32-bit field and does not wrap to 0.
  std::uint64_t whole_number(const json& object, const char* key, std::uint64_t maximum) {
    const json* value = field(object, key);
    if (!value) return 0;
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > maximum)
      return fail(fmt::format("`{}` is not a whole number in range", key)), 0;
    return value->get<std::uint64_t>();
  }

  bool boolean(const json& object, const char* key) {
    const json* value = field(object, key);
    if (value && !value->is_boolean()) fail(fmt::format("`{}` is not a boolean", key));
    return value && value->is_boolean() && value->get<bool>();
  }

  // Later faults are dropped, since they may just follow from the first. The null result lets
  // field() fail and return in one statement.
  const json* fail(std::string message) {
    if (!fault_) fault_ = std::move(message);
    return nullptr;
  }

 private:
  std::optional<std::string> fault_;
};

transcript::TranscriptSentence read_sentence(Reader& reader, const json& value) {
  transcript::TranscriptSentence s;
  s.event_id = reader.text(value, "event_id");
  s.start = reader.seconds(value, "start");
  s.end = reader.seconds(value, "end");
  s.content = reader.text(value, "content");
  s.source = reader.text(value, "source");
  s.original_speaker = reader.text(value, "original_speaker");
  s.assigned_speaker_associate_id = reader.optional_text(value, "assigned_speaker_associate_id");
  s.assigned_speaker_name = reader.optional_text(value, "assigned_speaker_name");
  s.assigned_speaker_by = reader.optional_text(value, "assigned_speaker_by");
  return s;
}

}  // namespace

std::expected<transcript::TranscriptUpload, std::string> parse_transcript_upload(
    std::string_view json_text) {
  auto parsed = base::parse_json_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error().message);

  Reader reader;
  transcript::TranscriptUpload upload;
  upload.capture_id = reader.text(*parsed, "capture_id");
  // A null device_info is valid and leaves the member unset; a missing key is a fault.
  if (const json* device = reader.field(*parsed, "device_info"); device && !device->is_null()) {
    platform::audio::DeviceInfo info;
    info.device_name = reader.text(*device, "device_name");
    info.device_sample_rate = static_cast<std::uint32_t>(reader.whole_number(
        *device, "device_sample_rate", std::numeric_limits<std::uint32_t>::max()));
    info.device_channels =
        reader.whole_number(*device, "device_channels", std::numeric_limits<std::uint64_t>::max());
    info.interleaved = reader.boolean(*device, "interleaved");
    upload.device_info = std::move(info);
  }
  if (const json* sentences = reader.field(*parsed, "sentences"); sentences) {
    if (!sentences->is_array()) {
      reader.fail("`sentences` is not a list");
    } else {
      // The loop does not stop at a fault: the remaining sentences come out with empty values and
      // are thrown away with the upload below.
      for (const json& value : *sentences) upload.sentences.push_back(read_sentence(reader, value));
    }
  }
  // Must stay after the last read, because a fault shows up nowhere else.
  if (reader.fault()) return std::unexpected(*reader.fault());
  return upload;
}

}  // namespace murmurscope::transcript_uploader
