// A window's menus: its menu bar (the window's own menu, else the application's menu on the window
// that hosts it while that window is decorated) and its pop-up menus. Main thread only.
#pragma once

#include "shell/gtk/backend_core.h"
#include "shell/gtk/gtk_window_state.h"

namespace murmurscope::shell::gtk {

// Shows the menu bar that the window's state calls for now, in place of the one before.
void show_menu_bar(GtkNativeWindow::State& state);

// Shows the application's menu anew on the windows that show it (after it changed).
void refresh_app_menu(BackendCore& core);

}  // namespace murmurscope::shell::gtk
