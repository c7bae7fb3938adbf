#include <atomic>
#include <functional>

#include <sys/stat.h>

#include "support/temp_folder/temp_folder.h"
#include "transcript/journal.h"
#include "transcript_uploader/interrupted_recordings.h"
#include "transcript_uploader/retry_queue_store.h"
#include "transcript_uploader/transcript_upload_reader.h"
#include "upload_fixture.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;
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

// The stop's body is on disk while its first attempt runs, and goes once the store has it; a
// failed first attempt leaves that same file as the queue's entry.
TEST_F(RetryQueue, ABodyIsOnDiskDuringItsFirstAttemptAndGoesOnceStored) {
  serve_everything("capture-A");
  std::vector<std::string> kept_during_put;
  server_.route("PUT", "/store/transcript", [&](const RecordedRequest&) {
    for (const auto& file : queue_files()) kept_during_put.push_back(read_file(file));
    return ScriptedResponse{};
  });
  ASSERT_TRUE(upload(body_for("capture-A")).has_value());
  EXPECT_EQ(kept_during_put, std::vector<std::string>{
                                 *transcript::transcript_upload_to_json(body_for("capture-A"))});
  EXPECT_TRUE(queue_files().empty());
  EXPECT_TRUE(queued_ids().empty());

  ScriptedResponse unavailable;
  unavailable.status = 503;
  server_.route("PUT", "/store/transcript", unavailable);
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});
  EXPECT_EQ(queue_files().size(), 1u);
}

// The one case that sends a body twice: the store took it but its answer never came (here the
// connection is dropped after the request; a kill during the attempt is the same). The body is
// still queued, so the next attempt stores it again.
TEST_F(RetryQueue, ABodyWhoseStoredAnswerWasLostIsSentAgain) {
  serve_everything("capture-A");
  ScriptedResponse lost;
  lost.close_without_answer = true;
  server_.route("PUT", "/store/transcript", lost);
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});

  server_.route("PUT", "/store/transcript", ScriptedResponse{});
  retry_pass();
  // (The HTTP client itself may have tried the dropped request once more.)
  auto stored = requests_to("PUT", "/store/transcript");
  ASSERT_GE(stored.size(), 2u);
  for (const auto& request : stored) EXPECT_EQ(request.body, stored.front().body);
  EXPECT_TRUE(logs_.has(log::Level::Info, "Queued transcript uploaded for capture-A."));
  EXPECT_TRUE(queue_files().empty());
}

std::vector<std::string> file_names(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  return names;
}

// Refusals (at the address request or at the transcript PUT) are counted in the file's name, so
// the count survives a restart; at the limit the body moves aside, kept whole, and nothing is
// pending any more. Statuses that say "not now" are never counted.
TEST_F(RetryQueue, ABodyTheServiceRefusesMovesAsideAfterTheLimit) {
  // Short, so the address cases that are retried end soon; long enough that a busy machine's
  // first answer still comes within it (a request cut by the limit has no status to count).
  resolve_limit_ = 2s;
  stop_app();
  start_app();
  struct Case {
    int status;
    bool at_address;
    bool refused;
  };
  const Case cases[] = {{403, false, true},  {404, true, true},  {400, false, true},
                        {401, false, false}, {408, true, false}, {429, false, false},
                        {503, false, false}, {500, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.status << (c.at_address ? " at the address" : " at PUT"));
    serve_everything("capture-A");
    ScriptedResponse answer = ScriptedResponse::json(c.status, R"({"error":"no"})");
    if (c.at_address) {
      server_.route("POST", kAddressesOfA, answer);
    } else {
      server_.route("PUT", "/store/transcript", answer);
    }
    ASSERT_FALSE(upload(body_for("capture-A")).has_value());
    auto files = queue_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(file_names(files)[0].ends_with(c.refused ? "-1.json" : "-0.json"))
        << file_names(files)[0];
    // Leave the queue empty for the next case.
    serve_everything("capture-A");
    retry_pass();
    ASSERT_TRUE(queue_files().empty());
  }

  serve_everything("capture-A");
  server_.route("PUT", "/store/transcript", ScriptedResponse::json(403, "expired"));
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  retry_pass();
  stop_app();
  start_app();  // two refusals so far, kept across the restart
  for (std::uint32_t pass = 3; pass < kRefusalLimit; ++pass) {
    retry_pass();
    EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});
  }
  EXPECT_TRUE(shared_->uploads_pending_now());
  retry_pass();
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(queue_files().empty());
  EXPECT_FALSE(shared_->uploads_pending_now());
  EXPECT_EQ(requests_to("PUT", "/store/transcript").size(), 13u + kRefusalLimit);
  auto aside = queue_dir() / kRefusedFolderName;
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(aside)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), *transcript::transcript_upload_to_json(body_for("capture-A")));
  EXPECT_TRUE(logs_.has(log::Level::Warn,
                        fmt::format("The service refused the transcript of capture-A {} time(s); "
                                    "it is kept in {} and no longer retried",
                                    kRefusalLimit, kept[0].string())));

  // A restart does not bring it back.
  stop_app();
  start_app();
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_FALSE(shared_->uploads_pending_now());
}

