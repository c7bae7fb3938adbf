// A private PulseAudio daemon for tests: its own runtime folder (so test programs run side by
// side), null sinks "speakers" (the default), "headset" and "micfeed" at 48 kHz, and the
// monitor of "micfeed" as the default source, so whatever a test plays into "micfeed" is what
// the microphone hears. The destructor stops the daemon and removes the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace murmurscope::test_support {

// A child process (paplay, pacat), killed and reaped when the handle goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  // The caller takes over reaping the child.
  pid_t release() { return std::exchange(pid_, -1); }

 private:
  pid_t pid_ = -1;
};

class PrivatePulseServer {
 public:
  static std::expected<std::unique_ptr<PrivatePulseServer>, std::string> start();
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // "unix:<folder>/native", for the backend under test.
  const std::string& server() const { return server_; }
  const std::filesystem::path& folder() const { return folder_; }
  pid_t daemon_pid() const { return daemon_; }

  // A server that dies: the daemon is killed at once (no goodbye to its clients) and reaped.
  void kill_daemon();
  // Starts the daemon again at the same address, with the same sinks and defaults; what a test
  // loaded itself is gone.
  std::expected<void, std::string> launch_daemon();

  // Runs pactl against this daemon (bounded); its standard output, or the failure.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // Plays `wav` on `sink` with paplay, started from a copy named `program_name` (a session whose
  // process file name is that name).
  std::expected<ChildProcess, std::string> play(const std::string& sink,
                                                const std::filesystem::path& wav,
                                                const std::string& program_name = "paplay") const;
  // Records from `source` with pacat, started from a copy named `program_name` (a capture
  // session whose process file name is that name); what it records goes to a file.
  std::expected<ChildProcess, std::string> record(const std::string& source,
                                                  const std::string& program_name) const;
  // Waits (bounded) until the sink has a sink-input that is playing.
  bool wait_until_playing(const std::string& sink) const;

 private:
  PrivatePulseServer() = default;
  std::vector<std::string> environment() const;
  // The tool, or a copy of it under `program_name` in the runtime folder.
  std::expected<std::string, std::string> program_named(const std::string& tool,
                                                        const std::string& program_name) const;
  std::expected<ChildProcess, std::string> spawn(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& output_file = {}) const;

  std::filesystem::path folder_;
  std::string server_;
  pid_t daemon_ = -1;
};

}  // namespace murmurscope::test_support
