// Nothing recorded is lost when the program ends in the middle of its work: the real program (on
// the headless backend, in a child process) is killed, signalled or quits while it records or
// uploads, and a second start over the same folders sends what the first one heard, once. The
// service, the object store and the realtime service are stand-ins in this process.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually/eventually.h"
#include "support/http_server/test_http_server.h"
#include "support/realtime_server/realtime_server.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_tls/test_tls.h"
#include "transcript/journal.h"

extern char** environ;

namespace murmurscope::main {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::RealtimeConnectionRecord;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using Records = std::vector<RealtimeConnectionRecord>;
namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "com.murmurscope.lumivex";
constexpr std::string_view kCapture = "meeting-42";

std::string turn_json(int order, std::string_view text, int start_ms, int end_ms) {
  return fmt::format(
      R"({{"type":"Turn","turn_order":{},"transcript":"{}","end_of_turn":true,"words":[{{"start":{},"end":{}}}]}})",
      order, text, start_ms, end_ms);
}

// The connections from `from` on that are up and streaming (under load an attempt can time out
// and leave a record of its own).
std::vector<std::size_t> streaming_since(const Records& records, std::size_t from) {
  std::vector<std::size_t> live;
  for (std::size_t i = from; i < records.size(); ++i)
    if (records[i].upgraded && !records[i].ended && records[i].binary_bytes > 0) live.push_back(i);
  return live;
}

class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle() {
    service_.route("POST", "/api/v1/user/transcription_token",
                   ScriptedResponse::json(200, R"({"token":"realtime-token"})"));
    service_.route(
        "POST", fmt::format("/api/v1/captures/{}/generate_upload_urls", kCapture),
        ScriptedResponse::json(
            200,
            fmt::format(R"({{"data":{{"microphone_audio_storage_url":"{0}/store/mic",)"
                        R"("system_audio_storage_url":"{0}/store/system",)"
                        R"("cancelled_audio_storage_url":"{0}/store/cancelled",)"
                        R"("transcript_json_url":"{0}/store/transcript",)"
                        R"("notes_url":"{0}/store/notes","capture_debug":"{0}/store/debug"}}}})",
                        store_.base_url())));
    store_.route("PUT", "/store/transcript", ScriptedResponse{});
    store_.route("PUT", "/store/debug", ScriptedResponse{});
    test_support::write_text(folder_ / "realtime-ca.pem", realtime_.ca_pem());
    fs::create_directories(marks());
  }
  ~Lifecycle() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path marks() const { return folder_ / "marks"; }
  fs::path data_dir() const { return folder_ / "config" / kIdentifier; }
  fs::path queue_dir() const { return data_dir() / "upload_queue"; }
  fs::path journal_dir() const { return data_dir() / "recording_journal"; }
  fs::path log_file() const { return folder_ / "data" / kIdentifier / "logs" / "logs.log"; }

