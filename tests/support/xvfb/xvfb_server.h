// A private X server for tests of the GTK backend: Xvfb on a display number it picks itself
// (-displayfd), started with a bounded wait and stopped (SIGTERM, then SIGKILL) when the object
// goes. The server dies with the test process even if that crashes. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <sys/types.h>

namespace murmurscope::test_support {

class XvfbServer {
 public:
  struct Options {
    std::string screen = "1920x1080x24";
    std::chrono::milliseconds start_timeout{15000};
  };

  static std::expected<std::unique_ptr<XvfbServer>, std::string> start(Options options);
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start() {
    return start(Options{});
  }
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  void stop();

 private:
  static std::expected<std::unique_ptr<XvfbServer>, std::string> start_once(const Options& options);
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

// One server for the whole test process, started on first use; DISPLAY is set to it (and
// GDK_BACKEND to x11, with the accessibility bridge off). Fails the calling test when Xvfb cannot
// start.
const XvfbServer& process_xvfb();

}  // namespace murmurscope::test_support