// A body queued long ago goes aside at its first refusal; how long a body has waited survives a
// restart, for the update manager's deferral.
TEST_F(RetryQueue, AgeCountsFromTheFirstQueueingAcrossRestarts) {
  const auto queued = wall_now_;
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  ASSERT_FALSE(upload(body_for("capture-B")).has_value());
  ASSERT_TRUE(auth_->set_token("T").has_value());
  stop_app();
  set_wall_clock(queued + 2h);
  start_app();
  EXPECT_EQ(shared_->pending_age_now(), std::chrono::steady_clock::duration(2h));

  set_wall_clock(queued + kRefusalAge);
  serve_everything("capture-A");
  server_.route("PUT", "/store/transcript", ScriptedResponse::json(403, "expired"));
  retry_pass();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-B"});
  EXPECT_TRUE(logs_.contains("The service refused the transcript of capture-A 1 time(s)"));
}

// A crash in the middle of a write leaves a temporary file; the next start removes it.
TEST_F(RetryQueue, TemporaryFilesOfAnEarlierRunAreRemovedAtStart) {
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());
  const auto kept = queue_files();
  ASSERT_EQ(kept.size(), 1u);
  write_file(kept[0].string() + ".tmp-Ab12Cd", "half a bo");
  stop_app();
  start_app();
  EXPECT_EQ(queue_files(), kept);
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"capture-A"});
}

// A store that could not list its folder does not know which names are taken: a new body must
// still never land on one of them.
TEST(RetryQueueStore, ANewBodyNeverReplacesAnUnseenOne) {
  const test_support::TempFolder root("murmurscope-store");
  const auto folder = root / "queue";
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  RetryQueueStore earlier(folder, [at] { return at; });
  ASSERT_TRUE(earlier.load().empty());
  const QueuedTranscript old_entry = earlier.save(body_for("capture-A"));
  ASSERT_FALSE(old_entry.file.empty());

  RetryQueueStore unlisted(folder, [at] { return at; });  // no load(): as after a failed listing
  const QueuedTranscript new_entry = unlisted.save(body_for("capture-B"));
  ASSERT_FALSE(new_entry.file.empty());
  EXPECT_NE(new_entry.file, old_entry.file);
  EXPECT_EQ(read_file(old_entry.file),
            *transcript::transcript_upload_to_json(body_for("capture-A")));

  RetryQueueStore later(folder, [at] { return at; });
  std::vector<std::string> ids;
  for (const auto& entry : later.load()) ids.push_back(entry.body.capture_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"capture-B", "capture-A"}));
}

