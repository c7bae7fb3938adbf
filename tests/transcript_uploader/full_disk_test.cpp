// A stop's body that the disk cannot take: the queue's folder on a small file system that is
// full (a tmpfs of this test's own mount namespace).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

#include "support/event_recorder/event_recorder.h"
#include "upload_fixture.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;
namespace {

class FullDisk : public UploadFixture {
 public:
  // Before the application's threads start, so that they share the new mounts.
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    fs::create_directories(config_);
    ASSERT_EQ(::mount("murmurscope-test", config_.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
    fs::create_directories(queue_dir());
    // Fill it to the last byte.
    std::FILE* filler = std::fopen(filler_.c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    start_app();
  }
  void TearDown() override {
    stop_app();
    if (mounted_) ::umount2(config_.c_str(), MNT_DETACH);
  }

  const fs::path config_ = root_ / "config" / kIdentifier;
  const fs::path filler_ = config_ / "filler";
  bool mounted_ = false;
};

// The stop's body cannot be written and its upload fails: the pages are told that a transcript
// is held in memory only, until space returns and the queue's next pass writes it; then it is
// stored like any other.
TEST_F(FullDisk, ABodyHeldInMemoryIsToldAndReachesTheDiskOnceSpaceReturns) {
  EventRecorder events(app_, {kUnsavedTranscriptsEvent});
  server_.route("POST", "/api/v1/captures/capture-A/generate_upload_urls",
                ScriptedResponse::json(200, urls_answer()));
  server_.route("PUT", "/store/transcript", ScriptedResponse::json(503, "{}"));
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  EXPECT_TRUE(queue_files().empty());
  EXPECT_EQ(shared_->unsaved_bodies_now(), 1u);
  ASSERT_TRUE(events.wait_for(kUnsavedTranscriptsEvent, 5s));
  EXPECT_EQ(events.events().back().second, R"({"count":1})");
  EXPECT_TRUE(
      logs_.contains("1 transcript(s) could not be written to disk and are held in memory "
                     "only; a quit would lose them"));

  // Still full: the pass changes nothing and tells nothing new.
  retry_pass();
  EXPECT_EQ(shared_->unsaved_bodies_now(), 1u);
  EXPECT_EQ(events.count(kUnsavedTranscriptsEvent), 1u);

  fs::remove(filler_);
  retry_pass();  // written first, then its upload fails once more
  EXPECT_EQ(queue_files().size(), 1u);
  EXPECT_EQ(shared_->unsaved_bodies_now(), 0u);
  ASSERT_TRUE(events.wait_for(kUnsavedTranscriptsEvent, 5s, 2));
  EXPECT_EQ(events.events().back().second, R"({"count":0})");

  serve_everything("capture-A");
  retry_pass();
  EXPECT_EQ(requests_to("PUT", "/store/transcript").size(), 4u);
  EXPECT_TRUE(queue_files().empty());
  EXPECT_TRUE(queued_ids().empty());
}

}  // namespace
}  // namespace murmurscope::test_support