  std::vector<fs::path> queue_files() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (fs::directory_iterator it(queue_dir(), ignored), end; it != end; it.increment(ignored))
      if (it->is_regular_file()) files.push_back(it->path());
    return files;
  }

  // The helper with `scenario`, over this test's folders; its output goes to a file per start.
  pid_t start(const std::string& scenario) {
    for (const auto& entry : fs::directory_iterator(marks())) fs::remove(entry.path());
    connections_before_ = realtime_.connection_count();
    std::map<std::string, std::string> overrides = {
        {"XDG_DATA_HOME", (folder_ / "data").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"HOME", folder_.path().string()},
        {"HELPER_API_BASE", service_.url("/api/v1/")},
        {"HELPER_STT_HOST", realtime_.host()},
        {"HELPER_STT_CA", (folder_ / "realtime-ca.pem").string()},
        {"HELPER_UPLOAD_CA", test_support::test_certificates().ca_file.string()},
        {"HELPER_MARKS", marks().string()},
        {"HELPER_CAPTURE_ID", std::string(kCapture)},
        {"MURMURSCOPE_ERROR_DSN", ""},
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (!overrides.contains(text.substr(0, text.find('=')))) env.push_back(text);
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {LIFECYCLE_HELPER_PATH, scenario};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string output = (folder_ / fmt::format("helper-{}.txt", ++starts_)).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, LIFECYCLE_HELPER_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "the helper did not start";
    if (spawned == 0) running_.push_back(pid);
    return pid;
  }

  // The helper's exit status once it ended (at most `bound`); none when it still runs.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds bound = 30s) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    std::erase(running_, pid);
    return status;
  }

  void kill_now(pid_t pid) {
    ::kill(pid, SIGKILL);
    auto status = wait_exit(pid);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }

  std::string helper_output() const {
    std::string all;
    for (int i = 1; i <= starts_; ++i)
      all += test_support::read_text(folder_ / fmt::format("helper-{}.txt", i));
    return all;
  }

  // The helper records; both sources stream; three turns are said (two on one source, one on the
  // other) and are in its journal on disk.
  void record_three_turns() {
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marks() / "recording"); }, 60s))
        << helper_output();
    std::vector<std::size_t> live;
    ASSERT_TRUE(realtime_.wait_until(
        [&](const Records& records) {
          live = streaming_since(records, connections_before_);
          return live.size() == 2;
        },
        20s));
    realtime_.send_text(live[0], turn_json(1, "First point.", 1200, 2800));
    realtime_.send_text(live[1], turn_json(1, "An answer.", 3100, 4900));
    realtime_.send_text(live[0], turn_json(2, "Second point.", 5200, 6800));
    ASSERT_TRUE(test_support::eventually([&] {
      auto journals = transcript::list_journals(journal_dir());
      if (journals.size() != 1) return false;
      auto read = transcript::read_journal(journals[0]);
      return read && read->turns == 3;
    })) << helper_output();
  }

  std::vector<RecordedRequest> stored_transcripts() const {
    std::vector<RecordedRequest> found;
    for (const auto& request : store_.requests())
      if (request.method == "PUT" && request.path == "/store/transcript") found.push_back(request);
    return found;
  }

  static std::vector<std::string> contents(const std::string& body) {
    std::vector<std::string> out;
    json parsed = json::parse(body);
    EXPECT_EQ(parsed["capture_id"], kCapture);
    for (const auto& sentence : parsed["sentences"]) out.push_back(sentence["content"]);
    return out;
  }

  // A later start sends the queued body once, and leaves nothing queued or journaled.
  void restart_sends_the_three_turns_once(std::size_t stored_before) {
    pid_t idle = start("idle");
    ASSERT_TRUE(test_support::eventually(
        [&] { return stored_transcripts().size() > stored_before && queue_files().empty(); }, 60s))
        << helper_output();
    auto stored = stored_transcripts();
    ASSERT_EQ(stored.size(), stored_before + 1);
    EXPECT_EQ(contents(stored.back().body),
              (std::vector<std::string>{"First point.", "An answer.", "Second point."}));
    EXPECT_TRUE(transcript::list_journals(journal_dir()).empty());
    ::kill(idle, SIGTERM);
    auto status = wait_exit(idle);
    ASSERT_TRUE(status && WIFEXITED(*status)) << helper_output();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(stored_transcripts().size(), stored_before + 1) << "sent twice";
  }

  test_support::TempFolder folder_{"murmurscope-lifecycle"};
  test_support::TestHttpServer service_;
  // Uploads go to https addresses only.
  test_support::TestHttpServer store_{
      test_support::TestHttpServer::Options{.scheme = test_support::TestHttpServer::Scheme::Https}};
  test_support::RealtimeServer realtime_;
  std::vector<pid_t> running_;
  int starts_ = 0;
  std::size_t connections_before_ = 0;  // realtime connections before the latest start
};

