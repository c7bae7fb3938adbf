// A headless application with what an upload needs: the meeting-log manager, a signed-in auth
// manager (token "T"), the registered uploader with its queue in a fresh folder, and a local
// HTTPS server (the test CA) standing in for the service and the object store. Log records are
// captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "auth_manager/auth_manager.h"
#include "logging/meeting_log.h"
#include "shell/headless/headless_app_fixture.h"
#include "support/http_server/test_http_server.h"
#include "support/log_capture/log_capture.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_tls/test_tls.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/transcript_uploader.h"
#include "transcript_uploader/upload_transcript.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view kIdentifier = "com.murmurscope.lumivex";

// Keeps the token in a plain optional, so no real credential store is touched. After remove(),
// load() still succeeds, with nullopt; having no token is not an error.
class MemoryTokenStore final : public auth_manager::TokenStore {
 public:
  std::expected<std::optional<std::string>, std::string> load() override { return token; }
  std::expected<void, std::string> save(std::string_view value) override {
    token = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove() override {
    token.reset();
    return {};
  }
  std::optional<std::string> token;
};

// Bytes come back unchanged, CR and LF included. A file that cannot be opened reads as an empty
// string, so check that it exists where the difference matters.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The texts hold non-ASCII letters, quotes and a line break, which JSON output has to carry or
// escape correctly. The second sentence starts as a copy of the first.
inline transcript::TranscriptUpload body_for(std::string capture_id) {
  transcript::TranscriptSentence first;
  first.event_id = "3f1c8a52-7d1e-4b0a-9c4f-2a6b8e1d5c70";
  first.start = 1.0F;
  first.end = 4.0F;
  first.content = "Grüße, \"everyone\"";
  first.source = "microphone";
  first.original_speaker = "microphone A";
  transcript::TranscriptSentence second = first;
  second.event_id = "9b2e4d61-0c3a-4f7e-8d15-6a9c2b7e4f03";
  second.start = 5.0F;
  second.end = 7.0F;
  second.content = "line\nbreak";
  second.source = "system";
  second.original_speaker = "system";
  second.assigned_speaker_name = "Ada";
  return {std::move(capture_id), {first, second}, std::nullopt};
}

// Members are public so that table cases can script and inspect it.
class UploadFixture : public ::testing::Test {
 public:
  // Stopping here, before the members are destroyed, ends the application while the server, the
  // log capture and the wall clock it uses still exist.
  ~UploadFixture() override { stop_app(); }

  void SetUp() override { start_app(); }

  // Runs a task on the application's runtime and waits (bounded) for its result.
  template <typename F>
  auto run(F make_task) {
    // A coroutine lambda reads its captures from the closure object, not from the coroutine frame.
    // make_task is held by value and lives until the result is in, which keeps the captures valid
    // for the whole task.
    auto future = app_.runtime().spawn_future(make_task());
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not end within 30 s";
      // Returning would destroy the closure and the caller's locals under a task that may still be
      // running, so a timeout ends the whole test process.
      std::abort();
    }
    return future.get();
  }

  // A fresh application over the same folders (a restart keeps the queue on disk). Retry passes
  // come only from the test unless `retry_interval` is short.
  void start_app(std::chrono::steady_clock::duration retry_interval = 1h) {
    // Call stop_app() before starting again: this assignment destroys the previous harness, while
    // app_ and the managers would still belong to it.
    harness_ = std::make_unique<test_support::HeadlessApp>();
    shell::Builder builder = harness_->builder();
    fs::path root = root_;
    // Unlisted names read as unset, so this lookup passes on nothing from the machine that runs
    // the tests.
    builder.environment([root](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return root.string();
      if (name == "XDG_DATA_HOME") return (root / "data").string();
      if (name == "XDG_CONFIG_HOME") return (root / "config").string();
      return std::nullopt;
    });
    app_ = harness_->start(std::move(builder));
    ASSERT_TRUE(app_.valid());

    meetings_ = std::make_shared<logging::MeetingLogManager>(logging::MeetingLogManager::create());
    app_.manage(meetings_);

    auth_manager::AuthManagerBuilder auth;
    auth.store = tokens_;
    auth.success_interval = 1h;
    auth.error_interval = 1h;
    auth_ = auth_manager::build_auth_manager(app_.runtime(), std::move(auth));
    // Set on every start, so a restart signs in again even if a test cleared the token.
    ASSERT_TRUE(auth_->set_token("T").has_value());
    app_.manage(auth_);

    UploaderOptions options;
    options.api_base = server_.url("/api/v1/");
    options.retry_interval = retry_interval;
    options.first_retry_delay = retry_interval;
    // Read once per start: a test that changes resolve_limit_ has to restart the application for
    // it to count.
    options.resolve_limit = resolve_limit_;
    // May run on another thread while the test calls set_wall_clock(), hence the mutex. It
    // captures the fixture, so the uploader must not outlive it.
    options.wall_clock = [this] {
      std::lock_guard lock(wall_mutex_);
      return wall_now_;
    };
    options.ca_file = test_support::test_certificates().ca_file.string();
    shared_ = std::make_shared<SharedTranscriptUploader>(TranscriptUploader(app_, options));
    app_.manage(shared_);
  }

