/*
 * Holds the rules of the menu tree: names of kinds, keyboard shortcuts, label text, searching, and
 * the copy handed to the native side. Pages send names and text, which the lookup functions and
 * parse_accelerator turn into typed values. Once entries form a tree, snapshot walks it through
 * collect and produces NativeMenu items with converted labels, leaving out what exists only on
 * macOS. The walks here are recursive and follow items without a null or loop check, so the tree
 * must have neither.
 */
#include "shell/core/builtin/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/whole_number.h"

namespace murmurscope::shell::builtin {
namespace {

// Read in both directions, by menu_kind_name and menu_kind_from_name, so names and kinds must each
// stay unique.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames = {{
    {MenuKind::kMenu, "Menu"},
    {MenuKind::kMenuItem, "MenuItem"},
    {MenuKind::kCheck, "Check"},
    {MenuKind::kSubmenu, "Submenu"},
    {MenuKind::kPredefined, "Predefined"},
    {MenuKind::kIcon, "Icon"},
}};

// The name is what a page sends and must match exactly; the text is the default label a user sees,
// as in "SelectAll" and "Select All".
struct PredefinedName {
  PredefinedKind kind;
  std::string_view name;
  std::string_view text;
};
constexpr std::array<PredefinedName, 18> kPredefinedNames = {{
    {PredefinedKind::kSeparator, "Separator", ""},
    {PredefinedKind::kUndo, "Undo", "Undo"},
    {PredefinedKind::kRedo, "Redo", "Redo"},
    {PredefinedKind::kCut, "Cut", "Cut"},
    {PredefinedKind::kCopy, "Copy", "Copy"},
    {PredefinedKind::kPaste, "Paste", "Paste"},
    {PredefinedKind::kSelectAll, "SelectAll", "Select All"},
    {PredefinedKind::kMinimize, "Minimize", "Minimize"},
    {PredefinedKind::kMaximize, "Maximize", "Maximize"},
    {PredefinedKind::kFullscreen, "Fullscreen", "Toggle Full Screen"},
    {PredefinedKind::kCloseWindow, "CloseWindow", "Close Window"},
    {PredefinedKind::kQuit, "Quit", "Quit"},
    {PredefinedKind::kAbout, "About", "About"},
    {PredefinedKind::kHide, "Hide", "Hide"},
    {PredefinedKind::kHideOthers, "HideOthers", "Hide Others"},
    {PredefinedKind::kShowAll, "ShowAll", "Show All"},
    {PredefinedKind::kServices, "Services", "Services"},
    {PredefinedKind::kBringAllToFront, "BringAllToFront", "Bring All to Front"},
}};

// These spellings are the canonical ones: input matches them in any letter case and comes out as
// written here.
constexpr std::array<std::string_view, 15> kNamedKeys = {
    "Enter", "Escape", "Tab",      "Space", "Backspace", "Delete", "Insert", "Home",
    "End",   "PageUp", "PageDown", "Up",    "Down",      "Left",   "Right"};

// The canonical key name, or nothing for a key we do not know.
std::optional<std::string> canonical_key(std::string_view key) {
  // A single character must be printable ASCII other than the space, which has to be written
  // "Space". Letters become upper case, so "a" and "A" give the same key.
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return std::string(1, static_cast<char>(std::toupper(c)));
  }
  // A lone "F" was already taken as a letter above. Here "f12" becomes "F12", while "F0" and "F25"
  // are digits after an F but outside 1 to 24 and are refused. Reading key[0] needs a key that is
  // not empty, which parse_accelerator ensures.
  if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3 &&
      std::all_of(key.begin() + 1, key.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int number = base::parse_whole_number<int>(key.substr(1)).value_or(0);
    if (number >= 1 && number <= 24) return fmt::format("F{}", number);
    return std::nullopt;
  }
  // Other spellings of known keys. "Plus" gives a way to write that key without doubling the
  // separator: "Ctrl+Plus" and "Ctrl++" parse alike.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAliases = {{
      {"Return", "Enter"},
      {"Esc", "Escape"},
      {"Del", "Delete"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Plus", "+"},
      {"Minus", "-"},
      {"Comma", ","},
  }};
  for (auto [alias, name] : kAliases) {
    if (base::equals_ignoring_ascii_case(key, alias)) return std::string(name);
  }
  for (auto name : kNamedKeys) {
    if (base::equals_ignoring_ascii_case(key, name)) return std::string(name);
  }
  return std::nullopt;
}

