/*
 * Starts and stops processes, asks a running program about its windows over a Unix socket, and
 * drives and reads an X display through Xlib and XTest. Hook speaks one line of JSON each way and
 * keeps its connection between requests. Input and BrowserWindow each hold a display connection
 * for their lifetime, while the free functions that read windows or pixels open one per call and
 * close it before returning. The process helpers work from /proc, so their answers are snapshots
 * of a changing system. Failures come back as values (an expected, an empty result, an object with
 * "error"), which lets a test ask again until a state is reached.
 */
#include "e2e/support/desktop.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <cairo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace murmurscope::e2e {

namespace {

// Starts `arguments` with no input and its output and errors in `output` (opened with
// `output_flags`), in a process group of its own when asked; the child's pid or errno.
std::expected<pid_t, int> spawn(std::vector<std::string> arguments, char* const* environment,
                                const std::filesystem::path& output, int output_flags,
                                bool own_group) {
  // The pointers lead into the strings of `arguments`, taken by value so that they are writable
  // and live until posix_spawn returns. The list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  // The child carries these out in the order they were added: descriptor 1 has to be open on the
  // output file before it is duplicated to 2.
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | output_flags,
                                   0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is what lets
    // Program::stop reach the whole group with kill(-pid_).
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH, so
  // the first argument has to be a path.
  const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(failed);
  return pid;
}

}  // namespace

std::expected<std::unique_ptr<Program>, std::string> Program::start(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment, const std::filesystem::path& log) {
  // The "name=value" strings are finished before any pointer to them is taken: a push_back that
  // grows the vector moves the strings, and pointers taken earlier would dangle.
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // Its own process group, so that its web processes go with it.
  auto pid = spawn(arguments, envp.data(), log, O_APPEND, true);
  if (!pid)
    return std::unexpected(
        fmt::format("cannot start {}: {}", arguments.at(0), std::strerror(pid.error())));
  return std::unique_ptr<Program>(new Program(*pid));
}

bool Program::running() {
  // Once waitpid has reaped the child its pid means nothing to a second waitpid, so the stored
  // status answers from then on.
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // A death by signal is told as a shell does, 128 plus the signal: SIGKILL (9) gives 137,
    // SIGTERM (15) gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// running() is asked before the clock, so a program that has already ended gives its code even
// with a timeout of zero. The code itself is the one running() stored when it reaped the child.
std::optional<int> Program::wait_for_exit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  return status_;
}

// SIGTERM goes to the program alone, which gets 10 seconds to end its own children in order; after
// that SIGKILL goes to the group. The last kill is sent after a clean exit too, because a process
// group lives on while any member does.
void Program::stop() {
  if (running()) {
    kill(pid_, SIGTERM);
    if (!wait_for_exit(10s)) {
      kill(-pid_, SIGKILL);
      wait_for_exit(5s);
    }
  }
  // What it started and left behind.
  kill(-pid_, SIGKILL);
}

Program::~Program() { stop(); }

Hook::~Hook() {
  if (fd_ >= 0) close(fd_);
}

// Connects on first use and keeps the descriptor. A failed attempt leaves fd_ at -1, so a later
// call tries again, and a test can start asking before the program listens.
bool Hook::connect() {
  if (fd_ >= 0) return true;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Sends one line and reads up to the first newline, with 10 seconds for the whole answer. Each
// failure on the way closes the connection and resets fd_: the next request then connects anew and
// cannot take a late answer to this one for its own.
nlohmann::json Hook::ask(nlohmann::json request) {
  if (!connect()) return {{"error", "the hook is not listening"}};
  std::string line = request.dump() + "\n";
  // Without MSG_NOSIGNAL, writing to a program that has exited would raise SIGPIPE and end the
  // test process instead of returning an error.
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd_);
    fd_ = -1;
    return {{"error", "the hook went away"}};
  }
  std::string reply;
  auto until = std::chrono::steady_clock::now() + 10s;
  char buffer[4096];
  while (reply.find('\n') == std::string::npos) {
    // The time left is worked out again for each piece, so the limit covers the whole answer: when
    // part of it came after 4 seconds, poll waits at most 6000 ms more.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd wait{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      close(fd_);
      fd_ = -1;
      return {{"error", "the hook did not answer"}};
    }
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      close(fd_);
      fd_ = -1;
      return {{"error", "the hook went away"}};
    }
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  // With exceptions off, malformed text parses to a discarded value, which is no object and
  // becomes an error object. Callers thus always get an object and may use value() on it, which
  // throws on other types.
  auto answer = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
  return answer.is_object() ? answer : nlohmann::json{{"error", "unreadable answer"}};
}

