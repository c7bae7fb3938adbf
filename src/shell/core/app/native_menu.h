// A menu as a backend shows it: a snapshot of the shell's menu model, rebuilt and handed over
// again whenever the model changes. Choosing an item reports its `token` through the
// MenuActivation given with the snapshot; the shell decides what the choice does (predefined
// items included), so a backend performs no action of its own. Plain data; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app/image.h"

namespace murmurscope::shell {

// A key combination as the menu shows and binds it ("CmdOrCtrl" already mapped to Ctrl).
struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // "A"…"Z", "0"…"9", "F1"…"F24", a named key ("Enter", "Escape", "Tab", "Space", "Backspace",
  // "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right") or
  // one printable ASCII character ("+", ",", "/").
  std::string key;
  std::string text;  // canonical form, "Ctrl+Shift+N"
  bool operator==(const Accelerator&) const = default;
};

enum class PredefinedMenuItem {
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
};

struct NativeMenuItem {
  enum class Kind { kItem, kCheck, kSubmenu, kPredefined };
  Kind kind = Kind::kItem;
  std::uint64_t token = 0;  // what activation reports; unique within the application's run
  std::string id;           // the item's id in the model (for logs and tests)
  std::string text;         // a "_" before a letter makes it the mnemonic; "__" is a "_"
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool checked = false;       // kCheck
  std::optional<Image> icon;  // shown beside the text where the toolkit can
  PredefinedMenuItem predefined = PredefinedMenuItem::kSeparator;  // kPredefined
  std::vector<NativeMenuItem> items;                               // kSubmenu
  bool operator==(const NativeMenuItem&) const = default;
};

struct NativeMenu {
  std::vector<NativeMenuItem> items;
  bool operator==(const NativeMenu&) const = default;
};

// Called on the main thread with the token of the chosen item. A check item's checked state is
// the shell's to flip: the backend reports the click and shows what the next snapshot says.
using MenuActivation = std::function<void(std::uint64_t token)>;

}  // namespace murmurscope::shell
