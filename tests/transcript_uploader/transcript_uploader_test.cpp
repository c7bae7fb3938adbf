#include "transcript_uploader/transcript_uploader.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_app_fixture.h"

namespace murmurscope::transcript_uploader {
namespace {

TEST(SharedTranscriptUploader, PendingWhenQueuedOrBusy) {
  shell::testing::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  SharedTranscriptUploader shared{TranscriptUploader(app)};
  EXPECT_EQ(shared.uploader().app_version(), "2.3.6");
  EXPECT_FALSE(shared.uploads_pending_now());
  {
    auto held = shared.mutex().try_lock();  // an upload holds the lock
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(shared.uploads_pending_now());
  }
  shared.uploader().retry_queue().push_front(
      transcript::TranscriptUpload{"capture-1", {}, std::nullopt});
  EXPECT_TRUE(shared.uploads_pending_now());
}

}  // namespace
}  // namespace murmurscope::transcript_uploader
