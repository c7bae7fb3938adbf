// The process entry's fatal stops, on the real exit paths of a child process: each one writes its
// message once, sends a fatal event to the error-reporting service (a local stand-in) within
// the client's bound, and ends with exit code 101.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_reporting/receiver.h"
#include "support/temp_folder/temp_folder.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces, or it
// would name a different variable.
extern char** environ;

namespace murmurscope::main {
namespace {

using namespace std::chrono_literals;
using test_support::Receiver;

// What is left of a child: the raw wait status, to be read with the W* macros, and all it wrote to
// stderr. The -1 stays when the child could not be started, and on Linux WIFEXITED does not take
// it for a normal exit.
struct Finished {
  int status = -1;
  std::string error_output;
};

// A private folder for one child: its XDG folders, an empty resource folder, its stderr file.
class ChildFolder {
 public:
  // The resource folder exists but is empty, which is what makes the helper's setup mode fail on
  // the tray image.
  ChildFolder() { std::filesystem::create_directories(folder_ / "resources"); }
  const std::filesystem::path& root() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_{"murmurscope-fatal"};
};

// Runs the helper with `dsn` and waits for it (at most 30 s; then it is killed).
Finished run_helper(const std::string& mode, const std::string& dsn, const ChildFolder& folder) {
  // These replace the caller's values, so the child reports to the test's receiver and keeps its
  // files in its own folder.
  std::map<std::string, std::string> overrides = {
      {"MURMURSCOPE_ERROR_DSN", dsn},
      {"XDG_DATA_HOME", (folder.root() / "data").string()},
      {"XDG_CONFIG_HOME", (folder.root() / "config").string()},
      {"HOME", folder.root().string()},
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Compares the part before '=', so "HOME=/x" is left out and "HOMEPAGE=/x" stays. Copying an
    // overridden name too would give the child two entries for it.
    if (!overrides.contains(text.substr(0, text.find('=')))) env.push_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, so that vector must not change from here until
  // the spawn. The list ends with a null pointer, as posix_spawn requires; argv below is built the
  // same way.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The program path plus three arguments: the helper stops with code 2 unless argc is 4.
  std::vector<std::string> args = {FATAL_STOP_HELPER_PATH, mode, Receiver::ca_file(),
                                   (folder.root() / "resources").string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string error_file = (folder.root() / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A file, unlike a pipe, needs no reader while the child runs, so the text can be read in one go
  // after the end.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned =
      ::posix_spawn(&pid, FATAL_STOP_HELPER_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (spawned != 0) {
    ADD_FAILURE() << "the helper did not start";
    return finished;
  }
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // With WNOHANG, 0 means the child is still running. Any other result ends the loop, and on a
  // normal end the child is reaped with its status stored.
  while (::waitpid(pid, &finished.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &finished.status, 0);
      ADD_FAILURE() << "the helper did not end in time";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream in(error_file);
  finished.error_output.assign(std::istreambuf_iterator<char>(in), {});
  return finished;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs the helper once per failure mode and compares stderr, the exit code and the received
// events.
TEST(FatalStops, EachIsWrittenOnceReportedAsAFatalEventAndEndsWithCode101) {
  struct Case {
    std::string mode;
    std::string message;
  };
  // Each text is one the stop must begin with. The setup one ends after the colon because the
  // cause that follows is not fixed here.
  const Case cases[] = {
      {"backend", "error while running the application: no display to open"},
      {"context",
       "the generated application context panicked during creation: the embedded files are "
       "damaged"},
      {"setup", "Failed to set up the application: Failed to load tray icon: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new receiver and folder for each mode, so that events and output of an earlier child are
    // not counted again.
    Receiver receiver;
    ChildFolder folder;
    Finished finished = run_helper(c.mode, receiver.dsn(), folder);
    ASSERT_TRUE(WIFEXITED(finished.status)) << "status " << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), 101);
    EXPECT_EQ(occurrences(finished.error_output, c.message), 1u) << finished.error_output;

    std::vector<nlohmann::json> fatal;
    for (const auto& event : receiver.events()) {
      // Events of other levels may arrive as well and are not judged.
      if (event["level"] == "fatal") fatal.push_back(event);
    }
    // The child has already ended when this is read, so the event must have been sent before the
    // exit.
    ASSERT_EQ(fatal.size(), 1u) << "the fatal event left before the process ended";
    std::string value = fatal[0]["exception"]["values"][0]["value"];
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // cause after the message free.
    EXPECT_EQ(value.rfind(c.message, 0), 0u) << value;
    EXPECT_EQ(fatal[0]["release"], "2.3.6");
  }
}

// The receiver gives no answer here. The limit comes from run_helper: a child still waiting after
// 30 s is killed, and a killed child fails the WIFEXITED check.
TEST(FatalStops, AnUnreachableServiceDelaysTheStopByItsBoundOnly) {
  Receiver receiver(Receiver::Answer::Never);
  ChildFolder folder;
  Finished finished = run_helper("backend", receiver.dsn(), folder);
  ASSERT_TRUE(WIFEXITED(finished.status)) << "status " << finished.status;
  EXPECT_EQ(WEXITSTATUS(finished.status), 101);
}

// Uses the setup mode on purpose: had the process gone on past the DSN, the missing tray image
// would have added its own message to stderr.
TEST(FatalStops, AMalformedDsnStopsWithItsMessageOnce) {
  ChildFolder folder;
  Finished finished = run_helper("setup", "http://not-a-key@host/x", folder);
  ASSERT_TRUE(WIFEXITED(finished.status)) << "status " << finished.status;
  EXPECT_EQ(WEXITSTATUS(finished.status), 101);
  EXPECT_EQ(occurrences(finished.error_output, "invalid error-reporting DSN: "), 1u)
      << finished.error_output;
  EXPECT_EQ(finished.error_output.find("Failed to set up"), std::string::npos)
      << "nothing starts after the bad DSN";
}

}  // namespace
}  // namespace murmurscope::main
