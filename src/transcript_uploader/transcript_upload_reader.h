// Reads an upload body back from the compact JSON that transcript::serialize_transcript_upload
// writes (the form the retry queue keeps on disk). Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transcript/transcript_upload.h"

namespace murmurscope::transcript_uploader {

// Every key of the written form is required; the error text names the first fault.
std::expected<transcript::TranscriptUpload, std::string> parse_transcript_upload(
    std::string_view json);

}  // namespace murmurscope::transcript_uploader
