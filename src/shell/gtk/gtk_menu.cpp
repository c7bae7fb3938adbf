/*
 * Turns a description of menu items into GTK widgets and reports a chosen item by its token. One
 * routine fills any menu shell and calls itself for submenus. Shortcuts are translated to GDK's
 * key values, then bound through an accelerator group or, without one, only shown beside the text.
 * Widgets that report carry their token and a share of the callback, so the description may go
 * once the menu is filled. For popups, a button press can be made up to serve as the trigger.
 */
#include "shell/gtk/gtk_menu.h"

#include <memory>
#include <string_view>

#include "base/whole_number.h"

namespace murmurscope::shell::gtk {
namespace {

// Belongs to one signal connection, which deletes it through delete_choice. The callback is shared
// by the items of one menu level; each submenu level makes its own copy.
struct Choice {
  std::uint64_t token;
  std::shared_ptr<MenuActivation> on_activate;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  // gtk_menu_item_activate() would report a disabled item too.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  auto* choice = static_cast<Choice*>(data);
  // Calling an empty std::function would throw, so a menu without a callback ignores the choice.
  if (*choice->on_activate) (*choice->on_activate)(choice->token);
}

void delete_choice(gpointer data, GClosure* /*closure*/) { delete static_cast<Choice*>(data); }

// Names must match exactly, case included. 0 means unknown, which to_gdk_accelerator turns into no
// accelerator.
guint named_key(std::string_view key) {
  struct Name {
    std::string_view name;
    guint key;
  };
  static constexpr Name kNames[] = {
      {"Enter", GDK_KEY_Return},   {"Escape", GDK_KEY_Escape},       {"Tab", GDK_KEY_Tab},
      {"Space", GDK_KEY_space},    {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},  {"Home", GDK_KEY_Home},           {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up}, {"PageDown", GDK_KEY_Page_Down},  {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},      {"Left", GDK_KEY_Left},           {"Right", GDK_KEY_Right},
  };
  for (const auto& name : kNames) {
    if (name.name == key) return name.key;
  }
  return 0;
}

void add_accelerator(GtkWidget* item, const Accelerator& accelerator, GtkAccelGroup* group) {
  // A key that cannot be translated costs the item its shortcut, not its place in the menu.
  auto gdk = to_gdk_accelerator(accelerator);
  if (!gdk) return;
  if (group != nullptr) {
    gtk_widget_add_accelerator(item, "activate", group, gdk->key, gdk->modifiers,
                               GTK_ACCEL_VISIBLE);
  } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
             label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
    // Without a group the shortcut is only drawn: pressing the keys does not activate the item
    // through GTK.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), gdk->key, gdk->modifiers);
  }
}

}  // namespace

std::optional<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator) {
  const std::string& key = accelerator.key;
  guint value = 0;
  if (key.size() == 1) {
    char c = key[0];
    // GDK has different key values for "s" and "S". The lower-case one is used and Shift is left
    // to the modifiers: "S" with ctrl and shift becomes the value of "s" with GDK_CONTROL_MASK and
    // GDK_SHIFT_MASK.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only printable ASCII is translated; for any other single byte the value stays 0 and the
    // result is empty.
    if (c >= 0x20 && c < 0x7f) value = gdk_unicode_to_keyval(static_cast<guint32>(c));
  } else if (key.size() >= 2 && key[0] == 'F' &&
             key.find_first_not_of("0123456789", 1) == std::string::npos) {
    // "F5" gives GDK_KEY_F1 + 4. "F0", "F25" and digits that do not parse give nothing. A lone "F"
    // has one character, so the branch above took it as a letter.
    int number = base::parse_whole_number<int>(std::string_view(key).substr(1)).value_or(0);
    if (number >= 1 && number <= 24) value = GDK_KEY_F1 + static_cast<guint>(number - 1);
  } else {
    value = named_key(key);
  }
  if (value == 0) return std::nullopt;
  int modifiers = 0;
  if (accelerator.ctrl) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  return GdkAccelerator{value, static_cast<GdkModifierType>(modifiers)};
}