// An error answer has no "windows" and gives an empty array, so a hook that cannot be reached
// looks like a program without windows, and window() and visible() then report nothing and false.
nlohmann::json Hook::windows() {
  auto answer = ask({{"op", "windows"}});
  return answer.contains("windows") ? answer["windows"] : nlohmann::json::array();
}

std::optional<nlohmann::json> Hook::window(const std::string& label) {
  for (const auto& entry : windows())
    if (entry.value("label", "") == label) return entry;
  return std::nullopt;
}

bool Hook::visible(const std::string& label) {
  auto entry = window(label);
  return entry && entry->value("visible", false);
}

nlohmann::json Hook::page(const std::string& label) {
  return ask({{"op", "page"}, {"window", label}});
}

std::optional<nlohmann::json> Hook::find(const std::string& label, const std::string& selector,
                                         const std::optional<std::string>& text) {
  nlohmann::json request = {{"op", "find"}, {"window", label}, {"selector", selector}};
  if (text) request["text"] = *text;
  auto answer = ask(std::move(request));
  // An error answer has no "found" either, so it ends here as nothing found.
  if (!answer.value("found", false)) return std::nullopt;
  return answer;
}

std::expected<std::unique_ptr<Input>, std::string> Input::open(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::unexpected("cannot open the display " + display);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // The fake events of click, type, key and chord need this extension, so a display without it is
  // refused here.
  if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
    XCloseDisplay(x);
    return std::unexpected("the display has no XTest");
  }
  return std::unique_ptr<Input>(new Input(x));
}

// desktop.h includes no Xlib and holds the connection as void*, hence the casts back to Display*
// wherever it is used.
Input::~Input() { XCloseDisplay(static_cast<Display*>(display_)); }

void Input::click(int x, int y) {
  auto* display = static_cast<Display*>(display_);
  // Screen -1 is the one the pointer is on. The XSync that follows makes the server handle the
  // motion before the pause begins; otherwise it could still wait in the client's buffer and
  // arrive together with the press.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(30ms);  // a pointer rests before it presses, as a hand's does
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

namespace {

// Presses and releases the key that carries `symbol`, holding Shift when the key's unshifted level
// gives another symbol. On a US layout "a" and "A" share a key whose plain level is "a": "a" goes
// without Shift, "A" with it. A symbol that no key carries is skipped silently.
void press(Display* display, KeySym symbol) {
  KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return;
  const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
}

}  // namespace

void Input::type(const std::string& text) {
  auto* display = static_cast<Display*>(display_);
  // Keysyms of printable ASCII equal the character codes ("A" is 0x41 in both), so no table is
  // needed. The step through unsigned char prevents a negative char from being sign-extended.
  for (char c : text) press(display, static_cast<KeySym>(static_cast<unsigned char>(c)));
}

void Input::key(const std::string& keysym_name) {
  press(static_cast<Display*>(display_), XStringToKeysym(keysym_name.c_str()));
}

// Works on keys and not on symbols: it adds no Shift of its own, so "f" after "Shift_L" arrives as
// a shifted F. Modifiers have to come first in the list, and names without a key are left out.
void Input::chord(const std::vector<std::string>& keysym_names) {
  auto* display = static_cast<Display*>(display_);
  std::vector<KeyCode> codes;
  for (const auto& name : keysym_names)
    if (KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str())); code != 0)
      codes.push_back(code);
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  XSync(display, False);
}