// The journal of a recording that never stopped becomes its queued body at the next start, once:
// a capture whose body the stop already queued (it ended before removing its journal) is not
// queued twice, and a journal that cannot be read stays for a later look.
TEST_F(RetryQueue, JournalsLeftBehindAreQueuedOnce) {
  const fs::path journals = root_ / "journals";
  auto journal_of = [&](const std::string& capture_id, int turns) {
    auto journal = *transcript::TranscriptJournal::create(journals, capture_id);
    for (int i = 0; i < turns; ++i) {
      journal->append(platform::stt::TextOutput{
          std::to_string(i), fmt::format("Turn {}.", i), std::nullopt,
          platform::stt::AudioSource::Microphone, 1000 * i, 1000 * i + 500});
    }
    return journal->path();  // closed, left on disk as a kill leaves it
  };
  auth_->clear_persisted_token();
  ASSERT_FALSE(upload(body_for("capture-A")).has_value());  // queued by its stop
  journal_of("capture-A", 2);
  journal_of("capture-J", 3);
  write_file(journals / "0000000000000-broken.journal", "not a journal");

  auto queued = run([&]() -> runtime::Task<std::size_t> {
    auto guard = co_await shared_->mutex().lock();
    co_return queue_interrupted_recordings(shared_->uploader(), journals);
  });
  EXPECT_EQ(queued, 1u);
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"capture-J", "capture-A"}));
  EXPECT_EQ(transcript::list_journals(journals),
            std::vector<fs::path>{journals / "0000000000000-broken.journal"});
  EXPECT_TRUE(
      logs_.has(log::Level::Info,
                "Recovered 3 sentence(s) of capture capture-J from a recording that did not "
                "stop; queued for upload"));
  EXPECT_TRUE(logs_.contains("Cannot recover the recording journal 0000000000000-broken.journal"));

  ASSERT_TRUE(auth_->set_token("T").has_value());
  serve_everything("capture-J");
  server_.route("POST", kAddressesOfA, ScriptedResponse::json(200, urls_answer()));
  retry_pass();
  retry_pass();
  auto stored = requests_to("PUT", "/store/transcript");
  ASSERT_EQ(stored.size(), 2u);
  auto body = parse_transcript_upload(stored[1].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->capture_id, "capture-J");
  EXPECT_EQ(body->sentences.size(), 3u);
  EXPECT_TRUE(queue_files().empty());
}

// A recording the page never stopped (here a journal recovered at start; a quit's or a terminate
// signal's stop marks it the same way) gets the page's completion request once its transcript is
// stored: not before, once more after a failed attempt (also across a restart), then never again.
TEST_F(RetryQueue, ACaptureThePageNeverStoppedIsCompletedOnceAfterItsTranscriptIsStored) {
  const fs::path journals = root_ / "journals";
  {
    auto journal = *transcript::TranscriptJournal::create(journals, "capture-J");
    journal->append(platform::stt::TextOutput{"0", "Turn.", std::nullopt,
                                              platform::stt::AudioSource::Microphone, 0, 500});
  }
  const std::string completion = "/api/v1/captures/capture-J";
  server_.enqueue("PATCH", completion, ScriptedResponse::json(503, "{}"));
  server_.route("PATCH", completion, ScriptedResponse::json(200, R"({"id":"capture-J"})"));
  auto queued = run([&]() -> runtime::Task<std::size_t> {
    auto guard = co_await shared_->mutex().lock();
    co_return queue_interrupted_recordings(shared_->uploader(), journals);
  });
  ASSERT_EQ(queued, 1u);

  // The transcript's addresses fail: nothing is completed while it waits in the queue.
  server_.route("POST", "/api/v1/captures/capture-J/generate_upload_urls",
                ScriptedResponse::json(400, "{}"));
  resolve_limit_ = 300ms;
  stop_app();
  start_app();
  retry_pass();
  EXPECT_TRUE(requests_to("PATCH", completion).empty());

  serve_everything("capture-J");
  retry_pass();  // stored; the completion's first attempt is answered 503
  ASSERT_EQ(requests_to("PUT", "/store/transcript").size(), 1u);
  ASSERT_EQ(requests_to("PATCH", completion).size(), 1u);
  stop_app();
  start_app();
  retry_pass();
  retry_pass();
  const auto patches = requests_to("PATCH", completion);
  ASSERT_EQ(patches.size(), 2u);
  const auto sent = nlohmann::json::parse(patches[1].body, nullptr, false);
  EXPECT_EQ(sent.value("id", ""), "capture-J");
  EXPECT_TRUE(sent.value("completed_at", "").ends_with("Z")) << patches[1].body;
  EXPECT_EQ(sent.size(), 2u) << patches[1].body;
  EXPECT_TRUE(logs_.contains("Capture capture-J marked completed"));
  const fs::path kept = queue_dir() / kCompletionsFolderName;
  EXPECT_TRUE(!fs::exists(kept) || fs::is_empty(kept));
}

TEST(TranscriptUploadReader, ReadsBackWhatTheWriterWrote) {
  auto body = body_for("capture-A");
  body.device_info = platform::audio::DeviceInfo{"Mic «USB»", 48000, 2, true};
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
}  // namespace murmurscope::test_support
