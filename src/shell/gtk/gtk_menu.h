// GTK menus from the shell's menu snapshots (NativeMenu): items, check items, submenus and the
// predefined items, with their accelerators. Choosing an item reports its token; what a
// predefined item does is the shell's decision, so none acts by itself. Main thread only.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "shell/core/app/native_menu.h"

namespace murmurscope::shell::gtk {

// The GDK key and modifiers of an accelerator; nothing for a key GDK has no name for.
struct GdkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
std::optional<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator);

// The text a predefined item shows when the snapshot gives none.
const char* predefined_text(PredefinedMenuItem item);

// Appends the items to `shell`. With `accelerators` the items' accelerators are bound (a window's
// menu bar); without, they are only shown.
void fill_gtk_menu(GtkMenuShell* shell, const std::vector<NativeMenuItem>& items,
                   const MenuActivation& on_activate, GtkAccelGroup* accelerators);

// A GtkMenu with one reference owned by the caller (not floating).
GtkWidget* build_gtk_menu(const std::vector<NativeMenuItem>& items,
                          const MenuActivation& on_activate);

// A pop-up asked for after the input that caused it (a page's command, a page's answer) finds no
// current event for GTK to grab the pointer and keyboard with, and GTK pops nothing up without
// one. A press of the seat's pointer at (x, y) of `surface`, now; the caller frees it.
GdkEvent* new_popup_trigger(GdkWindow* surface, int x, int y);

}  // namespace murmurscope::shell::gtk
