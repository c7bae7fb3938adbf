#include "transcript_uploader/upload_address.h"

#include <fmt/format.h>

#include "net/url/url_split.h"

namespace murmurscope::transcript_uploader {

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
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
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string upload_urls_address(std::string_view api_base, std::string_view capture_id) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/captures/{}/generate_upload_urls", api_base,
                     encode_path_segment(capture_id));
}

bool is_https_address(std::string_view address) {
  auto parts = net::split_url(address);
  return parts && parts->scheme == "https" && !parts->host.empty();
}

}  // namespace murmurscope::transcript_uploader
