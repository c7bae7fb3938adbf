// Deep-link payloads and the URL splitter: never a crash; a token only from an address that
// splits, and a split address's query reads back through the form codec.
#include "auth_manager/commands.h"
#include "fuzz_support.h"
#include "net/url/form.h"
#include "net/url/url_split.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  (void)auth_manager::parse_deep_link_payload(text);
  auto token = auth_manager::token_from_deep_link(text);
  auto parts = net::split_url(text);
  if (token) fuzz::require(parts.has_value(), "a token came from an address that does not split");
  if (parts && parts->query) {
    for (const auto& [key, value] : net::parse_form(*parts->query)) {
      auto again = net::parse_form(net::encode_form({{key, value}}));
      fuzz::require(again.size() == 1 && again[0].first == key && again[0].second == value,
                    "a form pair does not read back the same");
    }
  }
  return 0;
}
