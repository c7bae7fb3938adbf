/*
 * Runs a PulseAudio or PipeWire server inside a temporary folder and drives it with command line
 * clients. start() makes the folder and the address, for PipeWire also a session bus;
 * launch_daemon() then tries launch_once() until the server lists its devices and reports the
 * wanted defaults. Daemons come from spawn_daemon() and are tracked by pid, while clients come
 * from spawn() and are owned by a ChildProcess. Both take environment(), which reads folder_ and
 * server_, so these must be set before the first process starts. pactl() is the probe behind the
 * checks that the server is ready.
 */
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
#include <sys/prctl.h>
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
    // A child ended by a signal has no exit status and gives -1, the same as a timeout or a failed
    // wait.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    // Checked after waitpid, so a child that has already ended is collected even with the bound
    // passed. The wait after SIGKILL may block, as the kill cannot be ignored, and it leaves no
    // zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Gives a full path because posix_spawn and execve do not search PATH. With no match the bare name
// goes back, which those calls take relative to the current folder.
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
    // The inner exchange empties `other`, the outer one stores its pid here and hands the old pid
    // to `old`, whose destructor kills and reaps it. With 10 here and 20 in `other`, this ends
    // with 20, `other` with -1, and process 10 is gone.
    ChildProcess old(std::exchange(pid_, std::exchange(other.pid_, -1)));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // Guards kill() as well as the empty handle: a pid of 0 would signal the caller's own process
  // group, and -1 every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

const char* audio_server_name(AudioServerKind kind) {
  return kind == AudioServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

// This is the child's whole environment; nothing of the test's own is passed on. The folder stands
// in for the home, runtime, config and state folders, which keeps the user's audio settings out,
// and LANG=C keeps tool output untranslated for the code that parses it.
std::vector<std::string> PrivatePulseServer::environment() const {
  const std::string folder = folder_.string();
  return {"XDG_RUNTIME_DIR=" + folder,
          "PIPEWIRE_RUNTIME_DIR=" + folder,
          "HOME=" + folder,
          "XDG_CONFIG_HOME=" + folder + "/config",
          "XDG_STATE_HOME=" + folder + "/state",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/bus",
          "PULSE_SERVER=" + server_,
          "PATH=/usr/bin:/bin",
          "LANG=C"};
}

std::expected<ChildProcess, std::string> PrivatePulseServer::spawn(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& output_file) const {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv_text must be complete before this loop, as growing it could move the strings that argv
  // points to.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without an output file, standard output goes to child.log, which each such start truncates;
  // child.err is appended to, so it gathers the errors of successive clients.
  std::string out = output_file.empty() ? (folder_ / "child.log").string() : output_file;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "child.err").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(error).
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected("cannot start " + program + ": " + std::strerror(error));
  return ChildProcess(pid);
}

std::expected<pid_t, std::string> PrivatePulseServer::spawn_daemon(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& log_name) const {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = (folder_ / log_name).string();
  // Read before the fork, so the child can tell whether its parent is still the one that started
  // it.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start " + program + ": " + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that ends after prctl. One that ended between fork and
    // prctl would send nothing, but the child then has another parent and leaves here.
    if (::getppid() != parent) ::_exit(127);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // A pid here means that the fork worked, not that the program runs: a failed execve shows as
  // exit code 127 in the child, and the caller notices when its wait for the server runs out.
  return pid;
}

std::expected<std::unique_ptr<PrivatePulseServer>, std::string> PrivatePulseServer::start(
    AudioServerKind kind) {
  // Owned from the start, so an early return below runs the destructor, which stops what was
  // started and removes the folder.
  std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer(kind));
  std::string pattern = (fs::temp_directory_path() / "murmurscope-pulse-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(std::string("cannot make a runtime folder"));
  server->folder_ = pattern;
  if (kind == AudioServerKind::PipeWire) {
    // This is where pipewire-pulse puts its socket under XDG_RUNTIME_DIR. The address is set
    // before the bus starts, because the bus already gets it through environment().
    server->server_ = "unix:" + (server->folder_ / "pulse" / "native").string();
    // Started here and not in launch_daemon(), so the bus outlives kill_daemon() and serves later
    // launches too.
    if (auto bus = server->start_session_bus(); !bus) return std::unexpected(bus.error());
  } else {
    server->server_ = "unix:" + (server->folder_ / "native").string();
  }
  if (auto launched = server->launch_daemon(); !launched) return std::unexpected(launched.error());
  return server;
}

