#include "shell/headless/headless_window.h"

#include <cmath>

#include "shell/headless/headless_backend.h"

namespace murmurscope::shell::headless {

void FailureSwitches::fail(const std::string& operation, std::optional<std::string> text) {
  if (text) {
    failures_[operation] = std::move(*text);
  } else {
    failures_.erase(operation);
  }
}

std::optional<ShellError> FailureSwitches::failure(std::string_view operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return ShellError::backend(found->second);
}

#define HEADLESS_FAILS(operation)                                      \
  if (auto failed = this->failure(operation)) return std::unexpected(*failed)

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig config, std::string page_url)
    : backend_(backend), config_(std::move(config)) {
  visible = false;  // shown by show(), as the shell shows a window marked visible
  if (config_.visible) visible = true;
  auto primary = backend_.primary_monitor();
  std::optional<Monitor> monitor = primary ? *primary : std::nullopt;
  double scale = monitor ? monitor->scale_factor : 1.0;
  size = to_physical(Size(LogicalSize{config_.width, config_.height}), scale);
  if (config_.x && config_.y) {
    position = to_physical(Position(LogicalPosition{*config_.x, *config_.y}), scale);
  } else if (monitor && config_.center) {
    position = {monitor->position.x + std::int32_t((std::int64_t(monitor->size.width) - size.width) / 2),
                monitor->position.y + std::int32_t((std::int64_t(monitor->size.height) - size.height) / 2)};
  } else if (monitor) {
    position = monitor->position;
  }
  page_ = std::make_unique<FakePage>(backend_, config_.label, std::move(page_url));
}

ShellResult<> HeadlessWindow::show() {
  HEADLESS_FAILS("show");
  visible = true;
  return {};
}

ShellResult<> HeadlessWindow::hide() {
  HEADLESS_FAILS("hide");
  visible = false;
  focused = false;
  return {};
}

ShellResult<> HeadlessWindow::set_focus() {
  HEADLESS_FAILS("set_focus");
  focused = true;
  return {};
}

ShellResult<bool> HeadlessWindow::is_visible() {
  HEADLESS_FAILS("is_visible");
  return visible;
}

ShellResult<bool> HeadlessWindow::is_focused() {
  HEADLESS_FAILS("is_focused");
  return focused;
}

ShellResult<std::string> HeadlessWindow::url() {
  HEADLESS_FAILS("url");
  return page_->url();
}

ShellResult<> HeadlessWindow::set_position(const Position& new_position) {
  HEADLESS_FAILS("set_position");
  auto scale = scale_factor();
  position = to_physical(new_position, scale ? *scale : 1.0);
  return {};
}

ShellResult<> HeadlessWindow::set_size(const Size& new_size) {
  HEADLESS_FAILS("set_size");
  auto scale = scale_factor();
  size = to_physical(new_size, scale ? *scale : 1.0);
  return {};
}

ShellResult<PhysicalPosition> HeadlessWindow::inner_position() {
  HEADLESS_FAILS("inner_position");
  return position;
}

ShellResult<PhysicalPosition> HeadlessWindow::outer_position() {
  HEADLESS_FAILS("outer_position");
  return position;
}

ShellResult<PhysicalSize> HeadlessWindow::inner_size() {
  HEADLESS_FAILS("inner_size");
  return size;
}

ShellResult<PhysicalSize> HeadlessWindow::outer_size() {
  HEADLESS_FAILS("outer_size");
  return size;
}

ShellResult<double> HeadlessWindow::scale_factor() {
  HEADLESS_FAILS("scale_factor");
  if (scale_override) return *scale_override;
  auto monitor = current_monitor();
  if (monitor && *monitor) return (*monitor)->scale_factor;
  auto primary = backend_.primary_monitor();
  if (primary && *primary) return (*primary)->scale_factor;
  return 1.0;
}

ShellResult<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  HEADLESS_FAILS("current_monitor");
  if (monitor_override) return *monitor_override;
  // The monitor under the window's centre, else the one under its top-left corner.
  PhysicalPosition centre{position.x + std::int32_t(size.width / 2), position.y + std::int32_t(size.height / 2)};
  if (auto monitor = monitor_from_point(backend_.monitors(), centre)) return monitor;
  return monitor_from_point(backend_.monitors(), position);
}

ShellResult<> HeadlessWindow::start_dragging() {
  HEADLESS_FAILS("start_dragging");
  ++drag_count;
  return {};
}

ShellResult<> HeadlessWindow::destroy() {
  HEADLESS_FAILS("destroy");
  if (destroyed) return {};
  destroyed = true;
  visible = false;
  backend_.window_destroyed(config_.label);
  return {};
}

void HeadlessWindow::deliver_event(const PageEvent& event) {
  if (!destroyed) page_->receive(event);
}

FakeTray::FakeTray(HeadlessBackend& backend, NativeTrayConfig config)
    : icon(config.icon), tooltip(config.tooltip), backend_(backend), config_(std::move(config)) {}

ShellResult<std::optional<Rect>> FakeTray::rect() {
  HEADLESS_FAILS("rect");
  return icon_rect;
}

ShellResult<> FakeTray::set_icon(std::optional<Image> new_icon) {
  HEADLESS_FAILS("set_icon");
  icon = std::move(new_icon);
  return {};
}

ShellResult<> FakeTray::set_tooltip(std::optional<std::string> new_tooltip) {
  HEADLESS_FAILS("set_tooltip");
  tooltip = std::move(new_tooltip);
  return {};
}

ShellResult<> FakeTray::set_visible(bool new_visible) {
  HEADLESS_FAILS("set_visible");
  visible = new_visible;
  return {};
}

void FakeTray::inject(TrayEvent event) {
  event.id = config_.id;
  HeadlessBackend* backend = &backend_;
  backend_.post([backend, event] {
    if (backend->host()) backend->host()->on_tray_event(event);
  });
}

}  // namespace murmurscope::shell::headless
