// A window with its webview as a backend shows it. Every NativeWindow member runs on the main
// thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/core/app/geometry.h"
#include "shell/core/app/native_menu.h"
#include "shell/core/app/page_message.h"
#include "shell/core/app/shell_error.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::shell {

// Window states that are switched on and off. kMaximized and kMinimized set the state (maximize
// or restore, minimize or restore); kIgnoreCursorEvents lets pointer events pass through the
// window; kContentProtected keeps the window out of screen captures where the platform can.
enum class WindowFlag {
  kAlwaysOnTop,
  kDecorations,
  kResizable,
  kMaximizable,
  kMinimizable,
  kClosable,
  kContentProtected,
  kShadow,
  kVisibleOnAllWorkspaces,
  kIgnoreCursorEvents,
  kFullscreen,
  kMaximized,
  kMinimized,
};

// Limits of the inner size in logical pixels; an absent limit is no limit.
struct SizeConstraints {
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool operator==(const SizeConstraints&) const = default;
};

// What the standard edit items do, on the page that has the keyboard focus in the window.
enum class EditingCommand { kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll };

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual ShellResult<> show() = 0;
  virtual ShellResult<> hide() = 0;
  virtual ShellResult<> set_focus() = 0;
  virtual ShellResult<bool> is_visible() = 0;
  virtual ShellResult<bool> is_focused() = 0;
  // The address the webview shows now (follows in-page navigation).
  virtual ShellResult<std::string> url() = 0;
  virtual ShellResult<> set_position(const Position& position) = 0;  // outer top-left
  virtual ShellResult<> set_size(const Size& size) = 0;              // inner size
  virtual ShellResult<PhysicalPosition> inner_position() = 0;
  virtual ShellResult<PhysicalPosition> outer_position() = 0;
  virtual ShellResult<PhysicalSize> inner_size() = 0;
  virtual ShellResult<PhysicalSize> outer_size() = 0;
  virtual ShellResult<double> scale_factor() = 0;
  virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;
  // Starts a move with the pointer, from the last button press in the window.
  virtual ShellResult<> start_dragging() = 0;
  // Closes the window for good. The backend reports BackendHost::on_window_destroyed afterwards.
  virtual ShellResult<> destroy() = 0;
  // Sends an event to the window's webview.
  virtual void deliver_event(const PageEvent& event) = 0;

  // ---- added members: a backend that lacks one answers kNotSupported ----
  virtual ShellResult<> set_flag(WindowFlag /*flag*/, bool /*on*/) {
    return not_supported("this window setting");
  }
  virtual ShellResult<bool> flag(WindowFlag /*flag*/) { return not_supported("this window query"); }
  virtual ShellResult<> set_size_constraints(const SizeConstraints& /*constraints*/) {
    return not_supported("window size limits");
  }
  virtual ShellResult<std::string> title() { return not_supported("window titles"); }
  // The theme the window is drawn with; nothing when the platform does not tell.
  virtual ShellResult<std::optional<Theme>> theme() { return not_supported("window themes"); }
  virtual ShellResult<> run_editing_command(EditingCommand /*command*/) {
    return not_supported("editing commands");
  }
  // The window's own menu bar (nothing: none). Replaces the one before.
  virtual ShellResult<> set_menu(std::optional<NativeMenu> /*menu*/,
                                 MenuActivation /*on_activate*/) {
    return not_supported("window menus");
  }
  // Shows `menu` as a pop-up over the window at `at` (relative to the window's inner top-left),
  // or at the pointer when nothing is given, and returns at once. A choice is reported through
  // `on_activate`; `on_closed` runs exactly once when the menu has closed, after the choice was
  // reported (GTK deactivates a menu before its item's "activate": post `on_closed`). When this
  // returns an error neither callback runs.
  virtual ShellResult<> popup_menu(const NativeMenu& /*menu*/, std::optional<Position> /*at*/,
                                   MenuActivation /*on_activate*/,
                                   std::function<void()> /*on_closed*/) {
    return not_supported("pop-up menus");
  }
};

}  // namespace murmurscope::shell
