// The address of a capture's upload-address request. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::transcript_uploader {

// "{api_base without trailing '/'}/captures/{capture_id as one segment}/generate_upload_urls".
std::string upload_urls_address(std::string_view api_base, std::string_view capture_id);

// True for an https address as the HTTP client reads it (exactly "//" and a host after the
// scheme, no credentials): the only kind the uploads go to, since an upload address carries its
// store's signature and the body is the meeting's transcript.
bool is_https_address(std::string_view address);

}  // namespace murmurscope::transcript_uploader
