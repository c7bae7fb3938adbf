// A small real window manager (Openbox) on the test's private display, so that focus, placement,
// stacking and decorations behave as on a user's desktop: a window that asks for the focus gets
// it the way a desktop gives it, a decorated window gets a frame, and a window that is shown is
// placed by the manager. Started after the display and stopped before it; it dies with the test
// process. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace murmurscope::e2e {

class WindowManager {
 public:
  // Starts Openbox on `display` with its own home folder `home` (its output goes to `log`) and
  // returns once it manages the screen (it names itself on the root window), or fails after
  // `timeout`.
  static std::expected<std::unique_ptr<WindowManager>, std::string> start(
      const std::string& display, const std::filesystem::path& home,
      const std::filesystem::path& log,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // The name the running manager gives itself ("Openbox"), or empty when none manages the screen.
  static std::string running_name(const std::string& display);
  bool running();

 private:
  explicit WindowManager(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace murmurscope::e2e
