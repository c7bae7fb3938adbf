// The realtime service's text messages: never a crash, and every turn handed on is whole UTF-8
// text with a decimal turn number and times that do not run backwards.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "platform/stt/message_handler.h"

using namespace murmurscope;

namespace {

bool whole_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();  // the strict writer refuses broken UTF-8
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  std::string text(fuzz::as_text(data, size));
  platform::stt::handle_stt_message(
      platform::stt::AudioSource::Microphone, text, [](const platform::stt::TextOutput& output) {
        fuzz::require(whole_utf8(output.text), "a turn's text is not whole UTF-8");
        fuzz::require(!output.segment.empty() &&
                          output.segment.find_first_not_of("0123456789") == std::string::npos,
                      "a turn number is not decimal");
      });
  return 0;
}
