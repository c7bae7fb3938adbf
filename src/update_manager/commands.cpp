/*
 * Puts the guards between an interface request and the update manager: an installation is dropped
 * silently during a recording, and a card needs a version from the caller or the staged slot.
 */
#include "update_manager/commands.h"

#include "log_pipeline/log.h"
#include "update_manager/update_window.h"

namespace murmurscope::update_manager {

void install_pending_update_command(const UpdateManager& manager) {
  if (manager.is_recording()) return;
  // The deferral rule is asked only when the update is not mandatory, so a mandatory one neither
  // waits for uploads nor touches the deferral clock.
  if (manager.is_update_mandatory() || !manager.should_defer_update())
    manager.install_pending_update();
}

void show_update_notification(const shell::AppHandle& app, const UpdateManager& manager,
                              std::optional<std::string> kind, std::optional<std::string> version) {
  auto notification =
      kind == "installed" ? UpdateNotificationKind::kInstalled : UpdateNotificationKind::kAvailable;
  if (!version) version = manager.get_pending_update_version();
  if (!version) {
    log::warn(kCommandsTarget, "show_update_notification called with no update staged");
    return;
  }
  dispatch_update_notification(app, notification, *version);
}

}  // namespace murmurscope::update_manager