// Killed while the store takes the transcript and never answers: the body was on disk before
// the attempt began, so the next start sends it. It is the one case of a body sent twice (the
// store has the first copy, whose answer nobody saw), and only once more.
TEST_F(Lifecycle, AKillDuringTheFirstUploadLosesNothing) {
  int puts = 0;
  store_.route("PUT", "/store/transcript", [&](const RecordedRequest&) {
    ScriptedResponse answer;
    answer.never_answer = ++puts == 1;
    return answer;
  });
  pid_t recording = start("record-then-stop");
  record_three_turns();
  test_support::write_text(marks() / "stop", "");
  ASSERT_TRUE(test_support::eventually([&] { return stored_transcripts().size() == 1; }, 30s))
      << helper_output();
  EXPECT_EQ(queue_files().size(), 1u);  // written before the attempt
  EXPECT_TRUE(transcript::list_journals(journal_dir()).empty());
  kill_now(recording);
  EXPECT_EQ(contents(stored_transcripts()[0].body).size(), 3u);
  restart_sends_the_three_turns_once(1);
}

// Killed mid-recording after three turns: the journal holds them, and the next start turns it
// into the capture's body, says so and uploads it.
TEST_F(Lifecycle, AKillMidRecordingLeavesAJournalTheNextStartUploads) {
  pid_t recording = start("record");
  record_three_turns();
  kill_now(recording);
  EXPECT_TRUE(queue_files().empty());
  restart_sends_the_three_turns_once(0);
  EXPECT_NE(
      test_support::read_text(log_file())
          .find(fmt::format("Recovered 3 sentence(s) of capture {} from a recording that did not "
                            "stop; queued for upload",
                            kCapture)),
      std::string::npos);
}

// A confirmed quit, a confirmed exit request of the shell, and a terminate signal (a log-out:
// nobody answers a question), while recording: the recording is stopped and its body queued
// before the process ends, within the stop's bound, also when the realtime service never
// finishes its session.
TEST_F(Lifecycle, AQuitOrATerminateSignalMidRecordingQueuesTheBodyFirst) {
  struct Case {
    const char* name;
    std::string scenario;  // "record": ended by a terminate signal
    bool service_keeps_talking;
  };
  const Case cases[] = {{"quit", "record-then-quit", false},
                        {"exit request", "record-then-exit", false},
                        {"terminate signal", "record", false},
                        {"quit, a service that talks on", "record-then-quit", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.service_keeps_talking)
      realtime_.chatter_after_terminate(turn_json(9, "Still here.", 9000, 9100), 50ms);
    pid_t recording = start(c.scenario);
    record_three_turns();

    std::chrono::steady_clock::time_point asked;
    if (c.scenario == "record") {
      asked = std::chrono::steady_clock::now();
      ::kill(recording, SIGTERM);
    } else {
      test_support::write_text(marks() / "quit", "");
      ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marks() / "quitting"); }));
      asked = std::chrono::steady_clock::time_point(
          std::chrono::nanoseconds(std::stoll(test_support::read_text(marks() / "quitting"))));
    }
    auto status = wait_exit(recording);
    const auto exit_time = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status && WIFEXITED(*status)) << helper_output();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Every wait of the stop is cut at 4 s; the body is written right after.
    EXPECT_LT(exit_time, 10s);
    std::cout << "[ figure ] " << c.name << ": the process ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(exit_time).count()
              << " ms after the end was asked for\n";

    auto files = queue_files();
    ASSERT_EQ(files.size(), 1u) << helper_output();
    auto queued = contents(test_support::read_text(files[0]));
    EXPECT_GE(queued.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(queued.begin(), queued.begin() + 3),
              (std::vector<std::string>{"First point.", "An answer.", "Second point."}));
    EXPECT_TRUE(transcript::list_journals(journal_dir()).empty());
    EXPECT_TRUE(stored_transcripts().empty()) << "the exit does not upload";
    for (const auto& file : files) fs::remove(file);
  }
}

}  // namespace
}  // namespace murmurscope::main
