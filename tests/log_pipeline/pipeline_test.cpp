/*
 * Runs the logging pipeline from the log calls to its outputs: console, log file, meeting log and
 * error reporting. Most tests fill a PipelineParts, build the pipeline, install it as the
 * process-wide logger, log some records and read back what arrived. Output may be queued or
 * buffered, so the pipeline is flushed first, then the meeting log, and only then are files read.
 * One test puts a blocked writer behind a QueuedOutput to check that callers never wait, and the
 * last goes through init_logging() and drain_logging().
 */
#include "log_pipeline/pipeline.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/named_thread.h"
#include "error_reporting/client.h"
#include "logging/meeting_log.h"
#include "main/init_logging.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::log_pipeline {
namespace {

namespace fs = std::filesystem;
using main::build_pipeline;
using main::drain_logging;
using main::init_logging;
using main::kLogLevelVariable;
using main::PipelineParts;
using namespace std::chrono_literals;

// The directive and the regular expression below spell this target out again, so they have to
// change together with it.
constexpr std::string_view kTarget = "Murmurscope::log_pipeline_test";

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Newlines are dropped, and a final newline does not add an empty entry, so the size equals the
// number of log lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PipelineTest : public ::testing::Test {
 protected:
  // The logger is global. Taking it out here, before the fixture's members are destroyed, keeps
  // later records away from this test's pipeline and folder.
  void TearDown() override { log::set_logger(nullptr); }

  // A meeting log that is open and active, as a started recording leaves it.
  logging::MeetingLogManager open_meeting_log(const fs::path& path) {
    auto manager = logging::MeetingLogManager::create();
    auto writer = BufferedFileWriter::open(path, BufferedFileWriter::OpenMode::Truncate);
    EXPECT_TRUE(writer);
    manager.current()->log = logging::ActiveMeetingLog{path, *std::move(writer)};
    // Lines are written only while this flag is set; having an open log is not enough.
    manager.active()->store(true);
    return manager;
  }
  static void flush_meeting_log(logging::MeetingLogManager& manager) {
    // The writer is shared with the pipeline, which takes the same mutex to write and skips its
    // line when the mutex is held.
    std::lock_guard lock(manager.current()->mutex);
    ASSERT_TRUE(manager.current()->log->writer.flush());
  }

  test_support::TempFolder folder_{"murmurscope-log-pipeline"};
  fs::path dir_ = folder_.path();
};

TEST_F(PipelineTest, AllThreeTextOutputsWriteTheSameLineFormatWithoutColour) {
  // A plain file plays the console. The test closes this descriptor right after build_pipeline()
  // and still expects output, so the pipeline has to work on a duplicate of its own.
  int console_fd = ::open((dir_ / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console_fd, 0);
  fs::create_directories(dir_ / "meetings");
  auto meeting = open_meeting_log(dir_ / "meetings" / "meeting.log");

  PipelineParts parts;
  // Trace lets all five levels through, which the line count below relies on.
  parts.filter = LogFilter::at_level(LogLevel::Trace);
  parts.console_fd = console_fd;
  parts.log_file = dir_ / "logs.log";
  parts.meeting_log = meeting.writer();
  auto pipeline = build_pipeline(std::move(parts));
  ::close(console_fd);
  log::set_logger(pipeline);

  ::setenv("NO_COLOR", "1", 1);
  // Only this record is logged while NO_COLOR is set; the output has to be free of colour codes
  // either way.
  log::error(kTarget, "failed to {}", "connect");
  ::unsetenv("NO_COLOR");
  log::warn(kTarget, "warned");
  auto thread = base::spawn_named("murmurscope-format-test-worker", [] {
    log::info(kTarget, "from a named thread");
    log::debug(kTarget, "debug line");
    log::trace(kTarget, "trace line");
  });
  ASSERT_TRUE(thread);
  // Joining before the flush guarantees that the worker's three records are already logged, so the
  // order is fixed: error, warn, info, debug, trace.
  ASSERT_TRUE(thread->join());
  pipeline->flush(5s);
  flush_meeting_log(meeting);

  // The two raw literals form one pattern. The " +" after the level absorbs the alignment padding,
  // and the last class rejects an escape character in the message.
  const std::regex line_form(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) +)"
      R"([^ ]+ ThreadId\(\d{2,}\) Murmurscope::log_pipeline_test: [^\x1b]+$)");
  for (const char* name : {"console.txt", "logs.log", "meetings/meeting.log"}) {
    std::string text = read(dir_ / name);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << name;
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 5u) << name << ":\n" << text;
    for (const std::string& line : lines) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << name << ": " << line;
    }
    // Names are right-aligned to the longest printed so far in this process.
    EXPECT_TRUE(std::regex_search(
        lines[0], std::regex(R"(Z ERROR +main ThreadId\(\d{2,}\) .*: failed to connect$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_search(
        lines[2], std::regex(R"(Z  INFO +murmurscope-format-test-worker ThreadId\(\d{2,}\) )")))
        << lines[2];
  }
  // The same bytes reached every output.
  EXPECT_EQ(read(dir_ / "console.txt"), read(dir_ / "logs.log"));
  // Equal bytes include the timestamp and the padding, so the outputs cannot each take their own
  // time for a record.
  EXPECT_EQ(read(dir_ / "logs.log"), read(dir_ / "meetings" / "meeting.log"));
}

