#include "transcript/shared_transcript.h"

namespace murmurscope::transcript {

void SharedTranscript::add(platform::stt::TextOutput turn) {
  std::lock_guard lock(mutex_);
  transcript_.add(std::move(turn));
}

TranscriptUpload SharedTranscript::into_transcript_upload() {
  std::lock_guard lock(mutex_);
  return transcript_.into_transcript_upload();
}

platform::stt::TextOutputCallback on_text_output(std::shared_ptr<SharedTranscript> store) {
  return
      [store = std::move(store)](platform::stt::TextOutput turn) { store->add(std::move(turn)); };
}

}  // namespace murmurscope::transcript
