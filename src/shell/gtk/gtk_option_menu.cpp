#include "shell/gtk/gtk_option_menu.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "log_pipeline/log.h"
#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {
namespace {

// How long the page has to tell its colour scheme before the list opens in the theme's look.
constexpr guint kSchemeAnswerMs = 500;
// Our own script world: the page's scripts cannot stand in for what it reads.
constexpr const char* kWorld = "murmurscope-option-menu";
constexpr const char* kDarkClass = "murmurscope-dark-options";
constexpr const char* kGroupClass = "murmurscope-option-group";
constexpr int kGroupChildIndentPx = 12;
// Letters typed further apart than this start a new search.
constexpr gint64 kTypeAheadPauseUs = G_USEC_PER_SEC;

// "dark" or "light": the scheme the select is drawn in (the focused select, else what lies under
// the list's anchor). A page that allows both follows the system's preference, as its own
// colours do.
constexpr std::string_view kSchemeScript = R"js(
  let e = document.activeElement;
  if (!(e instanceof HTMLSelectElement)) e = document.elementFromPoint(x, y) || document.documentElement;
  const words = getComputedStyle(e).colorScheme.split(/\s+/);
  const dark = words.includes("dark");
  if (dark && words.includes("light"))
    return matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  return dark ? "dark" : "light";
)js";

// The page's dark palette (the popover, its text, the highlighted and disabled items, the border).
constexpr std::string_view kDarkStyle = R"css(
window.murmurscope-dark-options, menu.murmurscope-dark-options {
  background-color: #1f232b;
  color: #e5e7eb;
}
menu.murmurscope-dark-options {
  border: 1px solid #2d313b;
  padding: 4px;
}
menu.murmurscope-dark-options menuitem {
  color: #e5e7eb;
  background-color: transparent;
  border-radius: 5px;
}
menu.murmurscope-dark-options menuitem:hover {
  background-color: #23263a;
  color: #e0e7ff;
}
menu.murmurscope-dark-options menuitem:disabled,
menu.murmurscope-dark-options menuitem:disabled label {
  color: rgba(229, 231, 235, 0.5);
}
menu.murmurscope-dark-options menuitem.murmurscope-option-group:disabled label {
  color: #9ca3af;
}
menu.murmurscope-dark-options menuitem check {
  background: none;
  border: none;
  box-shadow: none;
  -gtk-icon-shadow: none;
  color: inherit;
}
menu.murmurscope-dark-options arrow {
  background-color: #1f232b;
  color: #e5e7eb;
  border-color: #2d313b;
}
menuitem.murmurscope-option-group label {
  font-weight: bold;
}
)css";

void use_dark_style(GdkScreen* screen) {
  // Scoped by our own class, so one provider for the screen changes nothing else's look.
  static GdkScreen* styled = nullptr;
  if (styled == screen) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, kDarkStyle.data(),
                                       static_cast<gssize>(kDarkStyle.size()), &error)) {
    log::warn(kTarget, "The dark style of option lists does not load: {}", error->message);
    g_error_free(error);
  } else {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    styled = screen;
  }
  g_object_unref(provider);
}

// One shown (or about to be shown) list. Every callback holds a reference; the last one gone
// frees what it keeps.
struct OptionList {
  WebKitWebView* view = nullptr;        // weak: cleared when the view goes
  WebKitOptionMenu* options = nullptr;  // ours
  GdkEvent* trigger = nullptr;          // a copy of the engine's, if it gave one
  GdkRectangle rect{};                  // the select, in the view's coordinates
  GCancellable* asking = nullptr;       // ours
  guint answer_timer = 0;
  gulong close_handler = 0;
  gulong view_gone_handler = 0;
  GtkWidget* menu = nullptr;  // ours
  bool decided = false;       // the look is chosen (answer or timeout)
  bool closed = false;        // the engine was told, or told us
  std::string typed;          // the letters typed into the open list, casefolded
  gint64 typed_at_us = 0;     // monotonic

