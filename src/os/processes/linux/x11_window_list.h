// The top-level windows of the X11 desktop, front to back: the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING), or without a manager the root's mapped children. Owners come from
// _NET_WM_PID, titles from _NET_WM_NAME (else WM_NAME). A connection of its own per call, through
// XCB: its errors come back per request, so nothing process-wide (the toolkit's X error
// handler) is touched. No display: no windows.
#pragma once

#include <string>

#include "os/processes/window_list.h"

namespace murmurscope::os::processes {

class X11WindowList final : public WindowList {
 public:
  // `display` empty: $DISPLAY.
  explicit X11WindowList(std::string display = {}) : display_(std::move(display)) {}
  std::vector<TopLevelWindow> top_level_windows() const override;

 private:
  std::string display_;
};

}  // namespace murmurscope::os::processes