TEST_F(PipelineTest, EveryOutputWritesAForgedMessageAsOneEscapedLine) {
  int console_fd = ::open((dir_ / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console_fd, 0);
  auto meeting = open_meeting_log(dir_ / "meeting.log");
  PipelineParts parts;
  parts.console_fd = console_fd;
  parts.log_file = dir_ / "logs.log";
  parts.meeting_log = meeting.writer();
  auto pipeline = build_pipeline(std::move(parts));
  ::close(console_fd);
  log::set_logger(pipeline);

  // A program file named like this, once its name is logged.
  log::info(kTarget, "Detected /opt/app\n2026-01-01T00:00:00.000000Z ERROR forged\r\xff\x1b[0m");
  pipeline->flush(5s);
  flush_meeting_log(meeting);
  for (const char* name : {"console.txt", "logs.log", "meeting.log"}) {
    std::string text = read(dir_ / name);
    EXPECT_EQ(lines_of(text).size(), 1u) << name << ": " << text;
    // The newline, the carriage return, the invalid byte and the escape character all have to
    // appear in written-out form, in the files and on the console alike.
    EXPECT_TRUE(text.ends_with(
        ": Detected /opt/app\\n2026-01-01T00:00:00.000000Z ERROR forged\\r\\xff\\x1b[0m\n"))
        << name << ": " << text;
  }
}

TEST_F(PipelineTest, BusyOrInactiveMeetingLogSkipsTheLineOnly) {
  auto meeting = open_meeting_log(dir_ / "meeting.log");
  PipelineParts parts;
  // No open file has descriptor -1, so this test produces no console output.
  parts.console_fd = -1;
  parts.log_file = dir_ / "logs.log";
  parts.meeting_log = meeting.writer();
  auto pipeline = build_pipeline(std::move(parts));
  log::set_logger(pipeline);

  {
    std::lock_guard busy(meeting.current()->mutex);  // a start or finish in progress
    // The mutex is released right after this call, so the test relies on the meeting log being
    // tried before log::info() returns. The line is skipped there and not retried later.
    log::info(kTarget, "while busy");
  }
  log::info(kTarget, "after");
  meeting.active()->store(false);
  log::info(kTarget, "inactive");
  pipeline->flush(5s);
  flush_meeting_log(meeting);

  auto meeting_lines = lines_of(read(dir_ / "meeting.log"));
  // Of three records the meeting log keeps just "after", while the log file gets all three.
  ASSERT_EQ(meeting_lines.size(), 1u);
  EXPECT_TRUE(meeting_lines[0].ends_with(": after"));
  EXPECT_EQ(lines_of(read(dir_ / "logs.log")).size(), 3u);
}

// Holds every line until the gate opens (bounded, so a broken test cannot hang).
class StalledWriter : public LineWriter {
 public:
  // Shared between the writer, which the output owns, and the test, which keeps its own pointer to
  // open the gate and read the count.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::size_t written = 0;
  };
  explicit StalledWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::expected<void, IoError> write_line(std::string_view) override {
    std::unique_lock lock(state_->mutex);
    // Waiting releases the mutex, so the test can look at the state while the writer is stuck. The
    // predicate covers spurious wake-ups and a gate that was opened earlier.
    state_->cv.wait_for(lock, 60s, [&] { return state_->open; });
    // Counted only after the wait, so zero means that not even the first line has got through.
    ++state_->written;
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

 private:
  std::shared_ptr<State> state_;
};

TEST_F(PipelineTest, StalledWriterNeverBlocksCallersAndDropsNewLines) {
  auto state = std::make_shared<StalledWriter::State>();
  auto queued = QueuedOutput::start("stalled", std::make_unique<StalledWriter>(state));
  ASSERT_TRUE(queued);
  // Taken before ownership moves into the pipeline; it stays valid as long as the pipeline does.
  QueuedOutput* output = queued->get();
  std::vector<std::unique_ptr<RecordOutput>> outputs;
  outputs.push_back(*std::move(queued));
  auto pipeline =
      std::make_shared<Pipeline>(LogFilter::at_level(LogLevel::Info), std::move(outputs));
  log::set_logger(pipeline);

  constexpr int kCallers = 4;
  constexpr int kLinesEach = 50'000;
  // Runs apart from the test thread, so callers that block show up as a timeout below.
  auto callers = std::async(std::launch::async, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesEach; ++i) log::info(kTarget, "caller {} line {}", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
  });
  // Every caller returns while the writer is still stuck on its first line.
  ASSERT_EQ(callers.wait_for(90s), std::future_status::ready);
  {
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->written, 0u);
  }
  std::size_t total = kCallers * kLinesEach;
  EXPECT_LE(output->queued(), QueuedOutput::kQueueLines);
  // Four callers with 50,000 lines make 200,000. Besides a full queue, one more line can be in the
  // writer's hands, hence the extra 1. The subtraction is unsigned, so the total must stay well
  // above kQueueLines.
  EXPECT_GE(output->dropped(), total - QueuedOutput::kQueueLines - 1);
  // The callers have finished, so the dropped count no longer changes.
  std::size_t accepted = total - output->dropped();

  {
    std::lock_guard lock(state->mutex);
    // Set under the mutex, so the writer cannot check the flag, miss the notification and then go
    // to sleep.
    state->open = true;
  }
  state->cv.notify_all();
  EXPECT_TRUE(output->drain(std::chrono::steady_clock::now() + 60s));
  std::lock_guard lock(state->mutex);
  // Lines are lost only at the entrance: whatever the queue accepted must be written.
  EXPECT_EQ(state->written, accepted);
}

