// The strict JSON reader and the page-call reader built on it:
// never a crash; what reads writes back to a text that reads the same.
#include "base/json.h"
#include "fuzz_support.h"
#include "shell/gtk/page_channel.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  if (auto value = base::parse_json_strict(text)) {
    auto written = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto again = base::parse_json_strict(written);
    fuzz::require(again.has_value(), "a written value does not read");
    fuzz::require(again->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == written,
                  "the canonical form changes on a second round");
  }
  (void)shell::gtk::parse_page_call(text);
  return 0;
}
