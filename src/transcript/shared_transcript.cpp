/*
 * Puts one lock around a recording's turn store and its optional journal.
 */
#include "transcript/shared_transcript.h"

namespace murmurscope::transcript {

void SharedTranscript::add(platform::stt::TextOutput turn) {
  std::lock_guard lock(mutex_);
  // The journal comes first because the store then takes the turn by move. A turn after the
  // conversion still reaches the store.
  if (journal_ && !converted_) journal_->append(turn);
  transcript_.add(std::move(turn));
}

TranscriptUpload SharedTranscript::into_transcript_upload() {
  std::lock_guard lock(mutex_);
  converted_ = true;
  return transcript_.into_transcript_upload();
}

std::unique_ptr<TranscriptJournal> SharedTranscript::take_journal() {
  std::lock_guard lock(mutex_);
  // Later turns find no journal and go to the store alone.
  return std::move(journal_);
}

platform::stt::TextOutputCallback on_text_output(std::shared_ptr<SharedTranscript> store) {
  return
      [store = std::move(store)](platform::stt::TextOutput turn) { store->add(std::move(turn)); };
}

}  // namespace murmurscope::transcript