std::expected<void, std::string> PrivatePulseServer::launch_daemon() {
  std::expected<void, std::string> launched;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    launched = launch_once();
    if (launched) return launched;
    // Clears away a half-started server, so the next attempt begins with no processes; after the
    // third failure nothing is left running and the last error is returned.
    kill_daemon();
  }
  return launched;
}

std::expected<void, std::string> PrivatePulseServer::launch_once() {
  auto launched = kind_ == AudioServerKind::PipeWire ? launch_pipewire() : launch_pulseaudio();
  if (!launched) return launched;
  if (auto serving = wait_until_serving(); !serving) return serving;
  // PipeWire's session manager may not know a new device yet when the pulse server lists it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // pactl may refuse a name the server does not know yet, so a failure is retried. One 20-second
  // deadline covers both settings and the two checks after them.
  for (auto args : {std::vector<std::string>{"set-default-sink", "speakers"},
                    std::vector<std::string>{"set-default-source", "mic"}}) {
    for (;;) {
      auto done = pactl(args);
      if (done) break;
      if (std::chrono::steady_clock::now() > deadline) return std::unexpected(done.error());
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  // PipeWire's session manager makes a configured default the server's default only once it
  // has looked at it (late on a busy machine): a client asking before finds none.
  for (auto [args, wanted] : {std::pair{std::vector<std::string>{"get-default-sink"}, "speakers"},
                              std::pair{std::vector<std::string>{"get-default-source"}, "mic"}}) {
    for (;;) {
      auto answer = pactl(args);
      // Cuts trailing spaces and newlines: in "speakers\n" the last other character is at 7, so
      // the first 8 are kept. For an empty answer npos + 1 wraps to 0, which gives an empty string
      // and no match.
      if (answer && answer->substr(0, answer->find_last_not_of(" \n") + 1) == wanted) break;
      if (std::chrono::steady_clock::now() > deadline)
        return std::unexpected(std::string("the server's default is not ") + wanted);
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  return {};
}

namespace {

const char* const kSinkArgs = "rate=48000 format=s16le channels=2";

// Both launchers load this list, so tests meet the same devices on either server. Order matters:
// "mic" takes its sound from micfeed.monitor, so the "micfeed" sink must be loaded before it.
std::vector<std::string> device_modules() {
  std::vector<std::string> modules;
  for (auto [name, description] :
       {std::pair{"speakers", "Speakers"}, std::pair{"headset", "Headset"},
        std::pair{"micfeed", "Micfeed"}}) {
    modules.push_back(std::string("module-null-sink ") + kSinkArgs + " sink_name=" + name +
                      " sink_properties=device.description=" + description);
  }
  modules.push_back(
      "module-remap-source master=micfeed.monitor source_name=mic "
      "source_properties=device.description=Mic");
  return modules;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  // An error here is not reported by itself; the stream below then fails to open and the result is
  // false.
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path);
  out << text;
  return bool(out);
}

}  // namespace

std::expected<void, std::string> PrivatePulseServer::launch_pulseaudio() {
  // The modules and defaults come from a script, so no client ever sees other defaults.
  std::string script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                       (folder_ / "native").string() + "\n";
  for (const auto& module : device_modules()) script += "load-module " + module + "\n";
  // Comes after the load lines, since the defaults name devices that those lines create.
  script += "set-default-sink speakers\nset-default-source mic\n";
  if (!write_file(folder_ / "default.pa", script))
    return std::unexpected(std::string("cannot write the daemon's script"));
  // --daemonize=no keeps the server as the direct child, so the pid returned is the one to signal
  // and reap. -n skips the default script in favour of the one given with -F.
  auto daemon =
      spawn_daemon(find_program("pulseaudio"),
                   {"-n", "-F", (folder_ / "default.pa").string(), "--daemonize=no",
                    "--exit-idle-time=" + std::to_string(kIdleExitSeconds), "--disallow-exit",
                    "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"},
                   "daemon.log");
  if (!daemon) return std::unexpected(daemon.error());
  daemons_ = {*daemon};
  return {};
}

std::expected<void, std::string> PrivatePulseServer::start_session_bus() {
  // The session manager looks for a session bus; a private one keeps it off the user's.
  auto bus = spawn_daemon(
      find_program("dbus-daemon"),
      {"--session", "--address=unix:path=" + (folder_ / "bus").string(), "--nofork"}, "bus.log");
  if (!bus) return std::unexpected(bus.error());
  // Recorded before the wait, so that the destructor also stops a bus that never came up. It stays
  // out of daemons_, which kill_daemon() empties.
  session_bus_ = *bus;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(folder_ / "bus")) {
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(std::string("the private session bus did not come up"));
    std::this_thread::sleep_for(milliseconds(10));
  }
  return {};
}

std::expected<void, std::string> PrivatePulseServer::launch_pipewire() {
  // The devices come with the pulse server's start; the session manager finds the defaults it
  // keeps in its state folder, so no client sees others.
  std::string commands = "pulse.cmd = [\n";
  for (const auto& module : device_modules())
    commands += "  { cmd = \"load-module\" args = \"" + module + "\" flags = [ ] }\n";
  commands += "]\n";
  // These paths follow from XDG_CONFIG_HOME and XDG_STATE_HOME in environment() and must change
  // together with them.
  if (!write_file(folder_ / "config" / "pipewire" / "pipewire-pulse.conf.d" / "devices.conf",
                  commands) ||
      !write_file(folder_ / "state" / "wireplumber" / "default-nodes",
                  "[default-nodes]\ndefault.configured.audio.sink=speakers\n"
                  "default.configured.audio.source=mic\n")) {
    return std::unexpected(std::string("cannot write the PipeWire configuration"));
  }
  // The pids are appended further down, so the list has to start empty.
  daemons_.clear();
  // Sockets left by killed processes would pass for the new ones before these listen.
  std::error_code ignored;
  for (const auto& stale : {folder_ / "pipewire-0", folder_ / "pipewire-0.lock",
                            folder_ / "pulse" / "native", folder_ / "pulse" / "pid"})
    fs::remove(stale, ignored);
  auto pipewire = spawn_daemon(find_program("pipewire"), {}, "pipewire.log");
  if (!pipewire) return std::unexpected(pipewire.error());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The session manager and the pulse server are clients of this socket, so they start after it
  // exists.
  while (!fs::exists(folder_ / "pipewire-0")) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Recorded before the error goes back, so that kill_daemon() can end and reap it.
      daemons_ = {*pipewire};
      return std::unexpected(std::string("PipeWire did not come up"));
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  auto session_manager = spawn_daemon(find_program("wireplumber"), {}, "wireplumber.log");
  auto pulse = spawn_daemon(find_program("pipewire-pulse"), {}, "pipewire-pulse.log");
  // The pulse server comes first because daemon_pid() returns the front entry. What did start is
  // recorded before either error is returned, so that a failed launch can be cleaned up.
  for (auto* started : {&pulse, &session_manager}) {
    if (*started) daemons_.push_back(**started);
  }
  daemons_.push_back(*pipewire);
  if (!session_manager) return std::unexpected(session_manager.error());
  if (!pulse) return std::unexpected(pulse.error());
  return {};
}

std::expected<void, std::string> PrivatePulseServer::wait_until_serving() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto sources = pactl({"list", "short", "sources"});
    // The tabs on both sides make this match the whole name column: "micfeed.monitor" does not
    // pass for "mic". A failed pactl counts as not ready yet.
    if (sources && sources->find("\tmic\t") != std::string::npos) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(std::string("the private ") + audio_server_name(kind_) +
                             " server did not come up");
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void PrivatePulseServer::kill_daemon() {
  // SIGKILL also ends a paused process, so no SIGCONT is needed. The list is cleared after the
  // waits because a reaped pid may be given to another process.
  for (pid_t daemon : daemons_) ::kill(daemon, SIGKILL);
  for (pid_t daemon : daemons_) ::waitpid(daemon, nullptr, 0);
  daemons_.clear();
}

PrivatePulseServer::~PrivatePulseServer() {
  for (pid_t daemon : daemons_) {
    ::kill(daemon, SIGCONT);  // a test may have paused it
    ::kill(daemon, SIGTERM);
  }
  // All have been signalled by now, so they shut down side by side; reap() kills one that takes
  // longer than 5 seconds.
  for (pid_t daemon : daemons_) reap(daemon, milliseconds(5000));
  // Stopped after the daemons, since the session manager uses the bus until it ends.
  if (session_bus_ > 0) {
    ::kill(session_bus_, SIGTERM);
    reap(session_bus_, milliseconds(5000));
  }
  std::error_code ignored;
  // Empty when mkdtemp failed in start(). The folder goes last, because the processes keep their
  // sockets and logs in it.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::expected<std::string, std::string> PrivatePulseServer::pactl(
    const std::vector<std::string>& args) const {
  // Process and thread are part of the name, so calls from several threads do not write into each
  // other's output.
  auto output =
      folder_ / ("pactl-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".out");
  auto child = spawn(find_program("pactl"), args, output.string());
  if (!child) return std::unexpected(child.error());
  // reap() collects the child, so the handle must let go of it; otherwise its destructor would
  // signal a pid that is already reaped.
  pid_t pid = child->release();
  int status = reap(pid, milliseconds(10000));
  std::ifstream in(output);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::error_code ignored;
  fs::remove(output, ignored);
  // Status -1 stands for a pactl that ran past 10 seconds or died by a signal. Output read so far
  // is dropped.
  if (status != 0) return std::unexpected("pactl failed with status " + std::to_string(status));
  return text;
}

std::expected<std::string, std::string> PrivatePulseServer::program_named(
    const std::string& tool, const std::string& program_name) const {
  std::string program = find_program(tool);
  if (program_name == tool) return program;
  fs::path copy = folder_ / program_name;
  std::error_code error;
  // A copy made by an earlier call is used again; `error` then stays clear and the check below
  // passes.
  if (!fs::exists(copy)) fs::copy_file(program, copy, error);
  if (error) return std::unexpected("cannot copy " + tool + ": " + error.message());
  return copy.string();
}

std::expected<ChildProcess, std::string> PrivatePulseServer::play(
    const std::string& sink, const fs::path& wav, const std::string& program_name) const {
  auto program = program_named("paplay", program_name);
  if (!program) return std::unexpected(program.error());
  // The caller must keep the handle for as long as the sound should play, as its destructor kills
  // paplay.
  return spawn(*program, {"-d", sink, wav.string()});
}

std::expected<ChildProcess, std::string> PrivatePulseServer::record(
    const std::string& source, const std::string& program_name,
    const std::vector<std::string>& extra_args) const {
  auto program = program_named("pacat", program_name);
  if (!program) return std::unexpected(program.error());
  // Raw 16-bit mono at 8000 Hz is 16000 bytes for a second of sound, with no header in the file.
  std::vector<std::string> args{"--record",       "-d",          source,        "--raw",
                                "--format=s16le", "--rate=8000", "--channels=1"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The file is named after program_name and truncated at the start, so recordings that run
  // together need different names.
  return spawn(*program, args, (folder_ / (program_name + ".raw")).string());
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
        // Compares the name column with its closing tab: for "0\tspeakers\t" the tab is at 1 and
        // the 9 characters from 2 are "speakers\t". Without that tab, "mic" would match "micfeed".
        if (tab != std::string::npos && line.compare(tab + 1, sink.size() + 1, sink + "\t") == 0) {
          index = line.substr(0, tab);
        }
      }
      std::istringstream input_lines(*inputs);
      for (std::string line; std::getline(input_lines, line);) {
        auto tab = line.find('\t');
        // The sink may not be listed yet, hence the check for an empty index. The closing tab
        // keeps sink 1 from matching an input that plays on sink 12.
        if (!index.empty() && tab != std::string::npos &&
            line.compare(tab + 1, index.size() + 1, index + "\t") == 0) {
          return true;
        }
      }
    }
    // A failed pactl, an unknown sink and a sink without inputs all lead here and are tried again
    // until the 10 seconds are over.
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

}  // namespace murmurscope::test_support
