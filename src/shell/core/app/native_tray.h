// A tray icon as a backend shows it, and the events it reports. Every NativeTray member runs on
// the main thread.
#pragma once

#include <optional>
#include <string>

#include "shell/core/app/geometry.h"
#include "shell/core/app/image.h"
#include "shell/core/app/native_menu.h"
#include "shell/core/app/shell_error.h"

namespace murmurscope::shell {

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  std::string id;
  MouseButton button = MouseButton::kLeft;         // click kinds only
  MouseButtonState state = MouseButtonState::kUp;  // kClick only
  PhysicalPosition position;
  std::optional<Rect> rect;
};

struct NativeTrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  // The icon's place on screen; nothing when the platform does not tell.
  virtual ShellResult<std::optional<Rect>> rect() = 0;
  virtual ShellResult<> set_icon(std::optional<Image> icon) = 0;
  virtual ShellResult<> set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual ShellResult<> set_visible(bool visible) = 0;
  // Removes the icon; the object is not used afterwards.
  virtual void remove() = 0;
  // The menu that the icon opens (nothing: none). Replaces the one before.
  virtual ShellResult<> set_menu(std::optional<NativeMenu> /*menu*/,
                                 MenuActivation /*on_activate*/) {
    return not_supported("tray menus");
  }
};

}  // namespace murmurscope::shell
