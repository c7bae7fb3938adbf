/*
 * Shows update notifications in a small borderless card window. The kind, version and reason of a
 * notification become the query of a page address, and the main thread then replaces the current
 * card with a hidden one built for that address. The card stays hidden until reveal_update_window
 * places and shows it; dismissing it hides it at once and destroys it after a short delay. Work
 * that is posted or delayed holds weak handles, so it does nothing once the app or the card is
 * gone. Failures end in the log and are not returned to the caller.
 */
#include "update_manager/update_window.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "net/url/form.h"
#include "runtime/runtime.h"
#include "shell/core/app/window.h"
#include "utils/window_placement.h"

namespace murmurscope::update_manager {
namespace {

// Both cards use the same label, so the old one is destroyed before the new one is requested. If
// that fails the function stops there, and the new notification leaves no more than the log line.
void replace_update_window(const shell::AppHandle& app, const std::string& page_address) {
  if (auto existing = app.get_window(kUpdateWindowLabel)) {
    if (auto destroyed = existing->destroy(); !destroyed) {
      log::error(kWindowTarget, "Failed to replace update notification window: {}",
                 destroyed.error().display());
      return;
    }
  }
  if (auto built = app.create_window(update_window_config(page_address)); !built) {
    log::error(kWindowTarget, "Failed to build update notification window: {}",
               built.error().display());
  }
}

void place_and_show_update_window(const shell::AppHandle& app) {
  auto window = app.get_window(kUpdateWindowLabel);
  if (!window) return;
  auto monitor = utils::place_window_under_cursor(*window);
  if (!monitor) {
    log::error(kWindowTarget, "update window: no monitor available to place notification");
    return;
  }
  // In the target monitor's pixels: the window's own scale is that of the monitor it is on now.
  shell::PhysicalPosition corner =
      shell::to_physical(update_window_position(*monitor), monitor->scale_factor);
  // A failed move does not stop the show: the notification still appears, at whatever position the
  // window has then.
  if (auto moved = window->set_position(corner); !moved)
    log::error(kWindowTarget, "update window: failed to position: {}", moved.error().display());
  if (auto shown = window->show(); !shown)
    log::error(kWindowTarget, "update window: failed to show: {}", shown.error().display());
}

// Takes its arguments by value because the coroutine is suspended during the sleep, when
// references to the caller's objects could dangle. Weak references keep the wait from prolonging
// the life of the app or the card.
runtime::Task<void> destroy_after_delay(shell::WeakAppHandle weak,
                                        std::weak_ptr<shell::Window> dismissed) {
  co_await runtime::sleep_for(kDismissDestroyDelay);
  shell::AppHandle app = weak.upgrade();
  if (!app.valid()) co_return;
  // Captures the weak handle instead of `app` and upgrades it again, since the app may end between
  // this post and the run on the main thread.
  auto posted = app.run_on_main([weak, dismissed] {
    if (auto live = weak.upgrade(); live.valid()) destroy_update_window(live, dismissed);
  });
  if (!posted) {
    log::error(kWindowTarget, "Failed to dispatch update window destroy to main thread: {}",
               posted.error().display());
  }
}

}  // namespace

// kAvailable leaves the switch and shares the last return, so a value outside the enumerators also
// gives "available".
std::string_view kind_text(UpdateNotificationKind kind) {
  switch (kind) {
    case UpdateNotificationKind::kInstalled:
      return "installed";
    case UpdateNotificationKind::kFailed:
      return "failed";
    case UpdateNotificationKind::kAvailable:
      break;
  }
  return "available";
}

std::string update_page_address(UpdateNotificationKind kind, std::string_view version,
                                std::string_view reason) {
  net::FormPairs query = {{"kind", std::string(kind_text(kind))},
                          {"version", std::string(version)}};
  // An empty reason is left out rather than sent as an empty field: kInstalled with version "5"
  // gives "update-manager.html?kind=installed&version=5".
  if (!reason.empty()) query.emplace_back("reason", std::string(reason));
  return fmt::format("update-manager.html?{}", net::encode_form(query));
}

shell::WindowConfig update_window_config(std::string page_address) {
  shell::WindowConfig config;
  config.label = std::string(kUpdateWindowLabel);
  config.create = false;
  config.url = std::move(page_address);
  config.title = "Update notification";
  config.width = kUpdateWindowWidth;
  config.height = 100;
  // Together with visible = false this keeps the card out of sight until
  // place_and_show_update_window has worked out its corner.
  config.x = -10000;
  config.y = -10000;
  config.visible = false;
  config.resizable = false;
  config.minimizable = false;
  config.maximizable = false;
  config.closable = false;
  config.decorations = false;
  config.shadow = false;
  config.transparent = true;
  config.always_on_top = true;
  config.focusable = false;
  config.visible_on_all_workspaces = true;
  config.skip_taskbar = true;
  config.drag_drop_enabled = false;
  config.accept_first_mouse = true;
  return config;
}

void dispatch_update_notification(const shell::AppHandle& app, UpdateNotificationKind kind,
                                  std::string_view version, std::string_view reason) {
  // Built on the calling thread: `version` and `reason` are views whose text may be gone when the
  // posted lambda runs, so the lambda owns the finished string.
  std::string address = update_page_address(kind, version, reason);
  auto posted = app.run_on_main([weak = app.downgrade(), address = std::move(address)] {
    if (auto live = weak.upgrade(); live.valid()) replace_update_window(live, address);
  });
  if (!posted) {
    log::error(kWindowTarget, "Failed to dispatch update notification to main thread: {}",
               posted.error().display());
  }
}

}  // namespace murmurscope::update_manager

