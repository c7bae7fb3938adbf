// The service's answers that the native half reads: the upload addresses and the token refresh.
// Never a crash, and what decodes is exactly what the answer held. (That an error quotes no
// string of the answer is a property of the readers' fixed words: their unit tests show it.)
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "fuzz_support.h"
#include "transcript_uploader/resolved_urls.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  auto lenient = nlohmann::json::parse(text, nullptr, false);
  auto urls = transcript_uploader::decode_resolve_urls_response(text);
  if (urls) {
    fuzz::require(lenient.is_object() &&
                      lenient["data"]["transcript_json_url"] == urls->data.transcript_json_url,
                  "the transcript address is not the answer's");
    fuzz::require(lenient["data"]["capture_debug"] == urls->data.capture_debug,
                  "the debug-log address is not the answer's");
  }

  auto token = api::decode_refresh_body(text);
  if (token) {
    bool held = (lenient.is_object() && lenient["auth_token"] == *token) ||
                (lenient.is_array() && lenient.size() == 1 && lenient[0] == *token);
    fuzz::require(held, "the token is not the answer's");
  }
  return 0;
}
