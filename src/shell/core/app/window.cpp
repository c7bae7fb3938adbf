#include "shell/core/app/window.h"

#include "shell/core/app/app_core.h"

namespace murmurscope::shell {

Window::Window(std::string label, std::shared_ptr<NativeWindow> native, std::weak_ptr<detail::AppCore> core)
    : label_(std::move(label)), native_(std::move(native)), core_(std::move(core)) {}

template <typename R, typename F>
ShellResult<R> Window::on_main(F operation) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  if (destroyed_.load()) return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label_});
  AppHandle app(core);
  auto native = native_;
  std::string label = label_;
  auto result = app.run_on_main_sync([core, native, label, operation]() -> ShellResult<R> {
    // The window may have gone while the call waited for the main thread.
    if (!core->find_window(label)) return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label});
    return operation(*core, *native);
  });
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
  return on_main<void>([position](detail::AppCore&, NativeWindow& w) { return w.set_position(position); });
}
ShellResult<> Window::set_size(Size size) const {
  return on_main<void>([size](detail::AppCore&, NativeWindow& w) { return w.set_size(size); });
}
ShellResult<PhysicalPosition> Window::inner_position() const {
  return on_main<PhysicalPosition>([](detail::AppCore&, NativeWindow& w) { return w.inner_position(); });
}
ShellResult<PhysicalPosition> Window::outer_position() const {
  return on_main<PhysicalPosition>([](detail::AppCore&, NativeWindow& w) { return w.outer_position(); });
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
  return on_main<std::optional<Monitor>>([](detail::AppCore&, NativeWindow& w) { return w.current_monitor(); });
}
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
  return shell::monitor_from_point(*monitors, point);
}
ShellResult<> Window::start_dragging() const {
  return on_main<void>([](detail::AppCore&, NativeWindow& w) { return w.start_dragging(); });
}
ShellResult<> Window::close() const {
  std::string label = label_;
  return on_main<void>([label](detail::AppCore& core, NativeWindow&) { return core.close_window(label); });
}
ShellResult<> Window::destroy() const {
  std::string label = label_;
  return on_main<void>([label](detail::AppCore& core, NativeWindow&) { return core.destroy_window(label); });
}

ShellResult<> Window::emit(std::string_view event, const nlohmann::json& payload) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  return core->emit(event, payload, label_);
}

}  // namespace murmurscope::shell
