// In-memory windows and tray icons of the headless backend. Every property is readable and
// settable by tests; any operation can be made to fail with a given text. Main thread (the
// thread that drives the headless loop).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/native_tray.h"
#include "shell/core/app/native_window.h"
#include "shell/headless/fake_page.h"

namespace murmurscope::shell::headless {

class HeadlessBackend;

// The token of the first item with `id` in `menu` (submenus searched depth-first).
std::optional<std::uint64_t> find_menu_token(const NativeMenu& menu, std::string_view id);

// What a test can make fail, each named after the call it breaks.
enum class Operation {
  kAvailableMonitors,
  kCreateTray,
  kCreateWindow,
  kCurrentMonitor,
  kCursorPosition,
  kDecodeImage,
  kDestroy,
  kFlag,
  kHide,
  kInnerPosition,
  kInnerSize,
  kIsFocused,
  kIsVisible,
  kLoadImage,
  kOuterPosition,
  kOuterSize,
  kPopupMenu,
  kPrimaryMonitor,
  kRect,
  kRunEditingCommand,
  kScaleFactor,
  kSetAppMenu,
  kSetFlag,
  kSetFocus,
  kSetIcon,
  kSetMenu,
  kSetPosition,
  kSetSize,
  kSetSizeConstraints,
  kSetTooltip,
  kSetVisible,
  kShow,
  kStartDragging,
  kTheme,
  kTitle,
  kUrl,
};

// Operations can be told to fail: fail(Operation::kShow, "text"); clear with
// fail(Operation::kShow, std::nullopt).
class FailureSwitches {
 public:
  void fail(Operation operation, std::optional<std::string> text);
  std::optional<ShellError> failure(Operation operation) const;

 private:
  std::map<Operation, std::string> failures_;
};

class HeadlessWindow : public NativeWindow, public FailureSwitches {
 public:
  HeadlessWindow(HeadlessBackend& backend, WindowConfig config, std::string page_url);

  ShellResult<> show() override;
  ShellResult<> hide() override;
  ShellResult<> set_focus() override;
  ShellResult<bool> is_visible() override;
  ShellResult<bool> is_focused() override;
  ShellResult<std::string> url() override;
  ShellResult<> set_position(const Position& position) override;
  ShellResult<> set_size(const Size& size) override;
  ShellResult<PhysicalPosition> inner_position() override;
  ShellResult<PhysicalPosition> outer_position() override;
  ShellResult<PhysicalSize> inner_size() override;
  ShellResult<PhysicalSize> outer_size() override;
  ShellResult<double> scale_factor() override;
  ShellResult<std::optional<Monitor>> current_monitor() override;
  ShellResult<> start_dragging() override;
  ShellResult<> destroy() override;
  void deliver_event(const PageEvent& event) override;
  ShellResult<> set_flag(WindowFlag flag, bool on) override;
  ShellResult<bool> flag(WindowFlag flag) override;
  ShellResult<> set_size_constraints(const SizeConstraints& constraints) override;
  ShellResult<std::string> title() override;
  ShellResult<std::optional<Theme>> theme() override;
  ShellResult<> run_editing_command(EditingCommand command) override;
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) override;
  ShellResult<> popup_menu(const NativeMenu& menu, std::optional<Position> at,
                           MenuActivation on_activate, std::function<void()> on_closed) override;

  const WindowConfig& config() const { return config_; }
  FakePage& page() { return *page_; }

  // State, readable and settable by tests.
  bool visible = false;
  bool focused = false;
  bool destroyed = false;
  int drag_count = 0;
  PhysicalPosition position;
  PhysicalSize size;
  // Overrides of what the window reports (otherwise derived from the monitors).
  std::optional<std::optional<Monitor>> monitor_override;
  std::optional<double> scale_override;
  std::map<WindowFlag, bool> flags;  // from the config at first
  SizeConstraints constraints;       // from the config at first
  std::string window_title;
  std::optional<Theme> window_theme;
  std::vector<EditingCommand> editing_commands;
  std::optional<NativeMenu> menu;
  MenuActivation menu_activation;

 private:
  HeadlessBackend& backend_;
  WindowConfig config_;
  std::unique_ptr<FakePage> page_;
};

class FakeTray : public NativeTray, public FailureSwitches {
 public:
  FakeTray(HeadlessBackend& backend, NativeTrayConfig config);

  ShellResult<std::optional<Rect>> rect() override;
  ShellResult<> set_icon(std::optional<Image> icon) override;
  ShellResult<> set_tooltip(std::optional<std::string> tooltip) override;
  ShellResult<> set_visible(bool visible) override;
  void remove() override { removed = true; }
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) override;

  // The user chooses the item `id` of the icon's menu (reported through the main loop); false
  // when the menu has no such item.
  bool choose(std::string_view id);

  // Sends an event from this icon through the main loop (its id is filled in).
  void inject(TrayEvent event);

  const std::string& id() const { return config_.id; }
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  bool visible = true;
  bool removed = false;
  std::optional<Rect> icon_rect;  // what rect() answers
  std::optional<NativeMenu> menu;
  MenuActivation menu_activation;

 private:
  HeadlessBackend& backend_;
  NativeTrayConfig config_;
};

}  // namespace murmurscope::shell::headless
