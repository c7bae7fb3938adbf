/*
 * Builds the request address from the base and an encoded capture id, and checks the scheme of
 * addresses that uploads are sent to.
 */
#include "transcript_uploader/upload_address.h"

#include <fmt/format.h>

#include "net/url/percent_encoding.h"
#include "net/url/request_url.h"

namespace murmurscope::transcript_uploader {

// Strips all trailing slashes, so bases ending in "/api/v1", "/api/v1/" and "/api/v1//" give the
// same address.
std::string upload_urls_address(std::string_view api_base, std::string_view capture_id) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/captures/{}/generate_upload_urls", api_base,
                     net::encode_path_segment(capture_id));
}

// An address that cannot be parsed counts as not https.
bool is_https_address(std::string_view address) {
  auto url = net::parse_request_url(address);
  return url && url->scheme == "https";
}

}  // namespace murmurscope::transcript_uploader
