// A window of the application, found by its label. Any thread: each operation runs on the main
// thread (inline when already there, otherwise posted and waited for with a bound). Once the
// window is destroyed every operation fails with kWindowNotFound.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/native_window.h"

namespace murmurscope::shell {

// The event a window's page receives when the user asks to close the window while that page
// listens to it; the page then decides (hide, or destroy the window itself).
inline constexpr std::string_view kCloseRequestedEvent = "shell://close-requested";
// Sent to a window's page when the window gains or loses the keyboard focus; payload a boolean.
inline constexpr std::string_view kFocusChangedEvent = "shell://focus-changed";

class Window {
 public:
  Window(std::string label, std::shared_ptr<NativeWindow> native,
         std::weak_ptr<detail::AppCore> core);

  const std::string& label() const { return label_; }
  // An empty handle once the application is gone.
  AppHandle app_handle() const { return AppHandle(core_.lock()); }

  ShellResult<> show() const;
  ShellResult<> hide() const;
  ShellResult<> set_focus() const;
  ShellResult<bool> is_visible() const;
  ShellResult<bool> is_focused() const;
  ShellResult<std::string> url() const;
  ShellResult<> set_position(Position position) const;
  ShellResult<> set_size(Size size) const;
  ShellResult<PhysicalPosition> inner_position() const;
  ShellResult<PhysicalPosition> outer_position() const;
  ShellResult<PhysicalSize> inner_size() const;
  ShellResult<PhysicalSize> outer_size() const;
  ShellResult<double> scale_factor() const;
  ShellResult<std::optional<Monitor>> current_monitor() const;
  ShellResult<std::optional<Monitor>> primary_monitor() const;
  ShellResult<std::vector<Monitor>> available_monitors() const;
  ShellResult<PhysicalPosition> cursor_position() const;
  ShellResult<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
  ShellResult<> start_dragging() const;
  ShellResult<> set_flag(WindowFlag flag, bool on) const;
  ShellResult<bool> flag(WindowFlag flag) const;
  ShellResult<> set_size_constraints(SizeConstraints constraints) const;
  ShellResult<std::string> title() const;
  ShellResult<std::optional<Theme>> theme() const;
  // Moves the window to the middle of the work area of its monitor (else the primary one).
  ShellResult<> center() const;
  ShellResult<> run_editing_command(EditingCommand command) const;
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) const;
  // See NativeWindow::popup_menu.
  ShellResult<> popup_menu(NativeMenu menu, std::optional<Position> at, MenuActivation on_activate,
                           std::function<void()> on_closed) const;
  // A close request: when the window's page listens to kCloseRequestedEvent it gets the event and
  // decides; otherwise the window is destroyed.
  ShellResult<> close() const;
  ShellResult<> destroy() const;

  // emit_to(label(), …).
  ShellResult<> emit(std::string_view event, const nlohmann::json& payload = nullptr) const;

  // Shell use: the toolkit's window, for the main thread only.
  const std::shared_ptr<NativeWindow>& native() const { return native_; }
  void mark_destroyed() { destroyed_.store(true); }
  bool destroyed() const { return destroyed_.load(); }

 private:
  template <typename R, typename F>
  ShellResult<R> on_main(F operation) const;

  std::string label_;
  std::shared_ptr<NativeWindow> native_;
  std::weak_ptr<detail::AppCore> core_;  // weak: the application owns its windows
  std::atomic<bool> destroyed_{false};
};

}  // namespace murmurscope::shell
