/*
 * Passes tray operations to the native tray on the main thread and tray events back to the
 * application's handler. The setters and rect() go through on_main(), which checks that the
 * application still exists and the tray has not been removed. The `removed_` flag links both
 * directions: once remove_native() sets it, operations fail with kTrayNotFound and events are
 * dropped. The core is held weakly, so a Tray does not keep the application alive.
 */
#include "shell/core/app/tray.h"

#include "shell/core/app/app_core.h"

namespace murmurscope::shell {

Tray::Tray(std::string id, std::shared_ptr<NativeTray> native, TrayEventHandler on_event,
           std::weak_ptr<detail::AppCore> core, std::optional<NativeMenu> fallback_menu,
           MenuActivation on_fallback_activate)
    : id_(std::move(id)),
      native_(std::move(native)),
      on_event_(std::move(on_event)),
      core_(std::move(core)),
      fallback_menu_(std::move(fallback_menu)),
      on_fallback_activate_(std::move(on_fallback_activate)) {}

template <typename R, typename F>
ShellResult<R> Tray::on_main(F operation) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::kMainLoopClosed, {}});
  if (removed_.load()) return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, id_});
  auto native = native_;
  const std::atomic<bool>* removed = &removed_;
  std::string id = id_;
  // `removed` stays valid: the caller's Tray lives through this synchronous call.
  auto result =
      AppHandle(core).run_on_main_sync([native, operation, removed, id]() -> ShellResult<R> {
        // Checked again here because the tray may be removed between the first check and the
        // moment the main thread gets to this operation.
        if (removed->load())
          return std::unexpected(ShellError{ShellError::Kind::kTrayNotFound, id});
        return operation(*native);
      });
  // There are two layers of result: the outer error means the operation did not run to its end on
  // the main thread, the inner one is the operation's own answer.
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

ShellResult<std::optional<Rect>> Tray::rect() const {
  return on_main<std::optional<Rect>>([](NativeTray& t) { return t.rect(); });
}
ShellResult<> Tray::set_icon(std::optional<Image> icon) const {
  return on_main<void>([icon](NativeTray& t) { return t.set_icon(icon); });
}
ShellResult<> Tray::set_tooltip(std::optional<std::string> tooltip) const {
  return on_main<void>([tooltip](NativeTray& t) { return t.set_tooltip(tooltip); });
}
ShellResult<> Tray::set_visible(bool visible) const {
  return on_main<void>([visible](NativeTray& t) { return t.set_visible(visible); });
}

ShellResult<> Tray::set_menu(std::optional<NativeMenu> menu, MenuActivation on_activate) const {
  // Clearing the menu brings back the fallback when there is one. Its handler replaces the
  // caller's `on_activate` as well, so that menu and handler stay a pair.
  if (!menu && fallback_menu_) {
    menu = fallback_menu_;
    on_activate = on_fallback_activate_;
  }
  // Values captured by a non-mutable lambda are const and could not be moved out; the shared pair
  // can be. That empties it, so the operation is good for one run.
  auto shared = std::make_shared<std::pair<std::optional<NativeMenu>, MenuActivation>>(
      std::move(menu), std::move(on_activate));
  return on_main<void>([shared](NativeTray& t) {
    return t.set_menu(std::move(shared->first), std::move(shared->second));
  });
}

void Tray::remove_native() {
  // The exchange lets only the first call reach the native tray. The flag is set before the
  // removal, so an operation checking it from then on is refused.
  if (removed_.exchange(true)) return;
  native_->remove();
}

void Tray::deliver(const TrayEvent& event) const {
  if (!on_event_ || removed_.load()) return;
  if (auto core = core_.lock()) on_event_(AppHandle(core), event);
}

}  // namespace murmurscope::shell
