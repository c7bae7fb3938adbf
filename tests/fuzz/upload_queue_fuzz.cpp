// A file of the upload queue as the next start reads it back (the file may be torn or edited):
// never a crash, and a body that reads is written again to a text that reads to the same body.
#include "fuzz_support.h"
#include "transcript/transcript_upload.h"
#include "transcript_uploader/transcript_upload_reader.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto body = transcript_uploader::parse_transcript_upload(fuzz::as_text(data, size));
  if (!body) return 0;
  std::string written;
  fuzz::require(transcript::serialize_transcript_upload(written, *body).has_value(),
                "a body that was read cannot be written");
  auto again = transcript_uploader::parse_transcript_upload(written);
  fuzz::require(again.has_value(), "a written body does not read");
  std::string rewritten;
  fuzz::require(transcript::serialize_transcript_upload(rewritten, *again).has_value(),
                "a body read back cannot be written");
  fuzz::require(rewritten == written, "a body changes on its way through the queue");
  return 0;
}
