// The update manager: one shared service that decides when the application looks for, stages and
// installs updates. Copies share every mutable part, so the background loop's copy and the
// registered one see the same flags and staged update. Built and registered by the set-up hook;
// every member may be called from any thread unless its comment says otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/async_mutex.h"
#include "shell/core/app/app_handle.h"
#include "shell/plugins/updater/updater.h"
#include "update_manager/release_rules.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kTarget = "Murmurscope::update_manager";

inline constexpr std::chrono::seconds kCheckInterval{600};
inline constexpr std::chrono::seconds kInitialDelay{5};
inline constexpr std::chrono::seconds kUploadWaitLimit{21600};

using RecordingProbe = std::function<bool()>;
using UploadsPendingProbe = std::function<bool()>;
// How long the oldest pending upload has waited, across restarts; none when unknown.
using UploadsPendingAgeProbe = std::function<std::optional<std::chrono::steady_clock::duration>()>;
using SessionTokenProbe = std::function<std::optional<std::string>()>;
// The monotonic clock of the deferral rule (tests give their own).
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// True while a recording runs or its state cannot be read without waiting.
RecordingProbe recording_probe(const shell::AppHandle& app);
// True while transcript uploads are queued or running (a busy uploader counts as pending).
UploadsPendingProbe pending_uploads_probe(const shell::AppHandle& app);
// The age of the oldest queued transcript upload (unknown while the uploader is busy).
UploadsPendingAgeProbe pending_uploads_age_probe(const shell::AppHandle& app);

// A downloaded, verified update waiting to be installed. Moved whole, never edited in place.
struct StagedUpdate {
  shell::plugins::updater::Update update;  // its headers no longer carry "Authorization"
  std::vector<std::uint8_t> bytes;         // the package, verified against the trusted key
  ReleaseFlags flags;
  const std::string& version() const { return update.version; }
};

class UpdateManager {
 public:
  UpdateManager(const shell::AppHandle& app, std::chrono::seconds check_interval,
                std::chrono::seconds initial_delay, RecordingProbe is_recording);

  // Builder steps, each taking the manager and returning it.
  UpdateManager with_upload_pending_check(UploadsPendingProbe probe) &&;
  // Lets the deferral count from when the oldest pending upload was queued, also when that was
  // before this start.
  UpdateManager with_upload_pending_age(UploadsPendingAgeProbe probe) &&;
  // Sets the signed-in manifest address (the base without its trailing "/", then
  // "/desktop/update-manifest?…" with the updater's placeholders) and the token probe; an address
  // that does not parse is logged "Invalid update manifest url {}: {}" and nothing changes.
  UpdateManager build_update_manifest_url(std::string_view api_base, SessionTokenProbe token) &&;
  // Replaces the deferral rule's clock.
  UpdateManager with_clock(SteadyNow now) &&;

  // A second handle on the same manager.
  UpdateManager clone() const { return *this; }

  shell::AppHandle app() const { return app_.upgrade(); }
  const std::optional<std::string>& manifest_url() const { return manifest_url_; }
  std::chrono::seconds check_interval() const { return check_interval_; }
  std::chrono::seconds initial_delay() const { return initial_delay_; }
  std::chrono::seconds upload_wait_limit() const { return upload_wait_limit_; }

  bool is_recording() const { return shared_->is_recording(); }
  bool uploads_pending() const { return shared_->uploads_pending(); }
  std::optional<std::string> session_token() const { return shared_->session_token(); }
  bool signed_in() const { return shared_->signed_in.load(); }
  // The auth manager's report of whether the user is signed in: keeps the flag, and a change from
  // signed out to signed in starts one update check.
  void set_signed_in(bool signed_in) const;

  runtime::AsyncMutex& check_lock() const { return shared_->check_lock; }
  // The staged update's version, or nothing.
  std::optional<std::string> get_pending_update_version() const;
  bool has_staged_update() const;
  // Puts `update` into the staged slot; whatever it held is dropped.
  void stage(StagedUpdate update) const;
  // Takes the staged update out; the slot is empty afterwards.
  std::optional<StagedUpdate> take_staged() const;
  // An update is staged and mandatory for the running version.
  bool is_update_mandatory() const;

  // True while an optional update must wait for pending transcript uploads: pending uploads
  // start the clock (at their age when the age probe knows it), none clear it, and from the
  // wait limit on the answer is false with the warning "Transcript uploads have been pending for
  // over {} minutes; updating anyway".
  bool should_defer_update() const;

  // The running (package) version's text; empty once the application is gone.
  std::string running_version() const;

  // Takes the staged update, writes the pending-install record and has the package checked off
  // the main thread (the installer starts the new program once, for up to its bound); then, on
  // the main thread, finish_install(). Returns before the check ends. Main thread.
  void install_pending_update() const;
  // Hands the checked package to the installer; a failed or refused check or install puts the
  // update back, removes the record and opens the update card saying why; a recording that
  // started meanwhile keeps it staged. Success ends the process (through a restart). Main thread.
  void finish_install(StagedUpdate staged,
                      std::expected<void, shell::plugins::updater::UpdaterError> prepared) const;

  // Reads the pending-install record of "updater.json" at start: shows the "installed" notice when
  // the recorded version took effect, logs a mismatch otherwise, and removes the record. Main
  // thread; never fails.
  void check_pending_install() const;

 private:
  struct Shared {
    RecordingProbe is_recording;
    UploadsPendingProbe uploads_pending = [] { return false; };
    UploadsPendingAgeProbe uploads_pending_age = [] {
      return std::optional<std::chrono::steady_clock::duration>();
    };
    SessionTokenProbe session_token = [] { return std::optional<std::string>(); };
    std::atomic<bool> signed_in{false};
    runtime::AsyncMutex check_lock;
    std::mutex staged_mutex;
    std::optional<StagedUpdate> staged;
    std::mutex uploads_pending_since_mutex;
    std::optional<std::chrono::steady_clock::time_point> uploads_pending_since;
    SteadyNow now = [] { return std::chrono::steady_clock::now(); };
  };

  // Weak: the runtime that runs the background loop belongs to the application.
  shell::WeakAppHandle app_;
  std::optional<std::string> manifest_url_;
  std::chrono::seconds check_interval_;
  std::chrono::seconds initial_delay_;
  std::chrono::seconds upload_wait_limit_ = kUploadWaitLimit;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The manifest address for `api_base`, before parsing.
std::string update_manifest_url_text(std::string_view api_base);

}  // namespace murmurscope::update_manager
