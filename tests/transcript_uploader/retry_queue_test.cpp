#include <atomic>
#include <functional>

#include <sys/stat.h>

#include "transcript_uploader/retry_queue_store.h"
#include "transcript_uploader/transcript_upload_reader.h"
#include "upload_fixture.h"

namespace murmurscope::transcript_uploader::testing {
namespace {

const std::string kAddressesOfA = "/api/v1/captures/capture-A/generate_upload_urls";
const std::string kAddressesOfB = "/api/v1/captures/capture-B/generate_upload_urls";

class RetryQueue : public UploadFixture {
 public:
  // A and B fail for want of a token, in that order; the token then comes back.
  void fail_a_then_b() {
    auth_->clear_persisted_token();
    ASSERT_FALSE(upload(body_for("capture-A")).has_value());
    ASSERT_FALSE(upload(body_for("capture-B")).has_value());
    ASSERT_TRUE(auth_->set_token("T").has_value());
  }
};

TEST_F(RetryQueue, FailuresGoToTheFrontAndAPassTakesTheOldest) {
  EXPECT_FALSE(shared_->uploads_pending_now());
  fail_a_then_b();
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"capture-B", "capture-A"}));
  EXPECT_TRUE(shared_->uploads_pending_now());

  serve_everything("capture-A");
  server_.route("POST", kAddressesOfB, ScriptedResponse::json(200, urls_answer()));
  retry_pass();
  EXPECT_EQ(requests_to("POST", kAddressesOfA).size(), 1u);
  EXPECT_TRUE(requests_to("POST", kAddressesOfB).empty());
  EXPECT_TRUE(logs_.has(log::Level::Info, "Queued transcript uploaded for capture-A."));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-B"});
  EXPECT_EQ(queue_files().size(), 1u);

  retry_pass();
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(queue_files().empty());
  EXPECT_FALSE(shared_->uploads_pending_now());

  retry_pass();                            // an empty queue: nothing is sent
  EXPECT_EQ(server_.request_count(), 4u);  // no log files here: no debug-log uploads
}

TEST_F(RetryQueue, APassThatFailsAgainPutsItsBodyBackAtTheFront) {
  fail_a_then_b();
  server_.route("POST", kAddressesOfA, ScriptedResponse::json(200, R"({"data":{}})"));
  retry_pass();
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"capture-A", "capture-B"}));
  EXPECT_TRUE(logs_.has(log::Level::Error,
                        "Failed to upload queued transcript: error decoding response body: missing "
                        "field `microphone_audio_storage_url`"));
  // One file per queued body: the taken entry went back with the file it had.
  EXPECT_EQ(queue_files().size(), 2u);
}

ino_t inode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

TEST_F(RetryQueue, AFailingRetryKeepsItsFileAsItIsAndAStoredOneRemovesIt) {
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  const auto files = queue_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string kept = read_file(files[0]);
  const ino_t inode = inode_of(files[0]);

  // Each step that queues again: no token, no addresses, the transcript refused.
  const std::function<void()> failures[] = {
      [&] { auth_->clear_persisted_token(); },
      [&] {
        ASSERT_TRUE(auth_->set_token("T").has_value());
        server_.route("POST", kAddressesOfA, ScriptedResponse::json(200, R"({"data":{}})"));
      },
      [&] {
        serve_everything("capture-A");
        ScriptedResponse refused;
        refused.status = 503;
        server_.route("PUT", "/store/transcript", refused);
      },
  };
  for (const auto& fail : failures) {
    fail();
    retry_pass();
    EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});
    EXPECT_EQ(queue_files(), files);
    EXPECT_EQ(inode_of(files[0]), inode);  // not written anew
  }
  EXPECT_EQ(logs_.count_containing("Failed to upload queued transcript: "), 3u);
  EXPECT_EQ(read_file(files[0]), kept);

  serve_everything("capture-A");
  write_file(log_dir() / "logs.log", "a global line\n");
  std::atomic<bool> kept_while_logs_sent{true};
  server_.route("PUT", "/store/debug", [&](const RecordedRequest&) {
    kept_while_logs_sent = fs::exists(files[0]);
    return ScriptedResponse{};
  });
  retry_pass();
  EXPECT_TRUE(logs_.has(log::Level::Info, "Queued transcript uploaded for capture-A."));
  EXPECT_EQ(requests_to("PUT", "/store/debug").size(), 1u);
  EXPECT_FALSE(kept_while_logs_sent);  // gone as soon as the transcript was stored
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(queue_files().empty());
  EXPECT_FALSE(logs_.contains("Failed to remove queued transcript"));
}

TEST_F(RetryQueue, ABodyKeptInMemoryOnlyIsOfferedToTheDiskAgainWhenItsRetryFails) {
  write_file(queue_dir(), "a file where the folder belongs");
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  EXPECT_TRUE(logs_.contains("Queued transcript for capture-A is kept in memory only"));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});

  fs::remove(queue_dir());
  retry_pass();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});
  auto files = queue_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), *transcript::transcript_upload_to_json(body_for("capture-A")));
}