namespace {

// The property's items (of 32 bits, as Xlib hands them: in longs), or none.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length is counted in 32-bit units, so 1 << 20 allows 4 MiB. An icon image of 256 x 256
  // takes 65538 items, its two sizes included.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  // Freed outside the check above, since a property of another format is also handed over in
  // memory that Xlib allocated.
  if (data != nullptr) XFree(data);
  return out;
}

// Asks for the type UTF8_STRING: a property stored under another type comes without its data, and
// the result is empty, as for a missing one.
std::string utf8_property(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &left,
                         &data) == Success &&
      data != nullptr && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

// Walks the window tree depth first, because a window manager may put a program's window inside a
// frame of its own, below the root's direct children. A window counts when it has both the pid and
// a WM_CLASS; the walk does not go below it, so its inner windows are not listed.
void collect_clients(Display* display, Window window, pid_t pid, std::vector<ClientWindow>& out) {
  const auto owner = cardinals(display, window, "_NET_WM_PID");
  XClassHint hint{};
  if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid &&
      XGetClassHint(display, window, &hint) != 0) {
    ClientWindow client;
    client.instance = hint.res_name != nullptr ? hint.res_name : "";
    client.window_class = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    client.title = utf8_property(display, window, "_NET_WM_NAME");
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
      client.viewable = attributes.map_state == IsViewable;
      client.width = attributes.width;
      client.height = attributes.height;
      Window child = 0;
      // The position in the attributes is relative to the parent, which may be the frame, so the
      // window's own corner 0, 0 is translated to the root's coordinates.
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &client.x, &client.y,
                            &child);
    }
    const auto icon = cardinals(display, window, "_NET_WM_ICON");
    // The property holds images one after another: width, height, then width times height pixels.
    // A 16 x 16 image at 0 takes 2 + 256 items, so the next one starts at 258.
    for (std::size_t at = 0; at + 2 <= icon.size();) {
      const auto width = static_cast<long>(icon[at]);
      const auto height = static_cast<long>(icon[at + 1]);
      client.icon_sizes.emplace_back(width, height);
      at += 2 + static_cast<std::size_t>(width * height);
    }
    out.push_back(std::move(client));
    return;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) collect_clients(display, children[i], pid, out);
  if (children != nullptr) XFree(children);
}

}  // namespace

std::vector<int> web_processes_of(pid_t program) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The kernel cuts a process name to 15 characters, so the last letter of WebKitWebProcess is
    // missing here. Entries of /proc that are no process have no stat line and are skipped.
    if (!std::getline(stat, line) || line.find("(WebKitWebProces") == std::string::npos) continue;
    // pid (comm) state ppid …
    if (std::stoi(line.substr(line.rfind(')') + 4)) == program)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

namespace {

struct ProcessStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

// Gives nothing for an entry that is no process, or for a process that ended since the directory
// was listed.
std::optional<ProcessStat> read_stat(const std::filesystem::path& entry) {
  std::ifstream stat(entry / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // pid (comm) state ppid …; the name may hold spaces and parentheses.
  const auto open = line.find('(');
  // The last parenthesis closes the name, whatever the name holds. In "42 (a) b) S 1 …" it is at
  // 8: the name is "a) b", the state is at 10 and the parent's pid starts at 12.
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
    return std::nullopt;
  ProcessStat out;
  out.pid = static_cast<pid_t>(std::atoi(line.c_str()));
  out.name = line.substr(open + 1, close - open - 1);
  out.state = line[close + 2];
  out.parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
  return out;
}

// The kernel separates the arguments in cmdline with NUL bytes, which become spaces to keep a
// table row readable. A file that cannot be opened gives an empty text.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

}  // namespace

// Reads /proc once and then searches that list breadth first: with children 11 and 12 of 10, and
// 13 below 11, the result is 10, 11, 12, 13. `tree` grows while it is walked, hence the index,
// since push_back would invalidate an iterator. The root is listed even when it has already ended.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<ProcessStat> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    if (auto stat = read_stat(entry.path())) all.push_back(*stat);
  std::vector<pid_t> tree = {root};
  for (std::size_t at = 0; at < tree.size(); ++at)
    for (const auto& stat : all)
      if (stat.parent == tree[at]) tree.push_back(stat.pid);
  return tree;
}

