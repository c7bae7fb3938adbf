/*
 * Carries a staged update through its installation and reports the outcome at a later start.
 * install_pending_update empties the staged slot, saves a record of the version and spawns
 * prepare_then_install, which checks the package on the blocking pool and posts finish_install to
 * the main thread. A failure there, or a recording that has begun, puts the update back and clears
 * the record. Success leaves the record in place for check_pending_install, which compares it with
 * the version then running.
 */
#include "update_manager/pending_install.h"

#include "base/semver.h"
#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "shell/plugins/store/store_plugin.h"
#include "update_manager/update_manager.h"
#include "update_manager/update_window.h"

namespace murmurscope::update_manager {

std::optional<PendingInstall> read_pending_install(const nlohmann::json& value) {
  if (value.is_object()) {
    auto found = value.find("version");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return PendingInstall{found->get<std::string>()};
  }
  if (value.is_array() && value.size() == 1 && value[0].is_string())
    return PendingInstall{value[0].get<std::string>()};
  return std::nullopt;
}

std::expected<void, std::string> clear_pending_install(const shell::AppHandle& app) {
  auto store = shell::plugins::store::open_store(app, kUpdaterStore);
  if (!store) return std::unexpected(store.error().display());
  (*store)->remove(kPendingInstallKey);
  if (auto saved = (*store)->save(); !saved) return std::unexpected(saved.error().display());
  return {};
}

std::string install_failure_reason(const shell::plugins::updater::UpdaterError& error) {
  using Kind = shell::plugins::updater::UpdaterError::Kind;
  // An install error with an empty detail falls through to the general text, as does an error of
  // another kind.
  if (error.kind == Kind::kInstall && !error.detail.empty()) return error.detail;
  return error.display();
}

namespace {

// The check of the new program (it is started once, for up to its bound) runs on the blocking
// pool; the installation itself follows on the main thread.
runtime::Task<void> prepare_then_install(UpdateManager manager,
                                         std::shared_ptr<StagedUpdate> staged) {
  // The lambda keeps its own reference to the staged update, so the package bytes stay alive while
  // the pool thread reads them.
  auto check = [staged] { return staged->update.prepare(staged->bytes); };
  shell::AppHandle app = manager.app();
  if (!app.valid()) co_return;
  auto prepared = co_await app.runtime().spawn_blocking(check);
  // The handle is looked up again because the application may have begun to end while the check
  // ran.
  app = manager.app();
  if (!app.valid()) co_return;
  // The lambda is mutable because it moves the update out of the shared object. The check has
  // returned by now, so nothing else is reading the package.
  auto posted = app.run_on_main([manager, staged, prepared = std::move(prepared)]() mutable {
    manager.finish_install(std::move(*staged), std::move(prepared));
  });
  if (!posted) log::warn(kTarget, "The update was checked after the event loop ended");
}

}  // namespace

void UpdateManager::install_pending_update() const {
  // Taking the update out first means that a second request during the check finds the slot empty
  // and only logs a warning, so the same package is not installed twice.
  auto staged = take_staged();
  if (!staged) {
    log::warn(kTarget, "install_pending_update called with no update staged");
    return;
  }
  shell::AppHandle app = this->app();
  if (!app.valid()) {
    stage(std::move(*staged));
    return;
  }

  // The record is saved before the installer can run, because a successful installation ends this
  // process and leaves no later moment to write it. A store that cannot be opened or saved is
  // logged and does not stop the installation.
  auto store = shell::plugins::store::open_store(app, kUpdaterStore);
  if (!store) {
    log::error(kTarget, "Could not persist pending install record: {}", store.error().display());
  } else {
    (*store)->set(std::string(kPendingInstallKey), nlohmann::json{{"version", staged->version()}});
    if (auto saved = (*store)->save(); !saved)
      log::error(kTarget, "Could not persist pending install record: {}", saved.error().display());
  }
  app.spawn(prepare_then_install(clone(), std::make_shared<StagedUpdate>(std::move(*staged))),
            "update installation");
}

void UpdateManager::finish_install(
    StagedUpdate staged,
    std::expected<void, shell::plugins::updater::UpdaterError> prepared) const {
  shell::AppHandle app = this->app();
  if (!app.valid()) return;
  // Recording is tested again because one may have started during the check. A failed check skips
  // this branch, so its error is still reported while a recording runs.
  if (prepared && is_recording()) {
    // The restart would end it: the update waits for the next "Install & Restart".
    log::info(kTarget, "A recording started while update {} was checked; it stays staged",
              staged.version());
    stage(std::move(staged));
    if (auto cleared = clear_pending_install(app); !cleared)
      log::error(kTarget, "Failed to clear pending install record: {}", cleared.error());
    return;
  }
  // A failed check becomes the result without calling the installer, so both kinds of failure
  // share the steps below.
  auto installed = prepared ? staged.update.install(staged.bytes) : prepared;
  if (installed) return;  // the restart ends this process
  log::error(kTarget, "Failed to install update: {}", installed.error().display());
  // The version is copied before the update is moved back into the slot, since the card still
  // needs it.
  std::string version = staged.version();
  stage(std::move(staged));
  if (auto cleared = clear_pending_install(app); !cleared)
    log::error(kTarget, "Failed to clear pending install record: {}", cleared.error());
  // The user asked for the installation: the card says why it did not happen.
  dispatch_update_notification(app, UpdateNotificationKind::kFailed, version,
                               install_failure_reason(installed.error()));
}

void UpdateManager::check_pending_install() const {
  shell::AppHandle app = this->app();
  if (!app.valid()) return;
  auto store = shell::plugins::store::open_store(app, kUpdaterStore);
  if (!store) {
    log::error(kTarget, "Failed to load pending install record: {}", store.error().display());
    return;
  }
  auto value = (*store)->get(kPendingInstallKey);
  if (!value) return;
  auto record = read_pending_install(*value);
  if (!record) return;

  // With 2.1.0 recorded, a running 2.1.0 or 2.2.0 counts as installed, while a running 2.0.0 means
  // the update did not take effect and is logged as an error.
  if (auto recorded = base::SemVer::parse(record->version); !recorded) {
    log::error(kTarget, "Pending install record holds an invalid version: {}", recorded.error());
  } else if (auto running = base::SemVer::parse(app.context().version); !running) {
    log::error(kTarget, "An update to {} was installed but {} is running", record->version,
               app.context().version);
  } else if (base::compare_with_build(*running, *recorded) >= 0) {
    dispatch_update_notification(app, UpdateNotificationKind::kInstalled, app.context().version);
  } else {
    log::error(kTarget, "An update to {} was installed but {} is running", record->version,
               app.context().version);
  }

  // Reached after each outcome above, so that one installation is not reported again at the next
  // start.
  if (auto cleared = clear_pending_install(app); !cleared) {
    log::error(kTarget, "Failed to clear pending install record: {}", cleared.error());
  }
}

}  // namespace murmurscope::update_manager
