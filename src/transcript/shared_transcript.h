// The transcript store of one recording as the recording shares it: behind a lock of its own,
// held for one add or for the conversion at stop and never across a wait, so the two
// speech-to-text streams and the stop serialise on it alone. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/stt/text_output.h"
#include "transcript/transcript.h"

namespace murmurscope::transcript {

class SharedTranscript {
 public:
  explicit SharedTranscript(std::string capture_id) : transcript_(std::move(capture_id)) {}

  void add(platform::stt::TextOutput turn);
  TranscriptUpload into_transcript_upload();

 private:
  std::mutex mutex_;
  Transcript transcript_;
};

// The subscriber of one stream: every turn goes into `store`.
platform::stt::TextOutputCallback on_text_output(std::shared_ptr<SharedTranscript> store);

}  // namespace murmurscope::transcript