void keep_process_state(const std::vector<pid_t>& pids, const std::filesystem::path& table,
                        const std::filesystem::path& stacks, std::chrono::seconds bound) {
  std::ofstream rows(table);
  for (pid_t pid : pids) {
    const auto entry = std::filesystem::path("/proc") / std::to_string(pid);
    const auto stat = read_stat(entry);
    if (!stat) continue;
    rows << fmt::format("{} parent {} state {} wchan {} ({}): {}\n", pid, stat->parent, stat->state,
                        file_text(entry / "wchan"), stat->name, file_text(entry / "cmdline"));
  }
  // Closed now so that the table is on file before the slow part with gdb begins.
  rows.close();

  // Empties the file of an earlier run, because the results are appended further down.
  std::ofstream(stacks) << "";
  if (access("/usr/bin/gdb", X_OK) != 0) {
    std::ofstream(stacks) << "gdb is not installed: no stacks\n";
    return;
  }
  struct Dump {
    pid_t process;
    pid_t gdb;
    std::filesystem::path file;
  };
  std::vector<Dump> dumps;
  for (pid_t pid : pids) {
    // Each gdb writes to a file of its own, the name of `stacks` with the pid added (".42"), so
    // that stacks taken at the same time do not mix.
    auto file = stacks;
    file += fmt::format(".{}", pid);
    auto gdb = spawn({"/usr/bin/gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex",
                      "set pagination off", "-ex", "thread apply all bt"},
                     environ, file, O_TRUNC, false);
    if (gdb) dumps.push_back({pid, *gdb, file});
  }
  // All at once: a loaded machine takes seconds per process to read the symbols.
  const auto until = std::chrono::steady_clock::now() + bound;
  std::ofstream out(stacks, std::ios::app);
  for (const auto& dump : dumps) {
    int status = 0;
    bool ended = false;
    // The deadline is shared, so the wait for all of them stays near `bound` however many there
    // are. waitpid is asked before the clock: a gdb that finished while an earlier one was waited
    // for still counts as ended after the deadline.
    while (!(ended = waitpid(dump.gdb, &status, WNOHANG) == dump.gdb) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    if (!ended) {
      kill(dump.gdb, SIGKILL);
      // Collects the killed gdb, which would otherwise stay as a zombie. What it wrote until then
      // is still copied below.
      waitpid(dump.gdb, &status, 0);
    }
    out << fmt::format("===== process {}{}\n", dump.process,
                       ended ? "" : " (gdb did not end within its bound)")
        << file_text(dump.file) << "\n";
    std::error_code ignored;
    std::filesystem::remove(dump.file, ignored);
  }
}

std::vector<ClientWindow> client_windows(const std::string& display_name, pid_t pid) {
  std::vector<ClientWindow> out;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return out;
  // A window can go while the tree is read (a dialog closing); Xlib's own handler would end the
  // test for it.
  auto* earlier = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  collect_clients(display, DefaultRootWindow(display), pid, out);
  // Brings in errors still under way while the ignoring handler is set; the handler belongs to the
  // whole process, so the earlier one is put back afterwards.
  XSync(display, False);
  XSetErrorHandler(earlier);
  XCloseDisplay(display);
  return out;
}

namespace {
// centre() counts on this size as well as open().
constexpr int kBrowserWidth = 900;
constexpr int kBrowserHeight = 600;
}  // namespace

std::expected<std::unique_ptr<BrowserWindow>, std::string> BrowserWindow::open(
    const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::unexpected("cannot open the display " + display_name);
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, kBrowserWidth,
                                      kBrowserHeight, 0, BlackPixel(display, screen),
                                      WhitePixel(display, screen));
  XStoreName(display, window, "Browser");
  XMapWindow(display, window);
  XSync(display, False);
  // The window lasts as long as the connection that made it, so the object keeps both. XSync has
  // shown only that the server took the requests; a window manager may map the window later, which
  // viewable() tells.
  return std::unique_ptr<BrowserWindow>(new BrowserWindow(display, window));
}

