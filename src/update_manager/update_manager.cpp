#include "update_manager/update_manager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log_pipeline/log.h"
#include "net/url/url_split.h"
#include "transcriber/transcriber.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::update_manager {
namespace {

constexpr std::string_view kManifestPath =
    "desktop/update-manifest?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// One check of the background loop; the check itself comes with the update subsystem.
runtime::Task<void> background_check(UpdateManager manager) {
  if (manager.is_recording()) {
    log::debug(kTarget, "Skipping update check: recording in progress");
    co_return;
  }
  auto guard = co_await manager.check_lock().lock();
  log::debug(kTarget, "Background update check");
}

runtime::Task<void> sign_in_update_check(UpdateManager manager) {
  auto guard = co_await manager.check_lock().lock();
  log::debug(kTarget, "Update check after sign-in");
}

}  // namespace

RecordingProbe recording_probe(const shell::AppHandle& app) {
  return [ref = AppRef(app)] {
    auto handle = ref.lock();
    if (!handle.valid()) return true;
    return transcriber::transcriber_state(handle)->is_recording_now();
  };
}

UploadsPendingProbe pending_uploads_probe(const shell::AppHandle& app) {
  return [ref = AppRef(app)] {
    auto handle = ref.lock();
    if (!handle.valid()) return true;
    return transcript_uploader::transcript_uploader_state(handle)->uploads_pending_now();
  };
}

UpdateManager::UpdateManager(const shell::AppHandle& app, std::chrono::seconds check_interval,
                             std::chrono::seconds initial_delay, RecordingProbe is_recording)
    : app_(app), check_interval_(check_interval), initial_delay_(initial_delay) {
  shared_->is_recording = std::move(is_recording);
}

UpdateManager UpdateManager::with_upload_pending_check(UploadsPendingProbe probe) && {
  shared_->uploads_pending = std::move(probe);
  return std::move(*this);
}

std::string update_manifest_url_text(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/{}", api_base, kManifestPath);
}

UpdateManager UpdateManager::build_update_manifest_url(std::string_view api_base,
                                                       SessionTokenProbe token) && {
  std::string text = update_manifest_url_text(api_base);
  auto parts = net::split_url(text);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http") || parts->host.empty()) {
    log::error(kTarget, "Invalid update manifest url {}: {}", text, "not an absolute http(s) URL");
    return std::move(*this);
  }
  manifest_url_ = std::move(text);
  if (token) shared_->session_token = std::move(token);
  return std::move(*this);
}

std::optional<std::string> UpdateManager::get_pending_update_version() const {
  std::lock_guard lock(shared_->staged_mutex);
  if (!shared_->staged) return std::nullopt;
  return shared_->staged->version;
}

runtime::Task<void> run_update_loop(UpdateManager manager) {
  co_await runtime::sleep_for(manager.initial_delay());
  log::info(kTarget, "Update manager started & checking every {} seconds",
            manager.check_interval().count());
  while (true) {
    if (!manager.app().valid()) co_return;  // the application is gone
    try {
      co_await background_check(manager.clone());
    } catch (...) {
      runtime::report_task_failure("background update check", std::current_exception());
    }
    co_await runtime::sleep_for(manager.check_interval());
  }
}

void UpdateManager::set_signed_in(bool signed_in) const {
  bool was_signed_in = shared_->signed_in.exchange(signed_in);
  if (!signed_in || was_signed_in) return;
  if (auto app = this->app(); app.valid())
    app.spawn(sign_in_update_check(clone()), "sign_in_update_check");
}

}  // namespace murmurscope::update_manager
