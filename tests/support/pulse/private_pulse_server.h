// A private audio server for tests, speaking the PulseAudio protocol: the PulseAudio daemon, or
// PipeWire with its pulse server and session manager (and a private D-Bus session bus for the
// latter). Its own runtime folder (so test programs run side by side); null sinks "speakers"
// (the default), "headset" and "micfeed" at 48 kHz, and "mic", a real input (not a monitor) that
// hears whatever a test plays into "micfeed", as the default source. The destructor stops every
// process and removes the folder. Start and relaunch it from a thread that outlives it (the
// test's): its processes end with that thread.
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

enum class AudioServerKind { PulseAudio, PipeWire };
// "PulseAudio", "PipeWire": test names of parameterised suites.
const char* audio_server_name(AudioServerKind kind);

class PrivatePulseServer {
 public:
  static std::expected<std::unique_ptr<PrivatePulseServer>, std::string> start(
      AudioServerKind kind = AudioServerKind::PulseAudio);
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // "unix:<folder>/native", for the backend under test.
  const std::string& server() const { return server_; }
  const std::filesystem::path& folder() const { return folder_; }
  AudioServerKind kind() const { return kind_; }
  // The process that serves the PulseAudio protocol (pulseaudio, pipewire-pulse).
  pid_t daemon_pid() const { return daemons_.empty() ? -1 : daemons_.front(); }
  // Every process of the server (pipewire-pulse, wireplumber and pipewire for PipeWire).
  const std::vector<pid_t>& daemon_pids() const { return daemons_; }

  // A server that dies: its processes are killed at once (no goodbye to clients) and reaped.
  void kill_daemon();
  // Starts the server again at the same address, with the same sinks, source and defaults;
  // what a test loaded itself is gone. A start that does not answer (PipeWire's, now and then,
  // on a loaded machine) is killed and made again, up to three times.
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
  std::expected<ChildProcess, std::string> record(
      const std::string& source, const std::string& program_name,
      const std::vector<std::string>& extra_args = {}) const;
  // Waits (bounded) until the sink has a sink-input that is playing.
  bool wait_until_playing(const std::string& sink) const;

 private:
  explicit PrivatePulseServer(AudioServerKind kind) : kind_(kind) {}
  std::expected<void, std::string> launch_once();
  std::vector<std::string> environment() const;
  std::expected<void, std::string> launch_pulseaudio();
  std::expected<void, std::string> launch_pipewire();
  std::expected<void, std::string> start_session_bus();
  std::expected<void, std::string> wait_until_serving();
  // A server process that ends with the thread that started it (nothing is left behind by a
  // test program that dies).
  std::expected<pid_t, std::string> spawn_daemon(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& log_name) const;
  // The tool, or a copy of it under `program_name` in the runtime folder.
  std::expected<std::string, std::string> program_named(const std::string& tool,
                                                        const std::string& program_name) const;
  std::expected<ChildProcess, std::string> spawn(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& output_file = {}) const;

  AudioServerKind kind_;
  std::filesystem::path folder_;
  std::string server_;
  std::vector<pid_t> daemons_;
  pid_t session_bus_ = -1;
};

}  // namespace murmurscope::test_support