BrowserWindow::~BrowserWindow() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

bool BrowserWindow::viewable() {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(static_cast<Display*>(display_), window_, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// The window manager publishes the active window as a property of the root. When it is missing or
// unreadable `found` stays 0, which is no window's id, and the answer is false.
bool BrowserWindow::active() {
  auto* display = static_cast<Display*>(display_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &left, &data) == Success &&
      data != nullptr && count == 1)
    found = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return found == window_;
}

namespace {

// The X server's time now, as a program learns it: from the notice of a change it made.
Time server_time(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  // The notice has to be selected before the change is made, or the wait below would have nothing
  // to wake it. XSelectInput replaces the mask, so the events already selected are added back.
  XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
  Atom atom = XInternAtom(display, "_MURMURSCOPE_E2E_TIME", False);
  // Writing an empty value still makes the server send a PropertyNotify, which carries its time.
  XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent event{};
  XWindowEvent(display, window, PropertyChangeMask, &event);
  return event.xproperty.time;
}

}  // namespace

// The focus is asked for with a message to the root, where the window manager receives it through
// these two masks. It is a request that the window manager may turn down, and XSync does not wait
// for its decision: active() shows the outcome.
void BrowserWindow::activate() {
  auto* display = static_cast<Display*>(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = static_cast<long>(server_time(display, window_));
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

std::pair<int, int> BrowserWindow::centre() {
  auto* display = static_cast<Display*>(display_);
  int x = 0;
  int y = 0;
  Window child = 0;
  // Asks the server for the position, since a window manager may have moved the window from where
  // it was created. With its corner at 100, 100 the centre is 550, 400.
  XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x + kBrowserWidth / 2, y + kBrowserHeight / 2};
}

std::pair<int, int> screen_size(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return {0, 0};
  const int screen = DefaultScreen(display);
  const std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  XCloseDisplay(display);
  return size;
}

std::expected<ScreenImage, std::string> read_screen(const std::string& display_name, int x, int y,
                                                    int width, int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::unexpected("cannot open the display");
  // The root window's pixels are what the screen shows, every window in its place.
  Window root = DefaultRootWindow(display);
  // A width of 0 replaces the height too but leaves `x` and `y` as they are, so they should be 0
  // then: XGetImage needs an area that lies within the screen.
  if (width == 0) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    width = attributes.width;
    height = attributes.height;
  }
  if (width <= 0 || height <= 0) {
    XCloseDisplay(display);
    return std::unexpected("the area is empty");
  }
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return std::unexpected("cannot read the display");
  }
  ScreenImage read{width, height, {}};
  read.pixels.reserve(static_cast<std::size_t>(width) * height);
  // Row by row, as ScreenImage::at reckons: in an image 900 wide, the pixel 5, 2 is at 2 * 900 + 5
  // = 1805. The mask drops whatever lies above the 24 bits of colour.
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column)
      read.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return read;
}

std::expected<void, std::string> write_png(const ScreenImage& image,
                                           const std::filesystem::path& png) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by cairo's stride, in bytes, which may exceed width * 4. RGB24 keeps a pixel
  // as 0xRRGGBB in a 32-bit word with the top byte unused, so the values go in unchanged.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < image.width; ++x) row[x] = image.at(x, y);
  }
  // Cairo has to be told that the pixels were written directly, past its own drawing calls, before
  // it uses the surface again.
  cairo_surface_mark_dirty(surface);
  const cairo_status_t written = cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return std::unexpected("cannot write the PNG");
  return {};
}

// Opens and closes a display connection for each pixel; to compare many, one read_screen gives
// them all from the same moment.
std::expected<std::uint32_t, std::string> pixel(const std::string& display, int x, int y) {
  auto image = read_screen(display, x, y, 1, 1);
  if (!image) return std::unexpected(image.error());
  return image->at(0, 0);
}

std::expected<void, std::string> screenshot(const std::string& display,
                                            const std::filesystem::path& png) {
  auto image = read_screen(display);
  if (!image) return std::unexpected(image.error());
  return write_png(*image, png);
}

}  // namespace murmurscope::e2e
