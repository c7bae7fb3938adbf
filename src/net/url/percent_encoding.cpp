#include "net/url/percent_encoding.h"

namespace murmurscope::net {

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    // "." and ".." alone would be read as path steps.
    if (unreserved && !(byte == '.' && (text == "." || text == ".."))) {
      out.push_back(c);
    } else {
      append_percent_escape(out, byte);
    }
  }
  return out;
}

}  // namespace murmurscope::net