TEST_F(RetryQueue, ARestartKeepsTheQueueInOrder) {
  fail_a_then_b();
  auto before = queue_files();
  ASSERT_EQ(before.size(), 2u);
  // A file that is not a queued body is left alone; a body that no upload could store goes.
  write_file(queue_dir() / "00000000000000000099.json", "not json");
  write_file(queue_dir() / "00000000000000000098.json",
             *transcript::transcript_upload_to_json(body_for("")));

  stop_app();
  start_app();
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"capture-B", "capture-A"}));
  EXPECT_TRUE(logs_.contains("Skipping queued transcript 00000000000000000099.json"));
  EXPECT_FALSE(fs::exists(queue_dir() / "00000000000000000098.json"));
  EXPECT_FALSE(logs_.contains("Failed to remove queued transcript"));
  EXPECT_TRUE(shared_->uploads_pending_now());

  serve_everything("capture-A");
  retry_pass();
  EXPECT_EQ(requests_to("POST", kAddressesOfA).size(), 1u);
  // The body read back is the body that was queued, byte for byte.
  auto stored = requests_to("PUT", "/store/transcript");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body, *transcript::transcript_upload_to_json(body_for("capture-A")));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-B"});
  EXPECT_TRUE(fs::exists(queue_dir() / "00000000000000000099.json"));
}

TEST_F(RetryQueue, StoredTranscriptWhoseDebugLogsFailIsNotQueuedAgain) {
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  serve_everything("capture-A");
  ScriptedResponse refused;
  refused.status = 500;
  server_.route("PUT", "/store/debug", refused);
  write_file(log_dir() / "logs.log", "a global line\n");

  retry_pass();
  EXPECT_TRUE(
      logs_.has(log::Level::Error,
                "Failed to upload queued transcript: Upload failed: 500 Internal Server Error "));
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(queue_files().empty());
}

TEST_F(RetryQueue, ARetryWithoutANewRecordingSendsTheLogItsFailureLeftBehind) {
  start_meeting_log("capture-A", {"from the meeting\n"});
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  ASSERT_TRUE(fs::exists(meeting_log()));

  serve_everything("capture-A");
  retry_pass();
  EXPECT_TRUE(logs_.has(log::Level::Warn,
                        "Meeting log finish requested but no active meeting log was present"));
  auto debug = requests_to("PUT", "/store/debug");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].body, R"({"source":"meeting_log","lines":["from the meeting"]})");
  EXPECT_FALSE(fs::exists(meeting_log()));
}

TEST_F(RetryQueue, ARetryWhileAnotherCaptureRecordsLeavesThatLogAlone) {
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  write_file(log_dir() / "logs.log", "global one\nglobal two\n");
  start_meeting_log("capture-B", {"B is recording\n"});

  serve_everything("capture-A");
  retry_pass();
  EXPECT_TRUE(logs_.has(log::Level::Info, "Queued transcript uploaded for capture-A."));
  auto debug = requests_to("PUT", "/store/debug");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].body, R"({"source":"global_fallback","lines":["global one","global two"]})");

  // B's log is still open, active and complete.
  EXPECT_TRUE(meetings_->is_active());
  logging::write_meeting_log(meetings_->writer(), "B goes on\n");
  auto finished = meetings_->finish_meeting_log();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(read_file(meeting_log()), "B is recording\nB goes on\n");

  // Nor does a closed log of B go out as A's, or get deleted by A's upload.
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  retry_pass();
  debug = requests_to("PUT", "/store/debug");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_TRUE(debug[1].body.starts_with(R"({"source":"global_fallback")"));
  EXPECT_EQ(read_file(meeting_log()), "B is recording\nB goes on\n");
}

TEST_F(RetryQueue, TheRetryTaskOffersQueuedBodiesOnItsOwn) {
  stop_app();
  start_app(/*retry_interval=*/20ms);
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  serve_everything("capture-A");
  EXPECT_TRUE(logs_.wait_for("Queued transcript uploaded for capture-A.", 20s));
}

TEST(TranscriptUploadReader, ReadsBackWhatTheWriterWrote) {
  auto body = body_for("capture-A");
  body.device_info = transcript::DeviceInfo{"Mic «USB»", 48000, 2, true};
  body.sentences[0].assigned_speaker_associate_id = "associate-7";
  body.sentences[1].start = 0.1F;
  auto json = transcript::transcript_upload_to_json(body);
  ASSERT_TRUE(json.has_value());
  auto read = parse_transcript_upload(*json);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, body);

  for (std::string_view broken :
       {R"({"capture_id":"c","device_info":null})",
        R"({"capture_id":1,"device_info":null,"sentences":[]})",
        R"({"capture_id":"c","device_info":null,"sentences":[{}]})", "[]"}) {
    EXPECT_FALSE(parse_transcript_upload(broken).has_value()) << broken;
  }
}

}  // namespace
}  // namespace murmurscope::transcript_uploader::testing