// Appends a native copy of the menu's children to the list, in order. The common fields are filled
// first and the switch adds what the kind needs; the token goes along so that the native item can
// be matched to its entry.
void collect(const MenuEntry& menu, std::vector<NativeMenuItem>& out) {
  for (const auto& entry : menu.items) {
    // Dropping these before an item is built is what lets the inner switch below leave them to its
    // default case.
    if (entry->kind == MenuKind::kPredefined && is_mac_only(entry->predefined)) continue;
    NativeMenuItem item;
    item.token = entry->token;
    item.id = entry->id;
    item.text = native_menu_text(entry->text);
    item.enabled = entry->enabled;
    item.accelerator = entry->accelerator;
    switch (entry->kind) {
      case MenuKind::kMenu:  // never inside a menu; kept out by the commands
      case MenuKind::kMenuItem:
        item.kind = NativeMenuItem::Kind::kItem;
        break;
      case MenuKind::kIcon:
        item.kind = NativeMenuItem::Kind::kItem;
        item.icon = entry->icon;
        break;
      case MenuKind::kCheck:
        item.kind = NativeMenuItem::Kind::kCheck;
        item.checked = entry->checked;
        break;
      case MenuKind::kSubmenu:
        item.kind = NativeMenuItem::Kind::kSubmenu;
        // Children of a submenu go into the item's own list, so nesting is kept. A submenu that
        // contained itself would make this recurse without end.
        collect(*entry, item.items);
        break;
      case MenuKind::kPredefined:
        item.kind = NativeMenuItem::Kind::kPredefined;
        switch (entry->predefined) {
          case PredefinedKind::kSeparator:
            item.predefined = PredefinedMenuItem::kSeparator;
            break;
          case PredefinedKind::kUndo:
            item.predefined = PredefinedMenuItem::kUndo;
            break;
          case PredefinedKind::kRedo:
            item.predefined = PredefinedMenuItem::kRedo;
            break;
          case PredefinedKind::kCut:
            item.predefined = PredefinedMenuItem::kCut;
            break;
          case PredefinedKind::kCopy:
            item.predefined = PredefinedMenuItem::kCopy;
            break;
          case PredefinedKind::kPaste:
            item.predefined = PredefinedMenuItem::kPaste;
            break;
          case PredefinedKind::kSelectAll:
            item.predefined = PredefinedMenuItem::kSelectAll;
            break;
          case PredefinedKind::kMinimize:
            item.predefined = PredefinedMenuItem::kMinimize;
            break;
          case PredefinedKind::kMaximize:
            item.predefined = PredefinedMenuItem::kMaximize;
            break;
          case PredefinedKind::kFullscreen:
            item.predefined = PredefinedMenuItem::kFullscreen;
            break;
          case PredefinedKind::kCloseWindow:
            item.predefined = PredefinedMenuItem::kCloseWindow;
            break;
          case PredefinedKind::kQuit:
            item.predefined = PredefinedMenuItem::kQuit;
            break;
          case PredefinedKind::kAbout:
            item.predefined = PredefinedMenuItem::kAbout;
            break;
          default:
            break;  // macOS-only, skipped above
        }
        break;
    }
    out.push_back(std::move(item));
  }
}

}  // namespace

