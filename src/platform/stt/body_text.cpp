/*
 * Turns an HTTP body into UTF-8, choosing between a byte-by-byte Latin-1 conversion and UTF-8
 * repair by the charset in the content type.
 */
#include "platform/stt/body_text.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"

namespace murmurscope::platform::stt {
namespace {

std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lowered = base::to_lower_ascii(content_type);
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string value = lowered.substr(at + 8);
  // Cuts off later parameters: 'charset="ISO-8859-1"; x=1' ends up as iso-8859-1 once the quotes
  // go.
  value = value.substr(0, value.find_first_of("; \t"));
  std::erase(value, '"');
  return value;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && (*charset == "iso-8859-1" || *charset == "latin1" || *charset == "us-ascii")) {
    std::string out;
    // Latin-1 byte values equal their code points, so 0xE9 becomes the two bytes C3 A9.
    for (unsigned char c : body) base::append_utf8(out, c);
    return out;
  }
  return base::to_valid_utf8(body);
}

}  // namespace murmurscope::platform::stt
