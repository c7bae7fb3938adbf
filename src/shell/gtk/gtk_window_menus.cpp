#include "shell/gtk/gtk_window_menus.h"

#include <algorithm>

#include "log_pipeline/log.h"
#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {

using State = GtkNativeWindow::State;

void show_menu_bar(State& state) {
  if (state.window == nullptr) return;
  if (state.menu_bar != nullptr) {
    gtk_widget_destroy(state.menu_bar);
    state.menu_bar = nullptr;
  }
  if (state.key_menu != nullptr) {
    gtk_widget_destroy(state.key_menu);
    g_object_unref(state.key_menu);
    state.key_menu = nullptr;
  }
  if (state.accelerators != nullptr) {
    gtk_window_remove_accel_group(GTK_WINDOW(state.window), state.accelerators);
    g_object_unref(state.accelerators);
    state.accelerators = nullptr;
  }
  const NativeMenu* menu = nullptr;
  const MenuActivation* activation = nullptr;
  bool shown = true;
  if (state.own_menu) {
    menu = &*state.own_menu;
    activation = &state.own_menu_activation;
  } else if (state.core->app_menu) {
    menu = &*state.core->app_menu;
    activation = &state.core->app_menu_activation;
    // The bar belongs to its host window while that has a frame; the keys work in every window.
    shown = state.label() == state.core->app_menu_window &&
            gtk_window_get_decorated(GTK_WINDOW(state.window));
  }
  if (menu == nullptr || menu->items.empty()) return;
  state.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(state.window), state.accelerators);
  if (!shown) {
    // A menu without an attach widget lets its items take their keys while it is hidden.
    state.key_menu = gtk_menu_new();
    g_object_ref_sink(state.key_menu);
    gtk_menu_set_accel_group(GTK_MENU(state.key_menu), state.accelerators);
    fill_gtk_menu(GTK_MENU_SHELL(state.key_menu), menu->items, *activation, state.accelerators);
    return;
  }
  state.menu_bar = gtk_menu_bar_new();
  fill_gtk_menu(GTK_MENU_SHELL(state.menu_bar), menu->items, *activation, state.accelerators);
  gtk_box_pack_start(GTK_BOX(state.box), state.menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(state.box), state.menu_bar, 0);
  gtk_widget_show(state.menu_bar);
}

ShellResult<> GtkNativeWindow::set_menu(std::optional<NativeMenu> menu,
                                        MenuActivation on_activate) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  state_->own_menu = std::move(menu);
  state_->own_menu_activation = std::move(on_activate);
  show_menu_bar(*state_);
  return {};
}

namespace {

// Owned by the pop-up's "deactivate" handler. GTK deactivates a menu before the chosen item's
// "activate" runs, so the end is posted to come after the choice.
struct PopupEnd {
  std::shared_ptr<MainQueue> queue;
  std::function<void()> on_closed;
  GtkWidget* menu = nullptr;  // our reference
  bool done = false;
};

void on_popup_deactivate(GtkMenuShell* /*shell*/, gpointer data) {
  auto end = *static_cast<std::shared_ptr<PopupEnd>*>(data);
  if (end->done) return;
  end->done = true;
  bool posted = end->queue->post([end] {
    if (end->on_closed) end->on_closed();
    if (end->menu != nullptr) {
      GtkWidget* menu = end->menu;
      end->menu = nullptr;
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  });
  if (!posted && end->on_closed) end->on_closed();
}

void delete_popup_end(gpointer data, GClosure* /*closure*/) {
  delete static_cast<std::shared_ptr<PopupEnd>*>(data);
}

// Where the pointer is in the window; a pointer outside it (the menu asked for from the keyboard)
// is brought to the nearest point inside, so the menu opens over the window that asked for it.
GdkRectangle pointer_in_window(GdkWindow* surface, GdkDevice* pointer) {
  int x = 0;
  int y = 0;
  if (pointer != nullptr) gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  return GdkRectangle{std::clamp(x, 0, std::max(width - 1, 0)),
                      std::clamp(y, 0, std::max(height - 1, 0)), 1, 1};
}

}  // namespace

ShellResult<> GtkNativeWindow::popup_menu(const NativeMenu& menu, std::optional<Position> at,
                                          MenuActivation on_activate,
                                          std::function<void()> on_closed) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GtkWidget* widget = GTK_WIDGET(*window);
  if (!gtk_widget_get_mapped(widget))
    return std::unexpected(ShellError::backend("the window is not shown"));
  GtkWidget* popup = build_gtk_menu(menu.items, on_activate);
  gtk_menu_attach_to_widget(GTK_MENU(popup), widget, nullptr);
  auto end =
      std::make_shared<PopupEnd>(PopupEnd{state_->core->queue, std::move(on_closed), popup, false});
  gulong handler = g_signal_connect_data(popup, "deactivate", G_CALLBACK(on_popup_deactivate),
                                         new std::shared_ptr<PopupEnd>(end), &delete_popup_end,
                                         GConnectFlags(0));
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    auto scale = scale_factor();
    LogicalPosition point = to_logical(*at, scale ? *scale : 1.0);
    rect.x = to_pixels(point.x);
    rect.y = to_pixels(point.y);
  } else {
    rect = pointer_in_window(surface, pointer);
  }
  // A command comes from a page, long after the click that asked for it.
  GdkEvent* trigger = new_popup_trigger(surface, rect.x, rect.y);
  gtk_menu_popup_at_rect(GTK_MENU(popup), surface, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(popup)) {
    end->done = true;
    g_signal_handler_disconnect(popup, handler);
    end->menu = nullptr;
    gtk_widget_destroy(popup);
    g_object_unref(popup);
    // GTK gives up when it cannot grab the pointer and keyboard.
    log::warn(kTarget, "The pop-up menu over the window {} could not be shown", state_->label());
    return std::unexpected(ShellError::backend("the menu could not be shown"));
  }
  return {};
}

void refresh_app_menu(BackendCore& core) {
  for (const auto& [label, widget] : core.windows) {
    auto* held = static_cast<std::shared_ptr<State>*>(
        g_object_get_data(G_OBJECT(widget), "murmurscope-window"));
    if (held != nullptr) show_menu_bar(**held);
  }
}

}  // namespace murmurscope::shell::gtk
