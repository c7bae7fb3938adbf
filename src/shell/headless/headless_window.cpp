/*
 * Simulates windows and tray icons as plain fields that the operations read and write, with no
 * real toolkit behind them. An operation that returns a ShellResult first asks its failure switch
 * and, if that is set, returns the error before changing anything. Geometry is held in physical
 * pixels, using a scale taken from the backend's monitors. Menu choices and tray events are posted
 * to the backend's loop, so their callbacks run only when that loop is driven, while pop-ups and
 * window destruction are passed to the backend directly.
 */
#include "shell/headless/headless_window.h"

#include <cmath>

#include "shell/headless/headless_backend.h"

namespace murmurscope::shell::headless {

void FailureSwitches::fail(Operation operation, std::optional<std::string> text) {
  if (text) {
    failures_[operation] = std::move(*text);
  } else {
    failures_.erase(operation);
  }
}

// The switch is not used up by a lookup: the operation keeps failing until fail() clears it.
std::optional<ShellError> FailureSwitches::failure(Operation operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return ShellError::backend(found->second);
}

std::optional<std::uint64_t> find_menu_token(const NativeMenu& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item.id == id) return item.token;
    // The children are wrapped in a temporary menu so the same function can search them. An item
    // without children gives an empty loop, which ends the recursion. A parent is tested before
    // its children, and they before its next sibling.
    if (auto found = find_menu_token(NativeMenu{item.items}, id)) return found;
  }
  return std::nullopt;
}

namespace {

// Reports a choice the way a toolkit does: later, from the main loop.
bool post_choice(HeadlessBackend& backend, const std::optional<NativeMenu>& menu,
                 const MenuActivation& activation, std::string_view id) {
  if (!menu || !activation) return false;
  auto token = find_menu_token(*menu, id);
  if (!token) return false;
  // The task owns copies of the callback and token, so replacing the menu before the loop runs
  // does not change which callback receives this choice.
  backend.post([activation, token = *token] { activation(token); });
  return true;
}

}  // namespace

// Returns from the enclosing function, so it fits only members of a FailureSwitches class that
// return a ShellResult. It belongs first in the body, ahead of any state change.
#define HEADLESS_FAILS(operation) \
  if (auto failed = this->failure(operation)) return std::unexpected(*failed)

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig config, std::string page_url)
    : backend_(backend), config_(std::move(config)) {
  visible = false;  // shown by show(), as the shell shows a window marked visible
  if (config_.visible) visible = true;
  // The window has no place yet, so the primary monitor supplies the scale. When that query fails
  // or there is no primary, the scale is 1.0 and only explicit coordinates set a position.
  auto primary = backend_.primary_monitor();
  std::optional<Monitor> monitor = primary ? *primary : std::nullopt;
  double scale = monitor ? monitor->scale_factor : 1.0;
  // Must come before the centring below, which needs the physical size.
  size = to_physical(Size(LogicalSize{config_.width, config_.height}), scale);
  // Both coordinates are required; with just one given, it is ignored and the window is centred or
  // put at the monitor's corner.
  if (config_.x && config_.y) {
    position = to_physical(Position(LogicalPosition{*config_.x, *config_.y}), scale);
  } else if (monitor && config_.center) {
    // The subtraction is done in signed 64 bits so a window larger than the monitor gets a
    // negative offset instead of wrapping. On a monitor 1920 wide at x 0, a window 800 wide lands
    // at 560; one 2000 wide lands at -40.
    position = {
        monitor->position.x + std::int32_t((std::int64_t(monitor->size.width) - size.width) / 2),
        monitor->position.y + std::int32_t((std::int64_t(monitor->size.height) - size.height) / 2)};
  } else if (monitor) {
    position = monitor->position;
  }
  page_ = std::make_unique<FakePage>(backend_, config_.label, std::move(page_url));
  // Gives each flag its starting value; the two without a config counterpart, ignoring cursor
  // events and minimized, start off.
  flags = {{WindowFlag::kAlwaysOnTop, config_.always_on_top},
           {WindowFlag::kDecorations, config_.decorations},
           {WindowFlag::kResizable, config_.resizable},
           {WindowFlag::kMaximizable, config_.maximizable},
           {WindowFlag::kMinimizable, config_.minimizable},
           {WindowFlag::kClosable, config_.closable},
           {WindowFlag::kContentProtected, config_.content_protected},
           {WindowFlag::kShadow, config_.shadow},
           {WindowFlag::kVisibleOnAllWorkspaces, config_.visible_on_all_workspaces},
           {WindowFlag::kIgnoreCursorEvents, false},
           {WindowFlag::kFullscreen, config_.fullscreen},
           {WindowFlag::kMaximized, config_.maximized},
           {WindowFlag::kMinimized, false}};
  constraints = {config_.min_width, config_.min_height, config_.max_width, config_.max_height};
  window_title = config_.title;
  window_theme = config_.theme;
}