std::string_view menu_kind_name(MenuKind kind) {
  for (auto [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "Menu";
}

// Matches the exact spelling, letter case included: "Submenu" is found and "submenu" is not.
std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (auto [kind, known] : kKindNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

std::optional<PredefinedKind> predefined_from_name(std::string_view name) {
  for (const auto& entry : kPredefinedNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

// The single list of kinds that collect leaves out of a native menu; a kind added here disappears
// from it without an error.
bool is_mac_only(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::kHide:
    case PredefinedKind::kHideOthers:
    case PredefinedKind::kShowAll:
    case PredefinedKind::kServices:
    case PredefinedKind::kBringAllToFront:
      return true;
    default:
      return false;
  }
}

// Only the About item depends on the application: with the name "Notes" it reads "About Notes",
// and with an empty name just "About". The other labels come from the table, where a separator has
// none.
std::string predefined_default_text(PredefinedKind kind, std::string_view about_name) {
  if (kind == PredefinedKind::kAbout) {
    return about_name.empty() ? std::string("About") : fmt::format("About {}", about_name);
  }
  for (const auto& entry : kPredefinedNames) {
    if (entry.kind == kind) return std::string(entry.text);
  }
  return {};
}

// Splits the text into modifiers and one final key, matches them without regard to letter case,
// and rebuilds the text in a fixed form. For example "shift+ctrl+a" sets shift and ctrl, takes "A"
// as the key and gives "Ctrl+Shift+A". The first part that is not understood ends the parse with
// an error quoting the full input.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid accelerator `{}`: {}", text, why));
  };
  if (text.empty()) return fail("it is empty");
  // The key comes after the last "+", unless the key is "+" itself ("Ctrl++").
  std::string_view modifiers;
  std::string_view key_name;
  // The plus is the key when it stands alone or follows another plus. For "Ctrl++" the key is the
  // last character, "Ctrl+" remains, and removing the separator leaves "Ctrl". "Ctrl+" does not
  // match, since a letter precedes its plus, and fails below for having no key.
  if (text.back() == '+' && (text.size() == 1 || text[text.size() - 2] == '+')) {
    key_name = text.substr(text.size() - 1);
    modifiers = text.substr(0, text.size() - 1);
    if (!modifiers.empty()) modifiers.remove_suffix(1);
  } else {
    auto last = text.rfind('+');
    key_name = last == std::string_view::npos ? text : text.substr(last + 1);
    modifiers = last == std::string_view::npos ? std::string_view() : text.substr(0, last);
    if (key_name.empty()) return fail("it has no key after the last \"+\"");
  }
  std::vector<std::string_view> parts;
  while (!modifiers.empty()) {
    auto plus = modifiers.find('+');
    parts.push_back(modifiers.substr(0, plus));
    // Without this exit the next line would add 1 to npos, which wraps to 0, so nothing would be
    // removed and the loop would not end.
    if (plus == std::string_view::npos) break;
    modifiers.remove_prefix(plus + 1);
    // Keeps the empty part after a trailing separator. In "Ctrl++A" the modifiers are "Ctrl+",
    // which give "Ctrl" and an empty part, and the empty one is then refused as not a modifier.
    if (modifiers.empty()) parts.push_back({});
  }
  // The key goes last, so the loop below stops one short of the end and parts.back() is the key.
  parts.push_back(key_name);
  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view part = parts[i];
    // The combined names such as "CmdOrCtrl" mean Ctrl here, while a plain "Cmd" sets the super
    // flag further down.
    if (base::equals_ignoring_ascii_case(part, "Ctrl") ||
        base::equals_ignoring_ascii_case(part, "Control") ||
        base::equals_ignoring_ascii_case(part, "CmdOrCtrl") ||
        base::equals_ignoring_ascii_case(part, "CommandOrControl") ||
        base::equals_ignoring_ascii_case(part, "CmdOrControl") ||
        base::equals_ignoring_ascii_case(part, "CommandOrCtrl")) {
      accelerator.ctrl = true;
    } else if (base::equals_ignoring_ascii_case(part, "Alt") ||
               base::equals_ignoring_ascii_case(part, "Option")) {
      accelerator.alt = true;
    } else if (base::equals_ignoring_ascii_case(part, "Shift")) {
      accelerator.shift = true;
    } else if (base::equals_ignoring_ascii_case(part, "Super") ||
               base::equals_ignoring_ascii_case(part, "Cmd") ||
               base::equals_ignoring_ascii_case(part, "Command") ||
               base::equals_ignoring_ascii_case(part, "Meta")) {
      accelerator.super = true;
    } else {
      return fail(fmt::format("`{}` is not a modifier", part));
    }
  }
  auto key = canonical_key(parts.back());
  if (!key) return fail(fmt::format("`{}` is not a key", parts.back()));
  accelerator.key = *key;
  // The order is fixed and a repeated modifier only sets its flag again, so "Control+Ctrl+A" also
  // comes out as "Ctrl+A". Equal shortcuts therefore have equal text.
  std::string canonical;
  if (accelerator.ctrl) canonical += "Ctrl+";
  if (accelerator.alt) canonical += "Alt+";
  if (accelerator.shift) canonical += "Shift+";
  if (accelerator.super) canonical += "Super+";
  accelerator.text = canonical + accelerator.key;
  return accelerator;
}

// Changes the mnemonic mark from "&" to "_" and doubles a literal underscore so that it is not
// taken for one. "Save &As" becomes "Save _As", and "my_file" becomes "my__file".
std::string native_menu_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&') {
      // A doubled mark stands for one literal "&", and skipping the second keeps it from being
      // read as a mnemonic. A single "&" at the very end has no letter to mark and is dropped.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < text.size()) {
        out += '_';
      }
    } else {
      out += c;
    }
  }
  return out;
}

// An entry reaches itself and whatever lies below it at any depth. Putting an entry x under this
// one would close a loop exactly when x.reaches(*this) holds.
bool MenuEntry::reaches(const MenuEntry& entry) const {
  if (this == &entry) return true;
  return std::any_of(items.begin(), items.end(),
                     [&](const auto& item) { return item->reaches(entry); });
}

// Searches depth first and does not test the entry it is called on. Where ids repeat, the first in
// menu order wins, and a submenu is tested before its contents.
std::shared_ptr<MenuEntry> MenuEntry::find(std::string_view wanted) const {
  for (const auto& item : items) {
    if (item->id == wanted) return item;
    if (auto found = item->find(wanted)) return found;
  }
  return nullptr;
}

// Copies the children only; the menu's own id and text are not part of the result. Later changes
// to an entry's text or flags need a new snapshot to show.
NativeMenu snapshot(const MenuEntry& menu) {
  NativeMenu native;
  collect(menu, native.items);
  return native;
}

}  // namespace murmurscope::shell::builtin
