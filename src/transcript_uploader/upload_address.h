// The address of a capture's upload-address request. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::transcript_uploader {

// `text` as one path segment: ASCII letters, digits and "-._~" stay, every other byte becomes
// "%XX", so an id can never add a segment, a query or a fragment.
std::string encode_path_segment(std::string_view text);

// "{api_base without trailing '/'}/captures/{capture_id as one segment}/generate_upload_urls".
std::string upload_urls_address(std::string_view api_base, std::string_view capture_id);

// True for an absolute https address with a host: the only kind the uploads go to, since an
// upload address carries its store's signature and the body is the meeting's transcript.
bool is_https_address(std::string_view address);

}  // namespace murmurscope::transcript_uploader
