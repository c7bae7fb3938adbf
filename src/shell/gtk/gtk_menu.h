// Builds a GtkMenu from a Menu description; choosing an item calls `on_choose` with its id on
// the main thread. Main thread only.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/gtk/menu_model.h"

namespace murmurscope::shell::gtk {

using MenuChoice = std::function<void(const std::string& id)>;

// A floating-free GtkMenu (the caller owns one reference) whose items report to `on_choose`.
GtkWidget* build_gtk_menu(const Menu& menu, MenuChoice on_choose);

}  // namespace murmurscope::shell::gtk
