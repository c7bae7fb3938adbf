/*
 * Takes an update check from start to finish: find a release, read its flags, defer or download
 * it, then stage it. The background loop and the sign-in check both go through
 * check_and_stage_update, which announces a staged update with a card, while check_for_updates_now
 * follows the same steps and returns its result to the caller. Each check holds the manager's
 * check lock from its first test until staging is done, so checks take turns.
 */
#include "update_manager/update_check.h"

#include "log_pipeline/log.h"
#include "update_manager/background_service.h"
#include "update_manager/update_window.h"

namespace murmurscope::update_manager {
namespace {

namespace updater = shell::plugins::updater;

using Download = std::expected<std::vector<std::uint8_t>, updater::UpdaterError>;

}  // namespace

runtime::Task<void> check_and_stage_update(UpdateManager manager) {
  auto guard = co_await manager.check_lock().lock();
  // Tested under the lock, so a check that had to wait sees what the previous one staged and stops
  // instead of downloading it again.
  bool recording = manager.is_recording();
  if (recording || manager.has_staged_update()) co_return;

  auto update =
      co_await find_update(manager.app(), manager.manifest_url(), manager.session_token());
  if (!update) co_return;

  ReleaseFlags flags = read_release_flags(update->raw_json);
  bool mandatory = is_mandatory(flags, manager.running_version());
  // Deferral is decided before the download, so a waiting release costs no package traffic; a
  // later check has to find it again.
  if (!mandatory && manager.should_defer_update()) {
    log::info(kTarget, "Update {} waits for pending transcript uploads", update->version);
    co_return;
  }

  Download bytes = co_await update->download();
  if (!bytes) {
    log::error(kTarget, "Updater service encountered an error: {}", bytes.error().display());
    co_return;
  }
  // The version is copied first because the update is moved into the slot while the card still
  // needs its text.
  std::string version = update->version;
  manager.stage(StagedUpdate{std::move(*update), std::move(*bytes), std::move(flags)});
  if (auto app = manager.app(); app.valid())
    dispatch_update_notification(app, UpdateNotificationKind::kAvailable, version);
}

runtime::Task<void> sign_in_update_check(UpdateManager manager) {
  co_await check_and_stage_update(std::move(manager));
}

runtime::Task<void> run_update_loop(UpdateManager manager) {
  co_await runtime::sleep_for(manager.initial_delay());
  log::info(kTarget, "Update manager started & checking every {} seconds",
            manager.check_interval().count());
  while (manager.app().valid()) {
    // Without the catch, one exception would end the background checks for good. The sleep stands
    // outside the try block, so a check that throws is also followed by the full interval.
    try {
      co_await check_and_stage_update(manager.clone());
    } catch (...) {
      runtime::report_task_failure("background update check", std::current_exception());
    }
    co_await runtime::sleep_for(manager.check_interval());
  }
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> check_for_updates_now(
    UpdateManager manager) {
  auto guard = co_await manager.check_lock().lock();
  // The staged version is looked at before the recording test, so it is reported even while a
  // recording runs.
  if (auto staged = manager.get_pending_update_version()) co_return staged;
  if (manager.is_recording()) co_return std::unexpected(std::string(kRecordingInProgressText));

  auto update =
      co_await find_update(manager.app(), manager.manifest_url(), manager.session_token());
  if (!update) co_return std::nullopt;

  ReleaseFlags flags = read_release_flags(update->raw_json);
  bool mandatory = is_mandatory(flags, manager.running_version());
  if (!mandatory && manager.should_defer_update()) {
    log::info(kTarget, "Update {} waits for pending transcript uploads", update->version);
    co_return std::unexpected(std::string(kUploadPendingText));
  }

  Download bytes = co_await update->download();
  if (!bytes) {
    log::error(kTarget, "On demand update check failed: {}", bytes.error().display());
    co_return std::nullopt;
  }
  std::string version = update->version;
  manager.stage(StagedUpdate{std::move(*update), std::move(*bytes), std::move(flags)});
  co_return version;
}

}  // namespace murmurscope::update_manager
