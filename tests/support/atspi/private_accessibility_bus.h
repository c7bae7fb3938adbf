// A private accessibility desktop for tests: its own D-Bus session bus (no service can be
// started on it unless a test lays one out), the accessibility bus launcher of at-spi2-core on it
// (with the desktop's accessibility setting on) and the registry daemon on the accessibility bus,
// all in one temporary folder that is also the programs' home and runtime folder. The daemons are
// stopped, and the folder removed, when the object goes; they die with the test program if that
// crashes. Also starts the test programs that live on such a desktop: the GTK test window and the
// accessibility reader. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_folder/temp_folder.h"

namespace murmurscope::test_support {

// A started program, killed and reaped when the handle goes.
class TestProgram {
 public:
  TestProgram() = default;
  explicit TestProgram(pid_t pid) : pid_(pid) {}
  TestProgram(TestProgram&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  TestProgram& operator=(TestProgram&& other) noexcept;
  ~TestProgram();
  pid_t pid() const { return pid_; }
  // Stops it where it is (SIGSTOP): it holds its connections and answers nothing.
  void pause() const;
  // Lets a paused program go on (SIGCONT).
  void resume() const;

 private:
  pid_t pid_ = -1;
};

// Starts `argv` with exactly `environment`, standard output and errors to `log`, dying with the
// calling thread (PR_SET_PDEATHSIG).
std::expected<TestProgram, std::string> start_program(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& environment,
                                                      const std::filesystem::path& log);

class PrivateAccessibilityBus {
 public:
  struct Options {
    // Lay out a session service of this name whose start is recorded in `activation_mark`:
    // proves that nothing asked the session bus to start it.
    std::optional<std::string> recorded_service{};
  };

  static std::expected<std::unique_ptr<PrivateAccessibilityBus>, std::string> start(
      Options options);
  static std::expected<std::unique_ptr<PrivateAccessibilityBus>, std::string> start() {
    return start(Options{});
  }
  // Only the session bus, with no accessibility bus on it.
  static std::expected<std::unique_ptr<PrivateAccessibilityBus>, std::string> start_session_only(
      Options options);
  ~PrivateAccessibilityBus();
  PrivateAccessibilityBus(const PrivateAccessibilityBus&) = delete;
  PrivateAccessibilityBus& operator=(const PrivateAccessibilityBus&) = delete;

  const std::string& session_bus() const { return session_bus_; }
  // Empty for a session-only desktop.
  const std::string& accessibility_bus() const { return accessibility_bus_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path activation_mark() const { return folder_ / "activated"; }

  // The environment of a program on this desktop: the session bus, the folder as its home and
  // runtime folder, `display` when given, plus `extra` ("NAME=value").
  std::vector<std::string> environment(const std::string& display = {},
                                       const std::vector<std::string>& extra = {}) const;

 private:
  PrivateAccessibilityBus() = default;
  std::expected<void, std::string> start_session_bus(const Options& options);
  std::expected<void, std::string> start_accessibility_bus();

  TempFolder folder_{"murmurscope-a11y"};
  std::string session_bus_;
  std::string accessibility_bus_;
  std::vector<TestProgram> daemons_;  // stopped last to first
};

// The GTK test window: a top-level window titled `title` with one entry per (accessible name,
// text), in order; a name that starts with "password:" makes a hidden-text entry. With
// `record_source` it also records from that PulseAudio source (PULSE_SERVER in `environment`).
// `program_name` is the file name it runs under (a copy in `folder`), so that its process has
// the executable name of a browser.
struct TestWindowOptions {
  std::string title{};
  std::vector<std::pair<std::string, std::string>> entries{};
  std::optional<std::string> record_source{};
  std::string program_name = "murmurscope-test-window";
};
std::expected<TestProgram, std::string> start_test_window(
    const TestWindowOptions& options, const std::vector<std::string>& environment,
    const std::filesystem::path& folder);

// The accessibility reader program built for tests (the product runs itself as the reader).
std::string reader_program();

}  // namespace murmurscope::test_support