  // Drops the fixture's own references first, then the application handle, and the harness last.
  // Folders, tokens, server and captured logs stay, which lets start_app() go on over the same
  // state.
  void stop_app() {
    shared_.reset();
    auth_.reset();
    meetings_.reset();
    app_ = {};
    harness_.reset();
  }

  fs::path log_dir() const { return root_ / "data" / kIdentifier / "logs"; }
  fs::path meeting_log() const { return meeting_log_path(log_dir()); }
  fs::path queue_dir() const { return root_ / "config" / kIdentifier / kQueueFolderName; }
  // A queue folder that does not exist yet counts as empty. Directory iteration has no fixed
  // order, so the paths are sorted by name; for the order of the queue use queued_ids().
  std::vector<fs::path> queue_files() const {
    std::vector<fs::path> files;
    if (fs::exists(queue_dir())) {
      for (const auto& entry : fs::directory_iterator(queue_dir()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The capture ids of the queue, front to back (under the lock, as every reader must).
  std::vector<std::string> queued_ids() {
    // Do not call this while the test holds the lock: the task would wait for it until run() gives
    // up and aborts.
    return run([this]() -> runtime::Task<std::vector<std::string>> {
      auto guard = co_await shared_->mutex().lock();
      std::vector<std::string> ids;
      for (const auto& entry : shared_->uploader().retry_queue())
        ids.push_back(entry.body.capture_id);
      co_return ids;
    });
  }

  // One upload as the stop command makes it: under the uploader's lock.
  UploadResult upload(const transcript::TranscriptUpload& body) {
    // Capturing body by reference works because run() blocks until the task has ended.
    return run([this, &body]() -> runtime::Task<UploadResult> {
      auto guard = co_await shared_->mutex().lock();
      co_return co_await upload_transcript(shared_->uploader(), body);
    });
  }

  void retry_pass() {
    run([this]() -> runtime::Task<bool> {
      co_await retry_queued_upload(*shared_);
      co_return true;
    });
  }

  // The service's answer with addresses on this server; the query stands for a signature.
  std::string urls_answer(bool with_capture_debug = true) const {
    // fmt turns doubled braces into single ones and puts the base URL in for {0}. Both objects
    // stay open until the return, which adds the unknown field "extra" that decoding has to
    // tolerate.
    std::string answer = fmt::format(
        R"({{"data":{{"microphone_audio_storage_url":"{0}/store/mic","system_audio_storage_url":"{0}/store/system",)"
        R"("cancelled_audio_storage_url":"{0}/store/cancelled","transcript_json_url":"{0}/store/transcript?X-Signature=sig-secret",)"
        R"("notes_url":"{0}/store/notes")",
        server_.base_url());
    if (with_capture_debug)
      answer += fmt::format(R"(,"capture_debug":"{}/store/debug?X-Signature=sig-secret")",
                            server_.base_url());
    return answer + R"(},"extra":1})";
  }

  // Addresses, transcript and debug logs all answered with success.
  void serve_everything(std::string_view capture_id) {
    // A later route() for the same method and path takes the place of these, which is how the
    // failure cases break one step.
    server_.route("POST", fmt::format("/api/v1/captures/{}/generate_upload_urls", capture_id),
                  ScriptedResponse::json(200, urls_answer()));
    server_.route("PUT", "/store/transcript", ScriptedResponse{});
    server_.route("PUT", "/store/debug", ScriptedResponse{});
  }

  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (const auto& request : server_.requests()) {
      // Compares the path without the query, so "/store/transcript" also finds a target with a
      // signature behind it.
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  void start_meeting_log(const std::string& capture_id, std::vector<std::string> lines = {}) {
    ASSERT_TRUE(meetings_->start_meeting_log(meeting_log(), capture_id).has_value());
    // Lines are written as given; the caller supplies the line ending.
    for (const auto& line : lines) logging::write_meeting_log(meetings_->writer(), line);
  }

  // The uploader's wall clock (when bodies are queued, how old they are).
  void set_wall_clock(std::chrono::system_clock::time_point now) {
    std::lock_guard lock(wall_mutex_);
    wall_now_ = now;
  }

  test_support::TempFolder folder_{"murmurscope-uploads"};
  fs::path root_ = folder_.path();
  std::chrono::steady_clock::duration resolve_limit_ = 3s;
  std::mutex wall_mutex_;
  // A fixed start, 24 * 365 * 55 hours or 20,075 days after the clock's epoch, so this clock moves
  // only through set_wall_clock().
  std::chrono::system_clock::time_point wall_now_ =
      std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 55));
  test_support::LogCapture logs_;
  TestHttpServer server_{TestHttpServer::Options{.scheme = TestHttpServer::Scheme::Https}};
  std::shared_ptr<MemoryTokenStore> tokens_ = std::make_shared<MemoryTokenStore>();
  std::unique_ptr<test_support::HeadlessApp> harness_;
  shell::AppHandle app_;
  std::shared_ptr<logging::MeetingLogManager> meetings_;
  std::shared_ptr<auth_manager::AuthManager> auth_;
  std::shared_ptr<SharedTranscriptUploader> shared_;
};

}  // namespace murmurscope::test_support
