// A small menu description that the tray icon shows: items with an id and a text, check items,
// separators and submenus. Plain data; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murmurscope::shell::gtk {

struct MenuItem {
  std::string id;    // reported when the item is chosen
  std::string text;  // a "_" before a letter makes it the mnemonic
  bool enabled = true;
  std::optional<bool> checked;  // a check item when set
  bool separator = false;
  std::vector<MenuItem> submenu;

  static MenuItem item(std::string id, std::string text) {
    MenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    return item;
  }
  static MenuItem line() {
    MenuItem item;
    item.separator = true;
    return item;
  }
  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;
  bool operator==(const Menu&) const = default;
};

}  // namespace murmurscope::shell::gtk
