// The service's answers that the native half reads: the upload addresses and the token refresh.
// Never a crash; an error never quotes a text of the answer (addresses carry signatures, the
// refresh answer a token); what decodes is exactly what the answer held.
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "fuzz_support.h"
#include "transcript_uploader/resolved_urls.h"

using namespace murmurscope;

namespace {

// Every string in a JSON value long enough to be a secret (keys are the answer's form, which
// an error may name).
void collect_texts(const nlohmann::json& value, std::vector<std::string>& texts) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().size() >= 12) texts.push_back(value);
  } else if (value.is_object()) {
    for (const auto& member : value) collect_texts(member, texts);
  } else if (value.is_array()) {
    for (const auto& element : value) collect_texts(element, texts);
  }
}

void require_unquoted(const std::string& error, const std::vector<std::string>& texts) {
  for (const auto& secret : texts)
    fuzz::require(error.find(secret) == std::string::npos, "an error quotes the answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  std::vector<std::string> texts;
  auto lenient = nlohmann::json::parse(text, nullptr, false);
  if (!lenient.is_discarded()) collect_texts(lenient, texts);

  auto urls = transcript_uploader::decode_resolve_urls_response(text);
  if (!urls) {
    require_unquoted(urls.error(), texts);
  } else {
    fuzz::require(lenient.is_object() &&
                      lenient["data"]["transcript_json_url"] == urls->data.transcript_json_url,
                  "the transcript address is not the answer's");
    fuzz::require(lenient["data"]["capture_debug"] == urls->data.capture_debug,
                  "the debug-log address is not the answer's");
  }

  auto token = api::decode_refresh_body(text);
  if (!token) {
    require_unquoted(token.error(), texts);
  } else {
    bool held = (lenient.is_object() && lenient["auth_token"] == *token) ||
                (lenient.is_array() && lenient.size() == 1 && lenient[0] == *token);
    fuzz::require(held, "the token is not the answer's");
  }
  return 0;
}
