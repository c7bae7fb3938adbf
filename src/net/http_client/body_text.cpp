/*
 * Turns a response body into UTF-8, choosing by the declared charset between widening single bytes
 * and repairing the bytes as UTF-8.
 */
#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "net/http_client/http_client.h"

namespace murmurscope::net {
namespace {

// From `text/html; Charset="ISO-8859-1"; x=1` this yields iso-8859-1: lowered, cut at the
// semicolon, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lowered = base::to_lower_ascii(content_type);
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string value = lowered.substr(at + 8);
  value = value.substr(0, value.find_first_of("; \t"));
  std::erase(value, '"');
  return value;
}

}  // namespace

std::string body_text(const HttpResponse& response) {
  const std::string_view body = response.body;
  const std::optional<std::string_view> content_type = response.header("Content-Type");
  std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && (*charset == "iso-8859-1" || *charset == "latin1" || *charset == "us-ascii")) {
    std::string out;
    // Byte 0xE9 becomes U+00E9; a signed char would turn it negative.
    for (unsigned char c : body) base::append_utf8(out, c);
    return out;
  }
  return base::to_valid_utf8(body);
}

}  // namespace murmurscope::net
