// The second-instance notice as the running instance reads it off its socket: never a crash,
// and what reads encodes to one line that reads back to the same line.
#include "fuzz_support.h"
#include "shell/linux/unix_socket_single_instance.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto notice = shell::linux::decode_notice(fuzz::as_text(data, size));
  if (!notice) return 0;
  auto line = shell::linux::encode_notice(*notice);
  fuzz::require(line.find('\n') == line.size() - 1, "an encoded notice is not one line");
  auto again = shell::linux::decode_notice(line);
  // Bytes that are not UTF-8 are replaced once; from then on the line is stable.
  fuzz::require(again.has_value() && shell::linux::encode_notice(*again) == line,
                "a notice changes on a round trip");
  return 0;
}