TEST_F(PipelineTest, UnopenableLogFileIsReportedAndTheConsoleStillWorks) {
  // The temporary stream closes at the end of the statement, so the file exists before the
  // pipeline tries to use it as a folder.
  std::ofstream(dir_ / "file-not-folder") << "x";
  int console_fd = ::open((dir_ / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console_fd, 0);
  PipelineParts parts;
  parts.console_fd = console_fd;
  parts.log_file = dir_ / "file-not-folder" / "logs.log";
  ::testing::internal::CaptureStderr();
  // The failure is reported while the pipeline is built, so stderr is captured around this call
  // alone. The call still returns a working pipeline.
  auto pipeline = build_pipeline(std::move(parts));
  std::string errors = ::testing::internal::GetCapturedStderr();
  ::close(console_fd);
  // The system's text, in the language of the test's locale.
  EXPECT_TRUE(errors.starts_with(std::string("Failed to initialize global log file: ") +
                                 std::strerror(ENOTDIR)))
      << errors;
  EXPECT_TRUE(errors.ends_with("\n"));

  log::set_logger(pipeline);
  log::info(kTarget, "still here");
  pipeline->flush(5s);
  EXPECT_TRUE(read(dir_ / "console.txt").ends_with(": still here\n"));
}

// Keeps what the client sends, in memory.
class RecordingTransport : public error_reporting::EventTransport {
 public:
  // Answers 200, the HTTP status for success, so the client treats the event as delivered. The
  // mutex allows sending from a different thread than the one reading the bodies.
  std::expected<int, std::string> send(const error_reporting::EnvelopeRequest& request) override {
    std::lock_guard lock(mutex_);
    bodies_.push_back(request.body);
    return 200;
  }
  void cancel() override {}
  // Returns a copy made under the lock, which the caller can use while more events arrive.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// An envelope with one item is three lines: envelope header, item header and payload, with the
// event in the third. The checked at() throws if there are fewer.
nlohmann::json event_of(const std::string& envelope) {
  auto lines = lines_of(envelope);
  EXPECT_EQ(lines.size(), 3u);
  return nlohmann::json::parse(lines.at(2));
}

TEST_F(PipelineTest, ErrorReportingGetsBreadcrumbsForInfoAndWarnAndAnEventForError) {
  auto transport = std::make_shared<RecordingTransport>();
  auto dsn =
      error_reporting::parse_dsn("https://0123456789abcdef0123456789abcdef@errors.invalid/42");
  ASSERT_TRUE(dsn);
  auto client = error_reporting::Client::create(*dsn, {}, transport);
  ASSERT_TRUE(client);
  PipelineParts parts;
  parts.filter = LogFilter::at_level(LogLevel::Trace);
  parts.console_fd = -1;
  parts.error_reporting = client;
  log::set_logger(build_pipeline(std::move(parts)));

  log::trace(kTarget, "a trace");
  log::debug(kTarget, "a debug");
  log::info(kTarget, "an info");
  log::warn(kTarget, "a warning");
  log::error(kTarget, "it broke: {}", "disk full");
  // Waits on the client, because the event leaves through its transport and not through a file of
  // the pipeline.
  ASSERT_TRUE(client->flush(5s));

  auto bodies = transport->bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto event = event_of(bodies[0]);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"]["formatted"], "it broke: disk full");
  EXPECT_EQ(event["logger"], kTarget);
  auto crumbs = event["breadcrumbs"]["values"];
  // Info and warn leave a breadcrumb each; trace and debug leave none, although the filter lets
  // them pass. The error becomes the event that carries both crumbs.
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["message"], "an info");
  EXPECT_EQ(crumbs[0]["level"], "info");
  EXPECT_EQ(crumbs[0]["category"], kTarget);
  EXPECT_EQ(crumbs[1]["message"], "a warning");
  // The reporting side calls this level "warning", not "warn".
  EXPECT_EQ(crumbs[1]["level"], "warning");
}

TEST_F(PipelineTest, InitLoggingInstallsOnceAndReadsTheDirectiveVariable) {
  ::setenv(kLogLevelVariable, "Murmurscope::log_pipeline_test=trace", 1);
  auto manager = logging::MeetingLogManager::create();
  // The variable is removed right after this call, yet its directive keeps working, so it is read
  // once, during initialisation. It also overrides the Info level given here.
  init_logging(dir_ / "first", LogLevel::Info, manager.writer(), nullptr);
  ::unsetenv(kLogLevelVariable);

  log::trace(kTarget, "trace passes the directive");
  log::error("Murmurscope::other", "no directive covers this target");

  // A second call installs nothing: records keep going to the first pipeline.
  init_logging(dir_ / "second", LogLevel::Trace, manager.writer(), nullptr);
  log::info(kTarget, "still the first");
  // Waits for queued lines before the file is read.
  drain_logging(5s);

  auto lines = lines_of(read(dir_ / "first" / "logs.log"));
  // Three records were logged, but the directive names a single target, so even the error for the
  // other one is dropped.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(": trace passes the directive"));
  EXPECT_TRUE(lines[1].ends_with(": still the first"));
  // Holds whether the second file is empty or was never created.
  EXPECT_EQ(read(dir_ / "second" / "logs.log"), "");
}

}  // namespace
}  // namespace murmurscope::log_pipeline
