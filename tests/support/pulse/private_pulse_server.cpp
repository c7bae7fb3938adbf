#include "support/pulse/private_pulse_server.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murmurscope::test_support {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A test program that dies before its destructor runs leaves no daemon behind for long: with no
// client left, the daemon ends by itself.
constexpr int kIdleExitSeconds = 20;

// Waits at most `bound` for the child; kills it when the bound passes. The exit status, or -1.
int reap(pid_t pid, milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    fs::path candidate = fs::path(dir) / name;
    if (fs::exists(candidate)) return candidate.string();
  }
  return name;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::exchange(pid_, std::exchange(other.pid_, -1)));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> PrivatePulseServer::environment() const {
  return {"XDG_RUNTIME_DIR=" + folder_.string(), "HOME=" + folder_.string(),
          "PULSE_SERVER=" + server_, "PATH=/usr/bin:/bin", "LANG=C"};
}

std::expected<ChildProcess, std::string> PrivatePulseServer::spawn(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& output_file) const {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = output_file.empty() ? (folder_ / "child.log").string() : output_file;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "child.err").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected("cannot start " + program + ": " + std::strerror(error));
  return ChildProcess(pid);
}

std::expected<std::unique_ptr<PrivatePulseServer>, std::string> PrivatePulseServer::start() {
  std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer());
  std::string pattern = (fs::temp_directory_path() / "murmurscope-pulse-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(std::string("cannot make a runtime folder"));
  server->folder_ = pattern;
  server->server_ = "unix:" + (server->folder_ / "native").string();
  if (auto launched = server->launch_daemon(); !launched) return std::unexpected(launched.error());
  return server;
}

std::expected<void, std::string> PrivatePulseServer::launch_daemon() {
  const std::string sink = "module-null-sink rate=48000 format=s16le channels=2 ";
  auto daemon = spawn(
      find_program("pulseaudio"),
      {"-n", "--daemonize=no", "--exit-idle-time=" + std::to_string(kIdleExitSeconds),
       "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
       "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string(), "-L",
       sink + "sink_name=speakers sink_properties=device.description=Speakers", "-L",
       sink + "sink_name=headset sink_properties=device.description=Headset", "-L",
       sink + "sink_name=micfeed sink_properties=device.description=Micfeed"},
      (folder_ / "daemon.log").string());
  if (!daemon) return std::unexpected(daemon.error());
  daemon_ = daemon->release();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pactl({"info"})) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(std::string("the private PulseAudio daemon did not come up"));
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  for (auto args : {std::vector<std::string>{"set-default-sink", "speakers"},
                    std::vector<std::string>{"set-default-source", "micfeed.monitor"}}) {
    if (auto done = pactl(args); !done) return std::unexpected(done.error());
  }
  return {};
}

void PrivatePulseServer::kill_daemon() {
  if (daemon_ <= 0) return;
  ::kill(daemon_, SIGKILL);
  ::waitpid(daemon_, nullptr, 0);
  daemon_ = -1;
}

PrivatePulseServer::~PrivatePulseServer() {
  if (daemon_ > 0) {
    ::kill(daemon_, SIGCONT);  // a test may have paused it
    ::kill(daemon_, SIGTERM);
    reap(daemon_, milliseconds(5000));
  }
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::expected<std::string, std::string> PrivatePulseServer::pactl(
    const std::vector<std::string>& args) const {
  auto output =
      folder_ / ("pactl-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".out");
  auto child = spawn(find_program("pactl"), args, output.string());
  if (!child) return std::unexpected(child.error());
  pid_t pid = child->release();
  int status = reap(pid, milliseconds(10000));
  std::ifstream in(output);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::error_code ignored;
  fs::remove(output, ignored);
  if (status != 0) return std::unexpected("pactl failed with status " + std::to_string(status));
  return text;
}

std::expected<std::string, std::string> PrivatePulseServer::program_named(
    const std::string& tool, const std::string& program_name) const {
  std::string program = find_program(tool);
  if (program_name == tool) return program;
  fs::path copy = folder_ / program_name;
  std::error_code error;
  if (!fs::exists(copy)) fs::copy_file(program, copy, error);
  if (error) return std::unexpected("cannot copy " + tool + ": " + error.message());
  return copy.string();
}

std::expected<ChildProcess, std::string> PrivatePulseServer::play(
    const std::string& sink, const fs::path& wav, const std::string& program_name) const {
  auto program = program_named("paplay", program_name);
  if (!program) return std::unexpected(program.error());
  return spawn(*program, {"-d", sink, wav.string()});
}

std::expected<ChildProcess, std::string> PrivatePulseServer::record(
    const std::string& source, const std::string& program_name) const {
  auto program = program_named("pacat", program_name);
  if (!program) return std::unexpected(program.error());
  return spawn(*program,
               {"--record", "-d", source, "--raw", "--format=s16le", "--rate=8000", "--channels=1"},
               (folder_ / (program_name + ".raw")).string());
}

bool PrivatePulseServer::wait_until_playing(const std::string& sink) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto sinks = pactl({"list", "short", "sinks"});
    auto inputs = pactl({"list", "short", "sink-inputs"});
    if (sinks && inputs) {
      // "index\tname\t…" for sinks, "index\tsink-index\t…" for sink-inputs.
      std::string index;
      std::istringstream lines(*sinks);
      for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, sink.size() + 1, sink + "\t") == 0) {
          index = line.substr(0, tab);
        }
      }
      std::istringstream input_lines(*inputs);
      for (std::string line; std::getline(input_lines, line);) {
        auto tab = line.find('\t');
        if (!index.empty() && tab != std::string::npos &&
            line.compare(tab + 1, index.size() + 1, index + "\t") == 0) {
          return true;
        }
      }
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

}  // namespace murmurscope::test_support
