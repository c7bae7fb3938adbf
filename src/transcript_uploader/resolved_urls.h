// The answer of the upload-address request: {"data":{…six addresses…}}. The addresses carry
// signatures: they are never put into a log line or an error text. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace murmurscope::transcript_uploader {

struct ResolvedUrlsResponse {
  std::string microphone_audio_storage_url;
  std::string system_audio_storage_url;
  std::string cancelled_audio_storage_url;
  std::string transcript_json_url;  // where the transcript goes
  std::string notes_url;
  std::string capture_debug;  // where the meeting's log lines go
};

struct ResolveUrlsResponseBody {
  ResolvedUrlsResponse data;
};

// Strict: every key above is required and a text; unknown keys are ignored; a repeated key,
// another type or anything but white space after the value is an error. The error text names
// the fault, never a value of the answer.
std::expected<ResolveUrlsResponseBody, std::string> decode_resolve_urls_response(
    std::string_view body);

}  // namespace murmurscope::transcript_uploader
