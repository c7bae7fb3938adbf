/*
 * Builds the declarations as plain values in layers. A first helper fills the fields common to the
 * windows, a second lays the floating look over two of them, and declared_windows then sets what
 * is particular to each. Later assignments win, so a window's own settings have to follow the
 * helper calls.
 */
#include "config/declared_windows.h"

#include "config/identity.h"

namespace murmurscope::config {
namespace {

using shell::BackgroundThrottling;
using shell::TitleBarStyle;
using shell::WindowConfig;

// What the three declarations share: the shell never opens them itself, and they start hidden.
WindowConfig declared(std::string label, std::string url, std::string title, double width,
                      double height) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.create = false;
  w.visible = false;
  w.accept_first_mouse = true;
  return w;
}

// The two floating windows: frameless, transparent, above everything, not user-resizable.
void make_floating(WindowConfig& w) {
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = false;
  w.transparent = true;
  w.decorations = false;
  w.always_on_top = true;
  w.visible_on_all_workspaces = true;
  w.shadow = false;
}

}  // namespace

std::vector<WindowConfig> declared_windows() {
  WindowConfig main = declared("main", "index.html", std::string(kProductName), 1024, 700);
  // These minimums stay below the opening size of 1024 by 700, so the user can shrink the window
  // by 184 across and 100 down.
  main.min_width = 840;
  main.min_height = 600;
  main.drag_drop_enabled = false;
  main.hidden_title = true;
  main.title_bar_style = TitleBarStyle::kOverlay;
  main.background_throttling = BackgroundThrottling::kDisabled;

  WindowConfig meeting = declared("meeting-detected", "index.html?page=meeting-detected",
                                  "Meeting detected", 400, 400);
  make_floating(meeting);
  meeting.title_bar_style = TitleBarStyle::kOverlay;
  meeting.background_throttling = BackgroundThrottling::kDisabled;

  WindowConfig coachmark =
      declared("tray-coachmark", "index.html?page=tray-coachmark", "Tray Coachmark", 300, 88);
  make_floating(coachmark);
  coachmark.skip_taskbar = true;

  // The moves only fill a temporary initializer list, whose elements are const, so the vector
  // still copies each window from it.
  return {std::move(main), std::move(meeting), std::move(coachmark)};
}

}  // namespace murmurscope::config
