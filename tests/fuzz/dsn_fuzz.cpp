// The error-reporting client key: never a crash, and an accepted key writes back to a text
// that reads as the same key.
#include "error_reporting/dsn.h"
#include "fuzz_support.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto dsn = error_reporting::parse_dsn(fuzz::as_text(data, size));
  if (!dsn) return 0;
  auto again = error_reporting::parse_dsn(dsn->to_string());
  fuzz::require(again.has_value(), "a written key does not read");
  fuzz::require(
      again->to_string() == dsn->to_string() && again->envelope_url() == dsn->envelope_url(),
      "a key changes on a round trip");
  fuzz::require(dsn->envelope_url().starts_with("https://"), "a key sends anywhere but https");
  return 0;
}
