// The shell's menu model: menus, submenus, items, check items, icon items and predefined items
// (separator, the edit items, window items, quit, about, and the macOS-only items, which are
// kept but never shown). Entries live in the resource table under numeric ids; one entry may
// sit in several menus. Main thread only, like the page commands that change it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/native_menu.h"
#include "shell/core/builtin/resource_table.h"

namespace murmurscope::shell::builtin {

// The kinds as pages name them: "Menu", "MenuItem", "Check", "Submenu", "Predefined", "Icon".
enum class MenuKind { kMenu, kMenuItem, kCheck, kSubmenu, kPredefined, kIcon };
std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

// Pages name them "Separator", "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll", "Minimize",
// "Maximize", "Fullscreen", "CloseWindow", "Quit", "About", and the macOS-only "Hide",
// "HideOthers", "ShowAll", "Services", "BringAllToFront".
enum class PredefinedKind {
  kSeparator,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kMinimize,
  kMaximize,
  kFullscreen,
  kCloseWindow,
  kQuit,
  kAbout,
  kHide,
  kHideOthers,
  kShowAll,
  kServices,
  kBringAllToFront,
};
std::optional<PredefinedKind> predefined_from_name(std::string_view name);
bool is_mac_only(PredefinedKind kind);
// The text an item shows when the page gives none ("Select All"); About takes the name.
std::string predefined_default_text(PredefinedKind kind, std::string_view about_name);

struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> copyright;
  std::optional<std::string> comments;
  std::optional<std::string> website;
};

// "CmdOrCtrl+Shift+N", "Alt+F4", "Ctrl+,": modifiers (Ctrl/Control, CmdOrCtrl/CommandOrControl,
// Cmd/Command/Super/Meta, Alt/Option, Shift; any case) joined by "+" before one key. The error
// text is "invalid accelerator `{text}`: {why}".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Page texts mark a mnemonic with "&" ("&File", "&&" for a plain "&"); the native form uses
// "_" and doubles a literal "_".
std::string native_menu_text(std::string_view text);

class MenuEntry : public Resource {
 public:
  MenuEntry(MenuKind entry_kind, std::uint64_t entry_token)
      : kind(entry_kind), token(entry_token) {}

  const MenuKind kind;
  const std::uint64_t token;  // what backends report when the entry is chosen
  std::string id;
  std::string owner_webview;  // the webview that made it; it receives the entry's choices
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool checked = false;                                    // kCheck
  std::optional<Image> icon;                               // kIcon
  PredefinedKind predefined = PredefinedKind::kSeparator;  // kPredefined
  AboutMetadata about;                                     // kPredefined kAbout
  std::vector<std::shared_ptr<MenuEntry>> items;           // kMenu, kSubmenu

  bool holds_items() const { return kind == MenuKind::kMenu || kind == MenuKind::kSubmenu; }
  bool has_text() const { return kind != MenuKind::kMenu; }
  bool has_enabled() const { return kind != MenuKind::kMenu && kind != MenuKind::kPredefined; }
  bool has_accelerator() const {
    return kind == MenuKind::kMenuItem || kind == MenuKind::kCheck || kind == MenuKind::kIcon;
  }
  // Whether `entry` is this entry or somewhere below it.
  bool reaches(const MenuEntry& entry) const;
  // The first entry with `id` below this one (depth-first), or null.
  std::shared_ptr<MenuEntry> find(std::string_view id) const;
};

// The menu as backends get it; macOS-only items are left out.
NativeMenu snapshot(const MenuEntry& menu);

}  // namespace murmurscope::shell::builtin