ShellResult<> HeadlessWindow::show() {
  HEADLESS_FAILS(Operation::kShow);
  visible = true;
  return {};
}

// Hiding also drops the focus, and show() does not bring it back; that takes another set_focus().
ShellResult<> HeadlessWindow::hide() {
  HEADLESS_FAILS(Operation::kHide);
  visible = false;
  focused = false;
  return {};
}

// Changes this window alone; another window's focused field is not cleared.
ShellResult<> HeadlessWindow::set_focus() {
  HEADLESS_FAILS(Operation::kSetFocus);
  focused = true;
  return {};
}

ShellResult<bool> HeadlessWindow::is_visible() {
  HEADLESS_FAILS(Operation::kIsVisible);
  return visible;
}

ShellResult<bool> HeadlessWindow::is_focused() {
  HEADLESS_FAILS(Operation::kIsFocused);
  return focused;
}

ShellResult<std::string> HeadlessWindow::url() {
  HEADLESS_FAILS(Operation::kUrl);
  return page_->url();
}

ShellResult<> HeadlessWindow::set_position(const Position& new_position) {
  HEADLESS_FAILS(Operation::kSetPosition);
  // Read before the move, so a logical position is converted with the scale of the monitor the
  // window is leaving. If the scale query is made to fail, 1.0 is used and the move still
  // succeeds.
  auto scale = scale_factor();
  position = to_physical(new_position, scale ? *scale : 1.0);
  return {};
}

ShellResult<> HeadlessWindow::set_size(const Size& new_size) {
  HEADLESS_FAILS(Operation::kSetSize);
  auto scale = scale_factor();
  // The stored constraints are not consulted, so a size outside them is kept as given.
  size = to_physical(new_size, scale ? *scale : 1.0);
  return {};
}

ShellResult<PhysicalPosition> HeadlessWindow::inner_position() {
  HEADLESS_FAILS(Operation::kInnerPosition);
  return position;
}

// Same value as inner_position(): the simulated window has no frame, and the two differ only in
// their failure switches. The sizes work likewise.
ShellResult<PhysicalPosition> HeadlessWindow::outer_position() {
  HEADLESS_FAILS(Operation::kOuterPosition);
  return position;
}

ShellResult<PhysicalSize> HeadlessWindow::inner_size() {
  HEADLESS_FAILS(Operation::kInnerSize);
  return size;
}

ShellResult<PhysicalSize> HeadlessWindow::outer_size() {
  HEADLESS_FAILS(Operation::kOuterSize);
  return size;
}

// Tries the override, then the window's current monitor, then the primary one, then 1.0. Failures
// of the two monitor queries are not passed on; they just move the search to the next source.
ShellResult<double> HeadlessWindow::scale_factor() {
  HEADLESS_FAILS(Operation::kScaleFactor);
  if (scale_override) return *scale_override;
  auto monitor = current_monitor();
  // Two checks: the query succeeded, and it found a monitor.
  if (monitor && *monitor) return (*monitor)->scale_factor;
  auto primary = backend_.primary_monitor();
  if (primary && *primary) return (*primary)->scale_factor;
  return 1.0;
}

ShellResult<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  HEADLESS_FAILS(Operation::kCurrentMonitor);
  // The outer optional says whether an override is set, the inner one what it reports, so a test
  // can also force the answer "no monitor".
  if (monitor_override) return *monitor_override;
  // The monitor under the window's centre, else the one under its top-left corner.
  PhysicalPosition centre{position.x + std::int32_t(size.width / 2),
                          position.y + std::int32_t(size.height / 2)};
  if (auto monitor = monitor_from_point(backend_.monitors(), centre)) return monitor;
  return monitor_from_point(backend_.monitors(), position);
}

ShellResult<> HeadlessWindow::start_dragging() {
  HEADLESS_FAILS(Operation::kStartDragging);
  ++drag_count;
  return {};
}

ShellResult<> HeadlessWindow::destroy() {
  HEADLESS_FAILS(Operation::kDestroy);
  // A repeated call succeeds without notifying the backend again. The flag is set before the
  // notification, so code reached from there already sees the window as destroyed.
  if (destroyed) return {};
  destroyed = true;
  visible = false;
  backend_.window_destroyed(config_.label);
  return {};
}