  ~OptionList() {
    if (view != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (trigger != nullptr) gdk_event_free(trigger);
    if (asking != nullptr) g_object_unref(asking);
    if (options != nullptr) g_object_unref(options);
  }
};
using Held = std::shared_ptr<OptionList>;

Held* hold(const Held& list) { return new Held(list); }
void delete_held(gpointer data) { delete static_cast<Held*>(data); }
void delete_held_closure(gpointer data, GClosure* /*closure*/) { delete_held(data); }

// The end of a list, whichever way it came: the engine told (unless it told us), our menu gone.
void finish(const Held& list) {
  if (list->answer_timer != 0) {
    g_source_remove(list->answer_timer);
    list->answer_timer = 0;
  }
  if (list->asking != nullptr) g_cancellable_cancel(list->asking);
  if (!list->closed) {
    list->closed = true;
    webkit_option_menu_close(list->options);
  }
  if (list->close_handler != 0) {
    g_signal_handler_disconnect(list->options, list->close_handler);
    list->close_handler = 0;
  }
  if (list->view_gone_handler != 0 && list->view != nullptr) {
    g_signal_handler_disconnect(list->view, list->view_gone_handler);
    list->view_gone_handler = 0;
  }
  // The engine's list must not outlive its view: the last reference goes with the list's end.
  if (list->options != nullptr) {
    g_object_unref(list->options);
    list->options = nullptr;
  }
  if (list->menu != nullptr) {
    GtkWidget* menu = list->menu;
    list->menu = nullptr;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

void on_view_gone(GtkWidget* /*view*/, gpointer data) {
  Held list = *static_cast<Held*>(data);  // the handler's own goes in `finish`
  finish(list);
}

// The engine closes the list itself when its select goes (a page that changed meanwhile).
void on_options_close(WebKitOptionMenu* /*options*/, gpointer data) {
  Held list = *static_cast<Held*>(data);
  if (list->closed) return;
  list->closed = true;
  finish(list);
}

struct Choice {
  Held list;
  guint index = 0;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  const auto& choice = *static_cast<Choice*>(data);
  if (!choice.list->closed && choice.list->options != nullptr)
    webkit_option_menu_activate_item(choice.list->options, choice.index);
}

void delete_choice(gpointer data, GClosure* /*closure*/) { delete static_cast<Choice*>(data); }

gboolean finish_later(gpointer data) {
  finish(*static_cast<Held*>(data));
  return G_SOURCE_REMOVE;
}

// GTK deactivates a menu before the chosen item's "activate" runs: the end comes after it, and
// before any input that follows (the engine ignores a key for a select whose list it thinks open).
void on_menu_deactivate(GtkMenuShell* /*shell*/, gpointer data) {
  g_idle_add_full(G_PRIORITY_HIGH, &finish_later, hold(*static_cast<Held*>(data)), &delete_held);
}

// The menu's items as the engine lists them: group labels cannot be chosen, their options are
// set in under them, disabled options stay disabled, and the select's option is checked.
GtkWidget* fill(GtkMenuShell* shell, const Held& list) {
  GtkWidget* selected = nullptr;
  const guint count = webkit_option_menu_get_n_items(list->options);
  for (guint index = 0; index < count; ++index) {
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(list->options, index);
    const char* text = webkit_option_menu_item_get_label(item);
    if (text == nullptr) text = "";
    const bool group_label = webkit_option_menu_item_is_group_label(item) != FALSE;
    GtkWidget* entry = nullptr;
    if (!group_label && webkit_option_menu_item_is_selected(item)) {
      entry = gtk_check_menu_item_new_with_label(text);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
      selected = entry;
    } else {
      entry = gtk_menu_item_new_with_label(text);
    }
    if (group_label) {
      gtk_style_context_add_class(gtk_widget_get_style_context(entry), kGroupClass);
      gtk_widget_set_sensitive(entry, FALSE);
    } else {
      if (webkit_option_menu_item_is_group_child(item)) {
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry)); label != nullptr)
          gtk_widget_set_margin_start(label, kGroupChildIndentPx);
      }
      gtk_widget_set_sensitive(entry, webkit_option_menu_item_is_enabled(item));
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate),
                            new Choice{list, index}, &delete_choice, GConnectFlags(0));
    }
    const char* tooltip = webkit_option_menu_item_get_tooltip(item);
    if (tooltip != nullptr && tooltip[0] != '\0') gtk_widget_set_tooltip_text(entry, tooltip);
    gtk_menu_shell_append(shell, entry);
    gtk_widget_show(entry);
  }
  return selected;
}

