/*
 * Starts a private D-Bus session bus and, on request, the AT-SPI accessibility bus and registry on
 * top of it, as child processes with an environment of their own. Each stage waits until the
 * process before it really answers, because the next one needs its address: the session bus
 * address goes to the launcher, and the accessibility bus address it reports goes to the registry.
 * Each child is owned by a TestProgram, which stops and reaps it when destroyed, so a start that
 * fails halfway cleans up after itself. Test windows are started through the same function.
 */
#include "support/atspi/private_accessibility_bus.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace murmurscope::test_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds each single wait for readiness, not the whole start, which has several such waits.
constexpr milliseconds kStartBound{20000};
// How long a child may take to end after SIGTERM before it is killed.
constexpr milliseconds kStopBound{3000};

// Polls for the child's end without blocking past the bound. ECHILD counts as ended, because then
// there is no such child left to wait for; a result of 0 means that it is still running.
bool reaped(pid_t pid, milliseconds bound) {
  auto deadline = Clock::now() + bound;
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// The first executable candidate wins, so the order of the list is the order of preference.
std::optional<std::string> find_program(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A connection to `address` that closes itself, or none.
struct Closer {
  // A private connection has to be closed by its owner before the last reference is dropped;
  // libdbus does not do it on unref.
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, Closer>;

// Returns null if the address cannot be opened or the bus does not accept the registration.
// Registering is needed before other messages can be sent over the bus.
Connection connect(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  Connection bus(dbus_connection_open_private(address.c_str(), &error));
  if (bus && !dbus_bus_register(bus.get(), &error)) bus.reset();
  dbus_error_free(&error);
  return bus;
}

// Asks the bus itself whether the name is taken, which does not start a service for it. An error
// or no reply within 2 seconds counts as not owned, so callers can simply poll.
bool has_owner(DBusConnection* bus, const char* name) {
  DBusMessage* message = dbus_message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
  dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, message, 2000, &error);
  dbus_message_unref(message);
  dbus_bool_t owned = FALSE;
  if (reply) {
    dbus_message_get_args(reply, &error, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return owned;
}

std::optional<std::string> accessibility_address(DBusConnection* session) {
  // A call to a name without an owner can make the bus try to activate a service, so the address
  // is asked for only once the launcher holds the name.
  if (!has_owner(session, "org.a11y.Bus")) return std::nullopt;
  DBusMessage* message =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, message, 2000, &error);
  dbus_message_unref(message);
  std::optional<std::string> found;
  const char* address = nullptr;
  if (reply &&
      dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) &&
      address && *address) {
    // The text belongs to the reply, so it has to be copied before the reply is released.
    found = address;
  }
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&error);
  return found;
}

// Tests the condition at least once and then about every 20 ms. The bound is looked at only
// between tests, so a condition that blocks, such as a D-Bus call of up to 2 seconds, can run past
// it.
template <typename Ready>
bool wait_until(Ready ready) {
  auto deadline = Clock::now() + kStartBound;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

}  // namespace

TestProgram& TestProgram::operator=(TestProgram&& other) noexcept {
  if (this != &other) {
    // The inner exchange empties `other`, the outer one takes its pid and hands the old pid to
    // `old`, whose destructor stops that process. With pid_ 10 and other.pid_ 20, this object ends
    // with 20, `other` with -1, and process 10 is stopped.
    TestProgram old(std::exchange(pid_, std::exchange(other.pid_, -1)));
  }
  return *this;
}

TestProgram::~TestProgram() {
  // Moved-from objects hold -1, and kill() with -1 or 0 would signal many processes instead of
  // one. For a real child, SIGCONT follows SIGTERM because a paused process does not act on
  // SIGTERM until it continues.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);
  // SIGKILL also ends a stopped process, so the blocking wait after it can finish and no zombie is
  // left.
  if (!reaped(pid_, kStopBound)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void TestProgram::pause() const {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TestProgram::resume() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Success means only that the fork worked. If the program cannot be executed, the child exits with
// 127 later, so callers have to wait for a sign of life. argv_text[0] must be a path, as PATH is
// not searched, and `environment` replaces the caller's environment entirely.
std::expected<TestProgram, std::string> start_program(const std::vector<std::string>& argv_text,
                                                      const std::vector<std::string>& environment,
                                                      const fs::path& log) {
  if (argv_text.empty()) return std::unexpected(std::string("no program"));
  // Everything the child needs is made before the fork: it may only make async-signal-safe calls.
  std::vector<std::string> arguments = argv_text;
  // These pointers refer into `arguments`, which must not change until the child has called
  // execve. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string log_path = log.string();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was set up, that signal would never come. A
    // changed parent pid reveals this, and the child leaves at once.
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    // Without a log file the child keeps the output streams it inherited.
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::closefrom(STDERR_FILENO + 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return TestProgram(pid);
}

// Builds the complete environment for a child on this bus. It needs session_bus_, which
// start_session_bus sets, so it is useful only after that call.
std::vector<std::string> PrivateAccessibilityBus::environment(
    const std::string& display, const std::vector<std::string>& extra) const {
  std::vector<std::string> variables{"DBUS_SESSION_BUS_ADDRESS=" + session_bus_,
                                     "HOME=" + folder().string(),
                                     "XDG_RUNTIME_DIR=" + folder().string(),
                                     "PATH=/usr/bin:/bin",
                                     "LANG=C.UTF-8",
                                     "GSETTINGS_BACKEND=memory"};
  // The daemons are started without a display; only a caller that names one gets the two X11
  // variables.
  if (!display.empty()) {
    variables.push_back("DISPLAY=" + display);
    variables.push_back("GDK_BACKEND=x11");
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

std::expected<void, std::string> PrivateAccessibilityBus::start_session_bus(
    const Options& options) {
  fs::path socket = folder_ / "session-bus";
  std::string services;
  // Offers the named service for activation with a command that only touches the mark file. If
  // something makes the bus activate that name, the file appears, which a test can look for.
  if (options.recorded_service) {
    fs::create_directories(folder_ / "services");
    write_text(folder_ / "services" / (*options.recorded_service + ".service"),
               "[D-BUS Service]\nName=" + *options.recorded_service + "\nExec=/usr/bin/touch " +
                   activation_mark().string() + "\n");
    services = "  <servicedir>" + (folder_ / "services").string() + "</servicedir>\n";
  }
  write_text(folder_ / "session.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                 socket.string() + "</listen>\n  <auth>EXTERNAL</auth>\n" + services +
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                 "</busconfig>\n");
  auto daemon = find_program({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
  if (!daemon) return std::unexpected(std::string("dbus-daemon is not installed"));
  // With --nofork the daemon stays the direct child, so the pid held here is the one to signal and
  // to reap.
  auto started = start_program(
      {*daemon, "--config-file=" + (folder_ / "session.conf").string(), "--nofork", "--nopidfile"},
      {"PATH=/usr/bin:/bin"}, folder_ / "session-bus.log");
  if (!started) return std::unexpected(started.error());
  // Stored before the wait, so that the daemon is stopped with this object if it never becomes
  // ready.
  daemons_.push_back(std::move(*started));
  session_bus_ = "unix:path=" + socket.string();
  // The socket file can exist before the daemon serves it, so a full connection with registration
  // is required as well.
  if (!wait_until([&] { return fs::exists(socket) && connect(session_bus_) != nullptr; }))
    return std::unexpected(std::string("the private session bus did not start"));
  return {};
}

std::expected<void, std::string> PrivateAccessibilityBus::start_accessibility_bus() {
  auto launcher = find_program(
      {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"});
  auto registry =
      find_program({"/usr/libexec/at-spi2-registryd", "/usr/lib/at-spi2-core/at-spi2-registryd"});
  if (!launcher || !registry) return std::unexpected(std::string("at-spi2-core is not installed"));
  // The launcher finds the private session bus through DBUS_SESSION_BUS_ADDRESS in this
  // environment.
  auto started = start_program({*launcher, "--launch-immediately", "--a11y=1"}, environment(),
                               folder_ / "launcher.log");
  if (!started) return std::unexpected(started.error());
  daemons_.push_back(std::move(*started));
  Connection session = connect(session_bus_);
  if (!session) return std::unexpected(std::string("the private session bus went away"));
  // The session connection is reused for each attempt, and the address is kept as soon as the
  // launcher reports one.
  if (!wait_until([&] {
        auto address = accessibility_address(session.get());
        if (address) accessibility_bus_ = *address;
        return address.has_value();
      })) {
    return std::unexpected(std::string("the accessibility bus launcher did not start"));
  }
  // The registry is told the accessibility bus address directly, which is why it can start only
  // after the wait above.
  started =
      start_program({*registry}, environment({}, {"AT_SPI_BUS_ADDRESS=" + accessibility_bus_}),
                    folder_ / "registry.log");
  if (!started) return std::unexpected(started.error());
  daemons_.push_back(std::move(*started));
  Connection bus = connect(accessibility_bus_);
  if (!bus) return std::unexpected(std::string("the accessibility bus cannot be joined"));
  // The registry is ready once it owns its name on the accessibility bus, not on the session bus.
  if (!wait_until([&] { return has_owner(bus.get(), "org.a11y.atspi.Registry"); }))
    return std::unexpected(std::string("the accessibility registry did not start"));
  return {};
}

std::expected<std::unique_ptr<PrivateAccessibilityBus>, std::string>
PrivateAccessibilityBus::start_session_only(Options options) {
  std::unique_ptr<PrivateAccessibilityBus> bus(new PrivateAccessibilityBus());
  // Returning the error destroys `bus`, which stops a daemon that was already started.
  if (auto started = bus->start_session_bus(options); !started)
    return std::unexpected(started.error());
  return bus;
}

std::expected<std::unique_ptr<PrivateAccessibilityBus>, std::string> PrivateAccessibilityBus::start(
    Options options) {
  auto bus = start_session_only(std::move(options));
  if (!bus) return bus;
  // On failure the session bus from the first stage is stopped too, as its owner goes out of
  // scope.
  if (auto started = (*bus)->start_accessibility_bus(); !started)
    return std::unexpected(started.error());
  return bus;
}

// Stops the processes from newest to oldest: the registry, then the launcher, then the session bus
// they depend on. Each pop_back waits for its process to end, and a plain vector destruction would
// not promise this order.
PrivateAccessibilityBus::~PrivateAccessibilityBus() {
  while (!daemons_.empty()) daemons_.pop_back();
}

// Runs a copy of the test window under the chosen program name. The environment is passed on as
// given, so it has to name the display and the bus.
std::expected<TestProgram, std::string> start_test_window(
    const TestWindowOptions& options, const std::vector<std::string>& environment,
    const fs::path& folder) {
  fs::path program = folder / options.program_name;
  std::error_code error;
  // A copy left by an earlier start in the same folder is used again, so several windows can share
  // one program name.
  if (!fs::exists(program)) {
    fs::copy_file(MURMURSCOPE_ATSPI_TEST_WINDOW, program, error);
    if (error) return std::unexpected("cannot copy the test window: " + error.message());
  }
  std::vector<std::string> argv{program.string(), "--title", options.title};
  // Each entry becomes one argument pair: the name "Title" with the text "abc" is passed as
  // --entry Title=abc.
  for (const auto& [name, text] : options.entries) {
    argv.push_back("--entry");
    argv.push_back(name + "=" + text);
  }
  if (options.record_source) {
    argv.push_back("--record");
    argv.push_back(*options.record_source);
  }
  // The log is named after the program and opened for appending, so windows with the same program
  // name and folder write to one log.
  return start_program(argv, environment, folder / (options.program_name + ".log"));
}

std::string reader_program() { return MURMURSCOPE_ATSPI_READER; }

}  // namespace murmurscope::test_support