void HeadlessWindow::deliver_event(const PageEvent& event) {
  // Events for a destroyed window are dropped silently, as there is no result to report them
  // through.
  if (!destroyed) page_->receive(event);
}

ShellResult<> HeadlessWindow::set_flag(WindowFlag which, bool on) {
  HEADLESS_FAILS(Operation::kSetFlag);
  // Only the flag is recorded: turning on fullscreen or maximized leaves size and position as they
  // were.
  flags[which] = on;
  return {};
}

ShellResult<bool> HeadlessWindow::flag(WindowFlag which) {
  HEADLESS_FAILS(Operation::kFlag);
  // A flag missing from the map, for instance after a test replaced it, is inserted and reads as
  // off.
  return flags[which];
}

ShellResult<> HeadlessWindow::set_size_constraints(const SizeConstraints& new_constraints) {
  HEADLESS_FAILS(Operation::kSetSizeConstraints);
  constraints = new_constraints;
  return {};
}

ShellResult<std::string> HeadlessWindow::title() {
  HEADLESS_FAILS(Operation::kTitle);
  return window_title;
}

ShellResult<std::optional<Theme>> HeadlessWindow::theme() {
  HEADLESS_FAILS(Operation::kTheme);
  return window_theme;
}

ShellResult<> HeadlessWindow::run_editing_command(EditingCommand command) {
  HEADLESS_FAILS(Operation::kRunEditingCommand);
  // Commands are logged in order for tests to inspect; the page is not touched.
  editing_commands.push_back(command);
  return {};
}

ShellResult<> HeadlessWindow::set_menu(std::optional<NativeMenu> new_menu,
                                       MenuActivation on_activate) {
  HEADLESS_FAILS(Operation::kSetMenu);
  // Menu and callback are replaced together, so tokens of the new menu never go to the old
  // callback.
  menu = std::move(new_menu);
  menu_activation = std::move(on_activate);
  return {};
}

ShellResult<> HeadlessWindow::popup_menu(const NativeMenu& popup, std::optional<Position> at,
                                         MenuActivation on_activate,
                                         std::function<void()> on_closed) {
  HEADLESS_FAILS(Operation::kPopupMenu);
  if (destroyed)
    return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, config_.label});
  // Success means the backend took the pop-up over, along with both callbacks; the user's choice
  // is not part of this result.
  backend_.open_popup(config_.label, popup, at, std::move(on_activate), std::move(on_closed));
  return {};
}

FakeTray::FakeTray(HeadlessBackend& backend, NativeTrayConfig config)
    : icon(config.icon), tooltip(config.tooltip), backend_(backend), config_(std::move(config)) {}

ShellResult<std::optional<Rect>> FakeTray::rect() {
  HEADLESS_FAILS(Operation::kRect);
  return icon_rect;
}

ShellResult<> FakeTray::set_icon(std::optional<Image> new_icon) {
  HEADLESS_FAILS(Operation::kSetIcon);
  icon = std::move(new_icon);
  return {};
}

ShellResult<> FakeTray::set_tooltip(std::optional<std::string> new_tooltip) {
  HEADLESS_FAILS(Operation::kSetTooltip);
  tooltip = std::move(new_tooltip);
  return {};
}

ShellResult<> FakeTray::set_visible(bool new_visible) {
  HEADLESS_FAILS(Operation::kSetVisible);
  visible = new_visible;
  return {};
}

ShellResult<> FakeTray::set_menu(std::optional<NativeMenu> new_menu, MenuActivation on_activate) {
  HEADLESS_FAILS(Operation::kSetMenu);
  menu = std::move(new_menu);
  menu_activation = std::move(on_activate);
  return {};
}

bool FakeTray::choose(std::string_view id) {
  // No failure switch applies here; false means there is no menu, no callback or no matching item,
  // and nothing was posted.
  return post_choice(backend_, menu, menu_activation, id);
}

void FakeTray::inject(TrayEvent event) {
  // Overwrites whatever id the caller put in, so the event always names this icon.
  event.id = config_.id;
  // The task captures the backend rather than this tray, so it can run after the tray is gone.
  HeadlessBackend* backend = &backend_;
  backend_.post([backend, event] {
    // The host is looked up when the task runs, not when the event is injected; with none attached
    // by then, the event is dropped.
    if (backend->host()) backend->host()->on_tray_event(event);
  });
}

}  // namespace murmurscope::shell::headless
