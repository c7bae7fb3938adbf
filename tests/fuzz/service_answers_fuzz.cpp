// The service's answers that the native half reads: the upload addresses and the token refresh.
// Never a crash; an error never quotes a string of the answer (addresses carry signatures, the
// refresh answer a token); what decodes is exactly what the answer held.
//
// Whether an error quotes the answer is asked of a copy whose strings are all marked: the
// answer written again with every string value replaced by a marker no fixed text of the
// readers holds, its keys, their order and repeats kept. An error's own words may well contain
// a piece of some string of an input, so the input's own strings cannot tell a quote from a
// coincidence; a marker can.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "fuzz_support.h"
#include "transcript_uploader/resolved_urls.h"

using namespace murmurscope;

namespace {

constexpr std::string_view kMarker = "~marked~";

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes the parsed answer back as text, string values replaced by numbered markers.
class MarkingWriter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string text;

  bool null() override { return value("null"); }
  bool boolean(bool b) override { return value(b ? "true" : "false"); }
  bool number_integer(number_integer_t n) override { return value(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return value(std::to_string(n)); }
  bool number_float(number_float_t, const string_t& s) override { return value(s); }
  bool string(string_t&) override {
    return value(json_string(fmt::format("{}{}{}", kMarker, markers_++, kMarker)));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{'); }
  bool key(string_t& k) override {
    separate();
    text += json_string(k);
    text += ':';
    after_key_ = true;
    return true;
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) text += ',';
      first_.back() = false;
    }
  }
  bool value(const std::string& written) {
    separate();
    text += written;
    return true;
  }
  bool open(char bracket) {
    separate();
    text += bracket;
    first_.push_back(true);
    return true;
  }
  bool close(char bracket) {
    text += bracket;
    first_.pop_back();
    return true;
  }

  std::vector<bool> first_;
  bool after_key_ = false;
  int markers_ = 0;
};

void require_unquoted(const std::string& error) {
  fuzz::require(error.find(kMarker) == std::string::npos, "an error quotes the answer");
}

void check_errors_quote_nothing(std::string_view text) {
  MarkingWriter writer;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &writer)) return;
  auto urls = transcript_uploader::decode_resolve_urls_response(writer.text);
  if (!urls) require_unquoted(urls.error());
  auto token = api::decode_refresh_body(writer.text);
  if (!token) require_unquoted(token.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  check_errors_quote_nothing(text);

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
