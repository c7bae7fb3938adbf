/*
 * Decodes the upload-address answer in two passes: first the outer object and its "data" object
 * are checked, then a table of keys and target strings is walked. The first fault ends the work,
 * so a caller gets all six addresses or one error text with a common prefix.
 */
#include "transcript_uploader/resolved_urls.h"

#include <utility>

#include <fmt/format.h>

#include "base/json.h"

namespace murmurscope::transcript_uploader {
namespace {

std::string decode_error(std::string_view detail) {
  return fmt::format("error decoding response body: {}", detail);
}

}  // namespace

std::expected<ResolveUrlsResponseBody, std::string> decode_resolve_urls_response(
    std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed) return std::unexpected(decode_error(parsed.error().message));
  if (!parsed->is_object()) return std::unexpected(decode_error("expected an object"));
  auto data = parsed->find("data");
  if (data == parsed->end()) return std::unexpected(decode_error("missing field `data`"));
  if (!data->is_object())
    return std::unexpected(decode_error("invalid type for `data`: expected an object"));

  ResolveUrlsResponseBody decoded;
  // The loop copies the pairs, but the pointers still lead into `decoded`. Table order decides
  // which fault is reported: {"data":{}} gives "error decoding response body: missing field
  // `microphone_audio_storage_url`".
  std::pair<const char*, std::string*> fields[] = {
      {"microphone_audio_storage_url", &decoded.data.microphone_audio_storage_url},
      {"system_audio_storage_url", &decoded.data.system_audio_storage_url},
      {"cancelled_audio_storage_url", &decoded.data.cancelled_audio_storage_url},
      {"transcript_json_url", &decoded.data.transcript_json_url},
      {"notes_url", &decoded.data.notes_url},
      {"capture_debug", &decoded.data.capture_debug},
  };
  for (auto [key, target] : fields) {
    auto value = data->find(key);
    if (value == data->end())
      return std::unexpected(decode_error(fmt::format("missing field `{}`", key)));
    // A null is refused here too; an empty string passes.
    if (!value->is_string())
      return std::unexpected(
          decode_error(fmt::format("invalid type for `{}`: expected a string", key)));
    *target = value->get<std::string>();
  }
  return decoded;
}

}  // namespace murmurscope::transcript_uploader
