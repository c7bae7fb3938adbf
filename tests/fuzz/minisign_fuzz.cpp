// The update signature reader: never a crash, and nothing verifies against a fixed key whose
// secret half nobody has (here: a key id and key of zeros cannot sign anything that passes).
#include <vector>

#include "fuzz_support.h"
#include "shell/plugins/updater/minisign.h"

using namespace murmurscope;
using shell::plugins::updater::MinisignPublicKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  (void)MinisignPublicKey::parse(text);
  (void)MinisignPublicKey::from_base64(text);
  (void)shell::plugins::updater::MinisignSignature::parse(text);
  // The first line is the signature text's stand-in, the rest the signed data.
  auto split = text.find('\0');
  std::string_view signature = text.substr(0, split);
  std::vector<std::uint8_t> signed_data;
  if (split != std::string_view::npos) signed_data.assign(data + split + 1, data + size);
  MinisignPublicKey key;  // all zeros: no valid signature exists for it
  auto verified = shell::plugins::updater::verify_minisign(key, signature, signed_data);
  fuzz::require(!verified.has_value(), "a signature verified against a key nobody holds");
  return 0;
}