// Used when the item brings no text of its own. The underscore marks the mnemonic letter, here as
// in the items' own texts, where a literal underscore has to be doubled.
const char* predefined_text(PredefinedMenuItem item) {
  switch (item) {
    case PredefinedMenuItem::kSeparator:
      return "";
    case PredefinedMenuItem::kUndo:
      return "_Undo";
    case PredefinedMenuItem::kRedo:
      return "_Redo";
    case PredefinedMenuItem::kCut:
      return "Cu_t";
    case PredefinedMenuItem::kCopy:
      return "_Copy";
    case PredefinedMenuItem::kPaste:
      return "_Paste";
    case PredefinedMenuItem::kSelectAll:
      return "Select _All";
    case PredefinedMenuItem::kMinimize:
      return "Mi_nimize";
    case PredefinedMenuItem::kMaximize:
      return "Ma_ximize";
    case PredefinedMenuItem::kFullscreen:
      return "_Fullscreen";
    case PredefinedMenuItem::kCloseWindow:
      return "_Close Window";
    case PredefinedMenuItem::kQuit:
      return "_Quit";
    case PredefinedMenuItem::kAbout:
      return "_About";
  }
  return "";
}

void fill_gtk_menu(GtkMenuShell* shell, const std::vector<NativeMenuItem>& items,
                   const MenuActivation& on_activate, GtkAccelGroup* accelerators) {
  // The handlers run long after this call, so they share a copy instead of the caller's reference.
  auto shared = std::make_shared<MenuActivation>(on_activate);
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    bool reports = true;
    switch (item.kind) {
      case NativeMenuItem::Kind::kPredefined:
        if (item.predefined == PredefinedMenuItem::kSeparator) {
          widget = gtk_separator_menu_item_new();
          reports = false;
        } else {
          widget = gtk_menu_item_new_with_mnemonic(
              item.text.empty() ? predefined_text(item.predefined) : item.text.c_str());
        }
        break;
      case NativeMenuItem::Kind::kCheck:
        widget = gtk_check_menu_item_new_with_mnemonic(item.text.c_str());
        // Must come before the handler is connected below: a change of state emits "activate", and
        // building a checked item would be reported as a choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case NativeMenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_mnemonic(item.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        fill_gtk_menu(GTK_MENU_SHELL(submenu), item.items, on_activate, accelerators);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        // GTK may activate an item just to open its submenu, which is no choice of the user's.
        reports = false;
        break;
      }
      case NativeMenuItem::Kind::kItem:
        widget = gtk_menu_item_new_with_mnemonic(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty()) gtk_widget_set_name(widget, item.id.c_str());
    if (reports) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                            new Choice{item.token, shared}, &delete_choice, GConnectFlags(0));
      if (item.accelerator) add_accelerator(widget, *item.accelerator, accelerators);
    }
    gtk_menu_shell_append(shell, widget);
    gtk_widget_show(widget);
  }
}

GtkWidget* build_gtk_menu(const std::vector<NativeMenuItem>& items,
                          const MenuActivation& on_activate) {
  GtkWidget* menu = gtk_menu_new();
  // Gives the caller a reference of its own, to be released with g_object_unref.
  g_object_ref_sink(menu);
  fill_gtk_menu(GTK_MENU_SHELL(menu), items, on_activate, nullptr);
  return menu;
}

// The caller owns the event and frees it with gdk_event_free, which also drops the reference to
// the window taken here. The position is relative to `surface`.
GdkEvent* new_popup_trigger(GdkWindow* surface, int x, int y) {
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(surface));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = x;
  trigger->button.y = y;
  // A made-up event has no device until one is set, and GTK takes the device for a popup's grab
  // from the trigger.
  gdk_event_set_device(
      trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface))));
  return trigger;
}

}  // namespace murmurscope::shell::gtk
