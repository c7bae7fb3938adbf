/*
 * Converts between bytes and their "%XX" escapes, one byte at a time and with no regard to
 * character encoding.
 */
#include "net/url/percent_encoding.h"

namespace murmurscope::net {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: 0x2F becomes "%2F".
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int high = -1;
    int low = -1;
    // Both digits must lie inside the text: "%41" has them, "%4" does not and is copied unchanged.
    if (c == '%' && i + 2 < text.size()) {
      high = hex_digit_value(text[i + 1]);
      low = hex_digit_value(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits. After a bad escape such as "%4G" nothing is skipped, so "%", "4" and
      // "G" are each copied in turn.
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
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
