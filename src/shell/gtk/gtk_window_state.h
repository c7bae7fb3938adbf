// The inside of a GtkNativeWindow, shared by the files that make the window up: the window itself
// (gtk_native_window.cpp), its page bridge (gtk_page_bridge.cpp) and its menus
// (gtk_window_menus.cpp). Main thread only.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/backend_core.h"
#include "shell/gtk/gtk_native_window.h"

namespace murmurscope::shell::gtk {

struct GtkNativeWindow::State {
  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  };

  std::shared_ptr<BackendCore> core;
  WindowConfig config;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;  // the menu bar (when one shows) above the page
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  // Where no menu bar shows, the application's menu is held here, never shown, so that its keys
  // work in this window too (our own reference).
  GtkWidget* key_menu = nullptr;
  std::optional<NativeMenu> own_menu;
  MenuActivation own_menu_activation;
  bool shadow = true;  // the window manager draws shadows: only remembered
  bool ignores_cursor = false;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  gulong call_handler = 0;
  bool report = true;  // false once the shell has let go of the window
  std::optional<Press> last_press;
  // A size asked for that the window manager has not answered yet (toolkit pixels): until it
  // does, the window reports this size, so that a centring right after the resize centres the
  // size asked for.
  struct AskedSize {
    int width = 0;
    int height = 0;
    int from_width = 0;  // the size when it was asked
    int from_height = 0;
    int from_frame_width = 0;  // the frame's, which the window manager may answer first
    int from_frame_height = 0;
    gint64 at_us = 0;  // monotonic
  };
  std::optional<AskedSize> asked_size;
  // The timer that asks a fixed-size window again for its size, how often it has, whether the
  // size had to be asked again, and where the window was put since its size was set.
  guint ask_again_source = 0;
  int asked_again = 0;
  bool size_asked_again = false;
  std::optional<std::pair<int, int>> asked_position;
  // The page the window loads, and how the watch over its first load went.
  std::string page_url;
  int page_watch_ticks = 0;
  int page_loads_again = 0;

  const std::string& label() const { return config.label; }
  BackendHost* host() const { return report ? core->host : nullptr; }
};

// The window widget's data under which the toolkit keeps a reference to the window's state.
inline constexpr const char* kStateKey = "murmurscope-window";

inline int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

}  // namespace murmurscope::shell::gtk
