#include "shell/gtk/gtk_menu.h"

#include <memory>

namespace murmurscope::shell::gtk {
namespace {

struct ItemChoice {
  std::string id;
  std::shared_ptr<MenuChoice> on_choose;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* choice = static_cast<ItemChoice*>(data);
  if (*choice->on_choose) (*choice->on_choose)(choice->id);
}

void delete_choice(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemChoice*>(data); }

void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items, const std::shared_ptr<MenuChoice>& on_choose) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.checked) {
      widget = gtk_check_menu_item_new_with_mnemonic(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
    } else {
      widget = gtk_menu_item_new_with_mnemonic(item.text.c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.separator && !item.submenu.empty()) {
      GtkWidget* submenu = gtk_menu_new();
      fill(GTK_MENU_SHELL(submenu), item.submenu, on_choose);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    } else if (!item.separator) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemChoice{item.id, on_choose},
                            &delete_choice, GConnectFlags{});
    }
    gtk_widget_set_name(widget, item.id.c_str());
    gtk_menu_shell_append(shell, widget);
    gtk_widget_show(widget);
  }
}

}  // namespace

GtkWidget* build_gtk_menu(const Menu& menu, MenuChoice on_choose) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  fill(GTK_MENU_SHELL(widget), menu.items, std::make_shared<MenuChoice>(std::move(on_choose)));
  return widget;
}

}  // namespace murmurscope::shell::gtk