namespace murmurscope::update_manager {

shell::LogicalPosition update_window_position(const shell::Monitor& monitor) {
  const auto& area = monitor.work_area;
  // The scale is a divisor below, so a reported value of zero or less counts as 1.
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  // The right edge is taken in physical pixels and divided before the logical width comes off. A
  // work area at (0, 0), 3000 pixels wide at scale 1.5, gives 3000 / 1.5 - 400 = 1600, so the
  // corner is (1600, 0).
  double right = static_cast<double>(area.position.x) + static_cast<double>(area.size.width);
  return shell::LogicalPosition{right / scale - kUpdateWindowWidth,
                                static_cast<double>(area.position.y) / scale};
}

void reveal_update_window(const shell::AppHandle& app) {
  // The card is looked up when the lambda runs, not here, so the window that holds the label at
  // that moment is the one placed; with none there, nothing happens.
  auto posted = app.run_on_main([weak = app.downgrade()] {
    if (auto live = weak.upgrade(); live.valid()) place_and_show_update_window(live);
  });
  if (!posted) {
    log::error(kWindowTarget, "Failed to dispatch update window reveal to main thread: {}",
               posted.error().display());
  }
}

void dismiss_update_notification(const shell::AppHandle& app) {
  auto window = app.get_window(kUpdateWindowLabel);
  if (!window) return;
  // A failed hide does not cancel the delayed destroy, but destroy_update_window leaves a window
  // that still reports itself visible.
  if (auto hidden = window->hide(); !hidden) {
    log::error(kWindowTarget, "Failed to hide update notification window: {}",
               hidden.error().display());
  }
  // Tied to this window: a newer card built within the delay is not the one dismissed.
  app.spawn(destroy_after_delay(app.downgrade(), window), "destroy_update_window");
}

void destroy_update_window(const shell::AppHandle& app,
                           const std::weak_ptr<shell::Window>& dismissed) {
  auto window = app.get_window(kUpdateWindowLabel);
  // Compares identity, not label. An expired `dismissed` locks to null, which cannot equal the
  // non-null `window`, so a newer card survives in that case too.
  if (!window || window != dismissed.lock()) return;
  // `visible` is tested before it is dereferenced, so a failed query falls through to the destroy.
  if (auto visible = window->is_visible(); visible && *visible) return;
  if (auto destroyed = window->destroy(); !destroyed) {
    log::error(kWindowTarget, "Failed to destroy update notification window: {}",
               destroyed.error().display());
  }
}

}  // namespace murmurscope::update_manager