bool one_letter_again(const std::string& typed) {
  const char* second = g_utf8_next_char(typed.c_str());
  if (*second == '\0') return false;
  const std::string_view first(typed.c_str(), static_cast<std::size_t>(second - typed.c_str()));
  for (std::string_view rest = typed; !rest.empty(); rest.remove_prefix(first.size()))
    if (!rest.starts_with(first)) return false;
  return true;
}

// As a select's own list does: typed letters go to the first option that starts with them, and
// one letter typed again goes on to the next option with that letter.
gboolean on_menu_key(GtkWidget* menu, GdkEventKey* event, gpointer data) {
  auto& list = **static_cast<Held*>(data);
  if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
  const gunichar character = gdk_keyval_to_unicode(event->keyval);
  const gint64 now = g_get_monotonic_time();
  if (now - list.typed_at_us > kTypeAheadPauseUs) list.typed.clear();
  // Space chooses, as in any menu, unless it is part of what is being typed.
  if (character == 0 || !g_unichar_isprint(character) || (character == ' ' && list.typed.empty()))
    return FALSE;
  list.typed_at_us = now;
  char letter[8] = {};
  g_unichar_to_utf8(character, letter);
  gchar* folded = g_utf8_casefold(letter, -1);
  list.typed += folded;
  g_free(folded);
  const bool next_one = one_letter_again(list.typed);
  const std::string wanted =
      next_one
          ? list.typed.substr(0, static_cast<std::size_t>(g_utf8_next_char(list.typed.c_str()) -
                                                          list.typed.c_str()))
          : list.typed;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* current = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
  const guint count = g_list_length(items);
  guint start = 0;
  if (current != nullptr) {
    const gint at = g_list_index(items, current);
    // A longer word may still fit the option at hand; one letter again looks past it.
    if (at >= 0)
      start = static_cast<guint>(at) + (next_one || list.typed.size() == wanted.size() ? 1 : 0);
  }
  for (guint step = 0; step < count; ++step) {
    auto* entry = GTK_WIDGET(g_list_nth_data(items, (start + step) % count));
    if (!gtk_widget_is_sensitive(entry)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(entry));
    gchar* folded_label = g_utf8_casefold(label != nullptr ? label : "", -1);
    const bool fits = g_str_has_prefix(folded_label, wanted.c_str());
    g_free(folded_label);
    if (fits) {
      gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), entry);
      break;
    }
  }
  g_list_free(items);
  return TRUE;
}

