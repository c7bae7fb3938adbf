#include "update_manager/update_window.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "net/url/form.h"
#include "shell/core/app/window.h"

namespace murmurscope::update_manager {
namespace {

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

}  // namespace

std::string_view kind_text(UpdateNotificationKind kind) {
  return kind == UpdateNotificationKind::kInstalled ? "installed" : "available";
}

std::string update_page_address(UpdateNotificationKind kind, std::string_view version) {
  return fmt::format("update-manager.html?{}",
                     net::encode_form({{"kind", std::string(kind_text(kind))},
                                       {"version", std::string(version)}}));
}

shell::WindowConfig update_window_config(std::string page_address) {
  shell::WindowConfig config;
  config.label = std::string(kUpdateWindowLabel);
  config.create = false;
  config.url = std::move(page_address);
  config.title = "Update notification";
  config.width = 400;
  config.height = 100;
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
                                  std::string_view version) {
  std::string address = update_page_address(kind, version);
  auto posted =
      app.run_on_main([app, address = std::move(address)] { replace_update_window(app, address); });
  if (!posted) {
    log::error(kWindowTarget, "Failed to dispatch update notification to main thread: {}",
               posted.error().display());
  }
}

}  // namespace murmurscope::update_manager
