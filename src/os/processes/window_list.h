// The top-level windows of the desktop with the processes that own them: the stand-in for the
// system's window enumeration. Backends: `linux` (X11, the EWMH client list) and `sim`.
// Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/processes/process_table.h"

namespace murmurscope::os::processes {

struct TopLevelWindow {
  std::uint64_t handle = 0;
  Pid pid = 0;  // 0: the owner is unknown
  bool visible = false;
  std::string title;  // UTF-8; empty when untitled
  bool operator==(const TopLevelWindow&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // Front to back. A failure part way gives the windows read so far; no display gives none.
  virtual std::vector<TopLevelWindow> top_level_windows() const = 0;
};

// No desktop to ask: no windows.
class NoWindows final : public WindowList {
 public:
  std::vector<TopLevelWindow> top_level_windows() const override { return {}; }
};

}  // namespace murmurscope::os::processes
