/*
 * Holds the state that update checks and installations share, and answers whether an update may go
 * ahead now. Copies of a manager point to one Shared block with the probes, the flags and the
 * staged slot, while the manifest address and the intervals are copied per object, so the builder
 * steps belong before the first clone. The application probes keep weak handles and fall back to a
 * fixed answer once it is gone.
 */
#include "update_manager/update_manager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log_pipeline/log.h"
#include "net/url/request_url.h"
#include "shell/core/app/context.h"
#include "transcriber/transcriber.h"
#include "transcript_uploader/transcript_uploader.h"
#include "update_manager/update_check.h"

namespace murmurscope::update_manager {
namespace {

// The doubled braces reach the address unchanged because this text is an argument of fmt::format;
// inside the format string they would shrink to single braces.
constexpr std::string_view kManifestPath =
    "desktop/update-manifest?target={{target}}&arch={{arch}}&current_version={{current_version}}";

}  // namespace

RecordingProbe recording_probe(const shell::AppHandle& app) {
  return [weak = app.downgrade()] {
    auto handle = weak.upgrade();
    // A vanished application counts as recording, which holds back checks and installations.
    if (!handle.valid()) return true;
    return transcriber::transcriber_state(handle)->is_recording_now();
  };
}

UploadsPendingProbe pending_uploads_probe(const shell::AppHandle& app) {
  return [weak = app.downgrade()] {
    auto handle = weak.upgrade();
    // A vanished application counts as having uploads pending, which is the answer that defers an
    // optional update.
    if (!handle.valid()) return true;
    return transcript_uploader::transcript_uploader_state(handle)->uploads_pending_now();
  };
}

UploadsPendingAgeProbe pending_uploads_age_probe(const shell::AppHandle& app) {
  return [weak = app.downgrade()]() -> std::optional<std::chrono::steady_clock::duration> {
    auto handle = weak.upgrade();
    if (!handle.valid()) return std::nullopt;
    return transcript_uploader::transcript_uploader_state(handle)->pending_age_now();
  };
}

UpdateManager::UpdateManager(const shell::AppHandle& app, std::chrono::seconds check_interval,
                             std::chrono::seconds initial_delay, RecordingProbe is_recording)
    : app_(app.downgrade()), check_interval_(check_interval), initial_delay_(initial_delay) {
  shared_->is_recording = std::move(is_recording);
}

UpdateManager UpdateManager::with_upload_pending_check(UploadsPendingProbe probe) && {
  // The probe is replaced without a lock, so this step must come before other threads use the
  // manager or a copy of it.
  shared_->uploads_pending = std::move(probe);
  return std::move(*this);
}

UpdateManager UpdateManager::with_upload_pending_age(UploadsPendingAgeProbe probe) && {
  shared_->uploads_pending_age = std::move(probe);
  return std::move(*this);
}

// Every trailing slash is cut, so a base ending in "/v1//" continues as
// "/v1/desktop/update-manifest" with a single slash between the parts.
std::string update_manifest_url_text(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/{}", api_base, kManifestPath);
}

UpdateManager UpdateManager::build_update_manifest_url(std::string_view api_base,
                                                       SessionTokenProbe token) && {
  std::string text = update_manifest_url_text(api_base);
  // Parsing serves only as a test; the text itself, placeholders included, is what gets stored.
  auto url = net::parse_request_url(text);
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    log::error(kTarget, "Invalid update manifest url {}: {}", text,
               url ? std::string("not an http(s) address") : url.error());
    return std::move(*this);
  }
  manifest_url_ = std::move(text);
  // An empty probe leaves the default in place, since calling an empty std::function throws.
  if (token) shared_->session_token = std::move(token);
  return std::move(*this);
}

UpdateManager UpdateManager::with_clock(SteadyNow now) && {
  shared_->now = std::move(now);
  return std::move(*this);
}

std::optional<std::string> UpdateManager::get_pending_update_version() const {
  std::lock_guard lock(shared_->staged_mutex);
  if (!shared_->staged) return std::nullopt;
  // version() refers into the slot, so the returned copy has to be made while the lock is held.
  return shared_->staged->version();
}

bool UpdateManager::has_staged_update() const {
  std::lock_guard lock(shared_->staged_mutex);
  return shared_->staged.has_value();
}

void UpdateManager::stage(StagedUpdate update) const {
  std::optional<StagedUpdate> dropped;
  {
    std::lock_guard lock(shared_->staged_mutex);
    dropped = std::exchange(shared_->staged, std::move(update));
  }
  // `dropped` (a whole package) is freed here, outside the lock.
}

std::optional<StagedUpdate> UpdateManager::take_staged() const {
  std::lock_guard lock(shared_->staged_mutex);
  return std::exchange(shared_->staged, std::nullopt);
}

bool UpdateManager::is_update_mandatory() const {
  // The flags are copied out so that version parsing happens after the lock is released.
  std::optional<ReleaseFlags> flags;
  {
    std::lock_guard lock(shared_->staged_mutex);
    if (!shared_->staged) return false;
    flags = shared_->staged->flags;
  }
  return is_mandatory(*flags, running_version());
}

bool UpdateManager::should_defer_update() const {
  std::lock_guard lock(shared_->uploads_pending_since_mutex);
  if (!shared_->uploads_pending()) {
    // Once nothing is pending the wait is forgotten, so uploads queued later do not inherit the
    // old start time.
    shared_->uploads_pending_since.reset();
    return false;
  }
  auto now = shared_->now();
  // Uploads queued before this start have waited since then, not since the first look.
  auto since = now;
  // With the limit of 21600 seconds, an upload already 7 hours old (25200 seconds) ends the
  // deferral at the first look, while one that is 1 hour old defers for 5 more hours.
  if (auto age = shared_->uploads_pending_age()) since = now - *age;
  // Only an earlier start replaces the stored one. If the oldest upload finishes while younger
  // ones remain, the wait goes on from the earlier time instead of starting over.
  if (!shared_->uploads_pending_since || since < *shared_->uploads_pending_since)
    shared_->uploads_pending_since = since;
  if (now - *shared_->uploads_pending_since < upload_wait_limit_) return true;
  log::warn(kTarget, "Transcript uploads have been pending for over {} minutes; updating anyway",
            upload_wait_limit_.count() / 60);
  return false;
}

std::string UpdateManager::running_version() const {
  auto app = this->app();
  return app.valid() ? app.context().version : std::string();
}

void UpdateManager::set_signed_in(bool signed_in) const {
  // The exchange reads and sets the flag in one step, so if two threads report a sign-in at once,
  // only one of them sees the old false value and starts the check.
  bool was_signed_in = shared_->signed_in.exchange(signed_in);
  if (!signed_in || was_signed_in) return;
  if (auto app = this->app(); app.valid())
    app.spawn(sign_in_update_check(clone()), "sign_in_update_check");
}

}  // namespace murmurscope::update_manager
