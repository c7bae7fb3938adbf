#include "e2e/support/window_manager.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace murmurscope::e2e {
namespace {

using namespace std::chrono_literals;

bool reap(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The window that `window`'s _NET_SUPPORTING_WM_CHECK names, or None.
Window check_window(Display* display, Window window) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window found = None;
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1 && format == 32)
    found = *reinterpret_cast<Window*>(data);
  if (data != nullptr) XFree(data);
  return found;
}

// A window that names a destroyed one makes every request on it fail; the answer is then None.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string WindowManager::running_name(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return "";
  auto* previous = XSetErrorHandler(&ignore_errors);
  std::string name;
  const Window root = DefaultRootWindow(display);
  const Window child = check_window(display, root);
  // The manager's own window points at itself: a stale property of a manager gone does not.
  if (child != None && check_window(display, child) == child) {
    const Atom wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, child, wm_name, 0, 64, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr)
      name.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    if (name.empty()) name = "unnamed";
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return name;
}

std::expected<std::unique_ptr<WindowManager>, std::string> WindowManager::start(
    const std::string& display, const std::filesystem::path& home, const std::filesystem::path& log,
    std::chrono::milliseconds timeout) {
  std::error_code ignored;
  std::filesystem::create_directories(home / ".config", ignored);
  std::vector<std::string> variables = {
      "DISPLAY=" + display,
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "PATH=/usr/bin:/bin",
  };
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"openbox", "--sm-disable"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log_fd >= 0) {
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
    }
    execve("/usr/bin/openbox", argv.data(), envp.data());
    _exit(127);
  }
  std::unique_ptr<WindowManager> manager(new WindowManager(pid));
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!manager->running())
      return std::unexpected(
          fmt::format("openbox ended at its start (is it installed?); see {}", log.string()));
    if (!running_name(display).empty()) return manager;
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected(
      fmt::format("openbox did not take the display {} within {} ms", display, timeout.count()));
}

bool WindowManager::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

WindowManager::~WindowManager() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (!reap(pid_, 3000ms)) {
    kill(pid_, SIGKILL);
    reap(pid_, 2000ms);
  }
}

}  // namespace murmurscope::e2e
