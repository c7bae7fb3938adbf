/*
 * Checks in a single test that uploads count as pending in two separate states: while the
 * uploader's lock is held, and while its retry queue has an entry.
 */
#include "transcript_uploader/transcript_uploader.h"

#include <gtest/gtest.h>

#include "upload_fixture.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;
namespace {

TEST_F(UploadFixture, PendingWhenQueuedOrBusy) {
  SharedTranscriptUploader& shared = *shared_;
  EXPECT_EQ(shared.uploader().app_version(), "2.3.6");
  EXPECT_FALSE(shared.uploads_pending_now());
  {
    auto held = shared.mutex().try_lock();  // an upload holds the lock
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(shared.uploads_pending_now());
  }
  {
    auto held = shared.mutex().try_lock();
    ASSERT_TRUE(held.has_value());
    shared.uploader().queue_front(transcript::TranscriptUpload{"capture-1", {}, std::nullopt});
  }
  // The guard has gone by now, so only the queued entry can make this true.
  EXPECT_TRUE(shared.uploads_pending_now());
  EXPECT_EQ(queue_files().size(), 1u);
}

}  // namespace
}  // namespace murmurscope::test_support
