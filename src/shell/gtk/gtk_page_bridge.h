// The native side of a window's page bridge. At the start of every load the shell is asked for
// the page's bridge, and the bridge script (with that load's secret) and the plugins' page scripts
// are installed for the top frame of pages of the shell's scheme only; every other page gets no
// script. Calls arrive through a script message handler with reply. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "shell/gtk/gtk_window_state.h"

namespace murmurscope::shell::gtk {

// Gives the window its content manager with the page-call handler; before the web view is made,
// which takes that content manager.
void attach_page_bridge(GtkNativeWindow::State& state);
// A transparent window the screen cannot show through (no compositor) would show the web view's
// white wherever its page is clear: its pages' ground becomes the colour they name as
// --opaque-window-ground (clear, as before, where they name none).
void show_opaque_ground(GtkNativeWindow::State& state);
// Installs the bridge at the start of each load of `view`.
void watch_page_loads(GtkNativeWindow::State& state, GtkWidget* view);
// Lets go of the content manager and its handler, as the window is destroyed.
void detach_page_bridge(GtkNativeWindow::State& state);

}  // namespace murmurscope::shell::gtk
