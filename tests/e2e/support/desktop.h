// The program under test and the ways a test reaches it as a user would: the windows' pages
// through the shell's test hook (where an element is, what a window shows), and real X input
// (pointer and keys, through XTest) at those places; a screenshot of the display for a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace murmurscope::e2e {

using namespace std::chrono_literals;

// The built program, started with exactly `environment` and its output in `log`.
class Program {
 public:
  static std::expected<std::unique_ptr<Program>, std::string> start(
      const std::vector<std::string>& arguments,
      const std::map<std::string, std::string>& environment, const std::filesystem::path& log);
  ~Program();  // stops it (and everything it started) if it still runs

  pid_t pid() const { return pid_; }
  bool running();
  // Waits (bounded) until it ends; its exit code, or nothing when it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  void stop();

 private:
  explicit Program(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// The shell's test hook of a running program.
class Hook {
 public:
  explicit Hook(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~Hook();

  // One request; an object with "error" when the hook cannot be reached or failed.
  nlohmann::json ask(nlohmann::json request);
  nlohmann::json windows();
  std::optional<nlohmann::json> window(const std::string& label);
  bool visible(const std::string& label);
  nlohmann::json page(const std::string& label);
  // The first shown element matching `selector` (and containing `text`), with its centre x, y.
  std::optional<nlohmann::json> find(const std::string& label, const std::string& selector,
                                     const std::optional<std::string>& text = std::nullopt);

 private:
  bool connect();
  std::filesystem::path socket_;
  int fd_ = -1;
};

// Real X input on the display.
class Input {
 public:
  static std::expected<std::unique_ptr<Input>, std::string> open(const std::string& display);
  ~Input();
  void click(int x, int y);
  void type(const std::string& text);        // printable ASCII
  void key(const std::string& keysym_name);  // "Return", "Tab", …
  // Holds the keys down in order and lets them go in reverse: {"Control_L", "Shift_L", "f"}.
  void chord(const std::vector<std::string>& keysym_names);

 private:
  explicit Input(void* display) : display_(display) {}
  void* display_;
};

// The user's browser on the display: a plain top-level window that the window manager manages.
class BrowserWindow {
 public:
  static std::expected<std::unique_ptr<BrowserWindow>, std::string> open(
      const std::string& display);
  ~BrowserWindow();
  bool viewable();
  // The window manager's active window is this one.
  bool active();
  // Its centre on the screen.
  std::pair<int, int> centre();
  // Asks the window manager for the focus, as a browser does that brings itself forward.
  void activate();

 private:
  BrowserWindow(void* display, unsigned long window) : display_(display), window_(window) {}
  void* display_;
  unsigned long window_;
};

// What a desktop reads of a program's top-level window: WM_CLASS (its instance and class names),
// _NET_WM_NAME, whether it is shown, and the sizes of the images of _NET_WM_ICON.
struct ClientWindow {
  std::string instance;
  std::string window_class;
  std::string title;
  bool viewable = false;
  // Where the X server has it on the screen (its frame left out).
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::pair<long, long>> icon_sizes;
};
// The top-level windows of the process `pid` (by _NET_WM_PID) on the display.
std::vector<ClientWindow> client_windows(const std::string& display, pid_t pid);

// The program's web processes (its children of that name), by pid.
std::vector<int> web_processes_of(pid_t program);

// The process `root` and every process below it, root first.
std::vector<pid_t> process_tree(pid_t root);

// What a hang leaves to read: each process of `pids` with its state, kernel wait channel and
// command line into `table`, and every thread's stack (gdb, all at once, within `bound`) into
// `stacks`; a process whose gdb did not end within the bound is named there.
void keep_process_state(const std::vector<pid_t>& pids, const std::filesystem::path& table,
                        const std::filesystem::path& stacks, std::chrono::seconds bound);

// What the display shows in an area: its pixels (0xRRGGBB), row by row.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
// The area `width` x `height` at `x`, `y` of the display; its whole screen when `width` is 0.
std::expected<ScreenImage, std::string> read_screen(const std::string& display, int x = 0,
                                                    int y = 0, int width = 0, int height = 0);
std::expected<void, std::string> write_png(const ScreenImage& image,
                                           const std::filesystem::path& png);

// The colour (0xRRGGBB) of the display's pixel at `x`, `y`.
std::expected<std::uint32_t, std::string> pixel(const std::string& display, int x, int y);

// The display's screen: width, height.
std::pair<int, int> screen_size(const std::string& display);

// The whole display as a PNG file.
std::expected<void, std::string> screenshot(const std::string& display,
                                            const std::filesystem::path& png);

}  // namespace murmurscope::e2e
