// A tray icon of the application, found by its id. Any thread: each operation runs on the main
// thread like the window operations.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/native_tray.h"

namespace murmurscope::shell {

class Tray {
 public:
  Tray(std::string id, std::shared_ptr<NativeTray> native, TrayEventHandler on_event,
       std::weak_ptr<detail::AppCore> core, std::optional<NativeMenu> fallback_menu = std::nullopt,
       MenuActivation on_fallback_activate = {});

  const std::string& id() const { return id_; }
  // Nothing when the platform does not tell where the icon is.
  ShellResult<std::optional<Rect>> rect() const;
  ShellResult<> set_icon(std::optional<Image> icon) const;
  ShellResult<> set_tooltip(std::optional<std::string> tooltip) const;
  ShellResult<> set_visible(bool visible) const;
  // The menu that the icon opens (nothing: the fallback menu of its configuration, else none);
  // choices are reported through `on_activate`.
  ShellResult<> set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) const;
  // Once the icon is removed (AppHandle::remove_tray) every operation fails with kTrayNotFound.
  bool removed() const { return removed_.load(); }

  // Shell use, main thread.
  void deliver(const TrayEvent& event) const;
  void remove_native();

 private:
  template <typename R, typename F>
  ShellResult<R> on_main(F operation) const;

  std::string id_;
  std::shared_ptr<NativeTray> native_;
  TrayEventHandler on_event_;
  std::weak_ptr<detail::AppCore> core_;
  std::optional<NativeMenu> fallback_menu_;
  MenuActivation on_fallback_activate_;
  std::atomic<bool> removed_{false};
};

}  // namespace murmurscope::shell
