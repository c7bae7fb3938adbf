// The transcript store of one recording as the recording shares it: behind a lock of its own,
// held for one add or for the conversion at stop and never across a wait, so the two
// speech-to-text streams and the stop serialise on it alone. With a journal, every turn also
// reaches the disk as it arrives (journal.h), until the conversion. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/stt/text_output.h"
#include "transcript/journal.h"
#include "transcript/transcript.h"

namespace murmurscope::transcript {

class SharedTranscript {
 public:
  explicit SharedTranscript(std::string capture_id,
                            std::unique_ptr<TranscriptJournal> journal = nullptr)
      : transcript_(std::move(capture_id)), journal_(std::move(journal)) {}

  void add(platform::stt::TextOutput turn);
  // Takes the store's turns; turns that arrive later are not journaled any more.
  TranscriptUpload into_transcript_upload();
  // The journal, for whoever queues the body (it removes the journal then); none without one.
  std::unique_ptr<TranscriptJournal> take_journal();

 private:
  std::mutex mutex_;
  Transcript transcript_;
  std::unique_ptr<TranscriptJournal> journal_;
  bool converted_ = false;
};

// The subscriber of one stream: every turn goes into `store`.
platform::stt::TextOutputCallback on_text_output(std::shared_ptr<SharedTranscript> store);

}  // namespace murmurscope::transcript
