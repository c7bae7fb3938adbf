/*
 * Turns calls on a window into closures that run on the main thread, and hands their results back
 * to the caller. Nearly all go through on_main, which checks that the application and the window
 * still exist, runs the closure and unwraps its result. A closure gets both the core and the
 * native window: monitor and cursor queries ask the core's backend, closing goes to the core by
 * label, and the rest goes to the native window. emit instead calls the core straight from the
 * caller's thread.
 */
#include "shell/core/app/window.h"

#include "shell/core/app/app_core.h"

namespace murmurscope::shell {

Window::Window(std::string label, std::shared_ptr<NativeWindow> native,
               std::weak_ptr<detail::AppCore> core)
    : label_(std::move(label)), native_(std::move(native)), core_(std::move(core)) {}

// The closure owns copies of what it uses, because the wait has a bound: it may still run after
// the caller has given up and returned, when a captured this or a reference to a caller's local
// could dangle. Operations passed in must capture by value for the same reason.
template <typename R, typename F>
ShellResult<R> Window::on_main(F operation) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  // Spares a trip to the main thread for a window known to be gone. The flag can change right
  // after this read, so the lookup inside the closure is still needed.
  if (destroyed_.load())
    return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label_});
  AppHandle app(core);
  auto native = native_;
  std::string label = label_;
  auto result = app.run_on_main_sync([core, native, label, operation]() -> ShellResult<R> {
    // The window may have gone while the call waited for the main thread.
    if (!core->find_window(label))
      return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label});
    return operation(*core, *native);
  });
  // Two results are nested: the outer one tells whether the closure ran and answered in time, the
  // inner one is the operation's own. The caller sees a failure of either in the same form.
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