void pop_up(const Held& list, bool dark) {
  if (list->closed) return;
  GtkWidget* view = list->view != nullptr ? GTK_WIDGET(list->view) : nullptr;
  GtkWidget* window = view != nullptr ? gtk_widget_get_toplevel(view) : nullptr;
  if (view == nullptr || !gtk_widget_get_mapped(view) || window == nullptr ||
      !GTK_IS_WINDOW(window)) {
    finish(list);
    return;
  }
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  list->menu = menu;
  GtkWidget* selected = fill(GTK_MENU_SHELL(menu), list);
  if (dark) {
    use_dark_style(gtk_widget_get_screen(window));
    gtk_style_context_add_class(gtk_widget_get_style_context(menu), kDarkClass);
    gtk_style_context_add_class(gtk_widget_get_style_context(gtk_widget_get_toplevel(menu)),
                                kDarkClass);
  }
  // Attached to the window: it stacks above it, and is one of its pop-ups to the test hook.
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  gtk_widget_set_size_request(menu, std::max(list->rect.width, 1), -1);
  g_signal_connect_data(menu, "key-press-event", G_CALLBACK(on_menu_key), hold(list),
                        &delete_held_closure, GConnectFlags(0));
  g_signal_connect_data(menu, "deactivate", G_CALLBACK(on_menu_deactivate), hold(list),
                        &delete_held_closure, GConnectFlags(0));
  GdkRectangle rect = list->rect;
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(view, &allocation);
    rect.x += allocation.x;
    rect.y += allocation.y;
  }
  GdkWindow* surface = gtk_widget_get_window(view);
  // The engine's event is the click (or key) that opened the select: GTK grabs with it, and a
  // quick release of that click leaves the list open.
  GdkEvent* trigger = list->trigger != nullptr ? gdk_event_copy(list->trigger)
                                               : new_popup_trigger(surface, rect.x, rect.y);
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &rect, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(menu)) {
    // GTK gives up when it cannot grab the pointer and keyboard.
    log::warn(kTarget, "The option list of a select could not be shown");
    finish(list);
    return;
  }
  if (selected != nullptr) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), selected);
}

void on_scheme(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  Held list = *held;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  std::string scheme;
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      scheme = text;
      g_free(text);
    }
    g_object_unref(value);
  } else {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled)
      log::debug(kTarget,
                 "The page's colour scheme is unknown ({}): the option list keeps the "
                 "theme's look",
                 error->message);
    g_error_free(error);
  }
  if (list->decided) return;
  list->decided = true;
  if (list->answer_timer != 0) {
    g_source_remove(list->answer_timer);
    list->answer_timer = 0;
  }
  pop_up(list, scheme == "dark");
}

gboolean on_no_answer(gpointer data) {
  Held list = *static_cast<Held*>(data);
  list->answer_timer = 0;
  if (list->decided) return G_SOURCE_REMOVE;
  list->decided = true;
  g_cancellable_cancel(list->asking);
  log::debug(kTarget,
             "The page did not tell its colour scheme within {} ms: the option list "
             "keeps the theme's look",
             kSchemeAnswerMs);
  pop_up(list, false);
  return G_SOURCE_REMOVE;
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event,
                             GdkRectangle* rectangle, gpointer /*data*/) {
  auto list = std::make_shared<OptionList>();
  list->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&list->view));
  list->options = WEBKIT_OPTION_MENU(g_object_ref(options));
  if (event != nullptr) list->trigger = gdk_event_copy(event);
  if (rectangle != nullptr) list->rect = *rectangle;
  list->asking = g_cancellable_new();
  list->close_handler = g_signal_connect_data(options, "close", G_CALLBACK(on_options_close),
                                              hold(list), &delete_held_closure, GConnectFlags(0));
  list->view_gone_handler =
      g_signal_connect_data(view, "destroy", G_CALLBACK(on_view_gone), hold(list),
                            &delete_held_closure, GConnectFlags(0));
  // The page's pixels are CSS pixels times the zoom.
  const double zoom = std::max(webkit_web_view_get_zoom_level(view), 0.01);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "x", "d", (list->rect.x + list->rect.width / 2.0) / zoom);
  g_variant_dict_insert(&arguments, "y", "d", (list->rect.y + list->rect.height / 2.0) / zoom);
  list->answer_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kSchemeAnswerMs, &on_no_answer,
                                          hold(list), &delete_held);
  webkit_web_view_call_async_javascript_function(
      view, kSchemeScript.data(), static_cast<gssize>(kSchemeScript.size()),
      g_variant_dict_end(&arguments), kWorld, nullptr, list->asking, &on_scheme, hold(list));
  return TRUE;
}

}  // namespace

void show_option_menus_in_page_colours(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace murmurscope::shell::gtk