ShellResult<> Window::show() const {
  return on_main<void>([](detail::AppCore&, NativeWindow& w) { return w.show(); });
}
ShellResult<> Window::hide() const {
  return on_main<void>([](detail::AppCore&, NativeWindow& w) { return w.hide(); });
}
ShellResult<> Window::set_focus() const {
  return on_main<void>([](detail::AppCore&, NativeWindow& w) { return w.set_focus(); });
}
ShellResult<bool> Window::is_visible() const {
  return on_main<bool>([](detail::AppCore&, NativeWindow& w) { return w.is_visible(); });
}
ShellResult<bool> Window::is_focused() const {
  return on_main<bool>([](detail::AppCore&, NativeWindow& w) { return w.is_focused(); });
}
ShellResult<std::string> Window::url() const {
  return on_main<std::string>([](detail::AppCore&, NativeWindow& w) { return w.url(); });
}
ShellResult<> Window::set_position(Position position) const {
  return on_main<void>(
      [position](detail::AppCore&, NativeWindow& w) { return w.set_position(position); });
}
ShellResult<> Window::set_size(Size size) const {
  return on_main<void>([size](detail::AppCore&, NativeWindow& w) { return w.set_size(size); });
}
ShellResult<PhysicalPosition> Window::inner_position() const {
  return on_main<PhysicalPosition>(
      [](detail::AppCore&, NativeWindow& w) { return w.inner_position(); });
}
ShellResult<PhysicalPosition> Window::outer_position() const {
  return on_main<PhysicalPosition>(
      [](detail::AppCore&, NativeWindow& w) { return w.outer_position(); });
}
ShellResult<PhysicalSize> Window::inner_size() const {
  return on_main<PhysicalSize>([](detail::AppCore&, NativeWindow& w) { return w.inner_size(); });
}
ShellResult<PhysicalSize> Window::outer_size() const {
  return on_main<PhysicalSize>([](detail::AppCore&, NativeWindow& w) { return w.outer_size(); });
}
ShellResult<double> Window::scale_factor() const {
  return on_main<double>([](detail::AppCore&, NativeWindow& w) { return w.scale_factor(); });
}
ShellResult<std::optional<Monitor>> Window::current_monitor() const {
  return on_main<std::optional<Monitor>>(
      [](detail::AppCore&, NativeWindow& w) { return w.current_monitor(); });
}
// The backend answers this without using the native window, yet the call still fails once this
// window is gone, because on_main looks the window up first.
ShellResult<std::optional<Monitor>> Window::primary_monitor() const {
  return on_main<std::optional<Monitor>>(
      [](detail::AppCore& core, NativeWindow&) { return core.backend().primary_monitor(); });
}
ShellResult<std::vector<Monitor>> Window::available_monitors() const {
  return on_main<std::vector<Monitor>>(
      [](detail::AppCore& core, NativeWindow&) { return core.backend().available_monitors(); });
}
ShellResult<PhysicalPosition> Window::cursor_position() const {
  return on_main<PhysicalPosition>(
      [](detail::AppCore& core, NativeWindow&) { return core.backend().cursor_position(); });
}
ShellResult<std::optional<Monitor>> Window::monitor_from_point(PhysicalPosition point) const {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // Only the list is fetched on the main thread; the choice is made here on the caller's thread.
  // The shell:: prefix is needed because the member of the same name hides the free function.
  return shell::monitor_from_point(*monitors, point);
}
ShellResult<> Window::start_dragging() const {
  return on_main<void>([](detail::AppCore&, NativeWindow& w) { return w.start_dragging(); });
}
ShellResult<> Window::set_flag(WindowFlag flag, bool on) const {
  return on_main<void>(
      [flag, on](detail::AppCore&, NativeWindow& w) { return w.set_flag(flag, on); });
}
ShellResult<bool> Window::flag(WindowFlag flag) const {
  return on_main<bool>([flag](detail::AppCore&, NativeWindow& w) { return w.flag(flag); });
}
ShellResult<> Window::set_size_constraints(SizeConstraints constraints) const {
  return on_main<void>([constraints](detail::AppCore&, NativeWindow& w) {
    return w.set_size_constraints(constraints);
  });
}
ShellResult<std::string> Window::title() const {
  return on_main<std::string>([](detail::AppCore&, NativeWindow& w) { return w.title(); });
}
ShellResult<std::optional<Theme>> Window::theme() const {
  return on_main<std::optional<Theme>>([](detail::AppCore&, NativeWindow& w) { return w.theme(); });
}
ShellResult<> Window::center() const {
  return on_main<void>([](detail::AppCore& core, NativeWindow& w) -> ShellResult<> {
    auto monitor = w.current_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    // The query can succeed and still name no monitor, which is the case that falls back to the
    // primary one.
    if (!*monitor) {
      auto primary = core.backend().primary_monitor();
      if (!primary) return std::unexpected(primary.error());
      *monitor = *primary;
    }
    if (!*monitor) return {};  // nowhere to centre on
    auto size = w.outer_size();
    if (!size) return std::unexpected(size.error());
    // Half of the spare space goes before the window on each axis: a work area at x 100, 1920
    // wide, and a window 800 wide give 100 + (1920 - 800) / 2 = 660. Subtracting as signed 64-bit
    // values lets a larger window get a negative offset: (800 - 1000) / 2 = -100, so it overhangs
    // both sides equally.
    const PhysicalRect& area = (*monitor)->work_area;
    PhysicalPosition position{
        area.position.x +
            std::int32_t((std::int64_t(area.size.width) - std::int64_t(size->width)) / 2),
        area.position.y +
            std::int32_t((std::int64_t(area.size.height) - std::int64_t(size->height)) / 2)};
    return w.set_position(position);
  });
}
ShellResult<> Window::run_editing_command(EditingCommand command) const {
  return on_main<void>(
      [command](detail::AppCore&, NativeWindow& w) { return w.run_editing_command(command); });
}
ShellResult<> Window::set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) const {
  return on_main<void>([menu, on_activate](detail::AppCore&, NativeWindow& w) {
    return w.set_menu(menu, on_activate);
  });
}
ShellResult<> Window::popup_menu(NativeMenu menu, std::optional<Position> at,
                                 MenuActivation on_activate,
                                 std::function<void()> on_closed) const {
  return on_main<void>(
      [menu = std::move(menu), at, on_activate, on_closed](detail::AppCore&, NativeWindow& w) {
        return w.popup_menu(menu, at, on_activate, on_closed);
      });
}
ShellResult<> Window::close() const {
  // A local copy lets the closure carry the label without capturing this.
  std::string label = label_;
  return on_main<void>(
      [label](detail::AppCore& core, NativeWindow&) { return core.close_window(label); });
}
ShellResult<> Window::destroy() const {
  std::string label = label_;
  return on_main<void>(
      [label](detail::AppCore& core, NativeWindow&) { return core.destroy_window(label); });
}

ShellResult<> Window::emit(std::string_view event, const nlohmann::json& payload) const {
  // No on_main here, so neither the destroyed flag nor the window lookup is consulted; label_
  // tells the core which window the event is for.
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  return core->emit(event, payload, label_);
}

}  // namespace murmurscope::shell
