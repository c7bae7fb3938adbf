// The update checks: the background loop, the check after a sign-in and the on-demand check of
// the interface. All are runtime tasks serialised by the manager's check lock; none holds the
// staged slot across a wait.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "update_manager/update_manager.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kRecordingInProgressText = "Recording in progress";
inline constexpr std::string_view kUploadPendingText = "Transcript upload pending";

// One background check: skipped while a recording runs or an update is staged; otherwise finds,
// classifies, defers or downloads, verifies and stages a release and announces it with the
// "available" card. Every outcome is logged or silent; never fails.
runtime::Task<void> check_and_stage_update(UpdateManager manager);

// The check after a sign-in: one check_and_stage_update, no initial delay.
runtime::Task<void> sign_in_update_check(UpdateManager manager);

// Waits the initial delay, logs "Update manager started & checking every {} seconds", then one
// check per interval (counted from the end of the previous check) while the application lives.
runtime::Task<void> run_update_loop(UpdateManager manager);

// The interface's check: the staged version at once when there is one; else errors
// "Recording in progress" or "Transcript upload pending"; else the newly staged version, or
// nothing when no update was found or its download failed. Opens no window.
runtime::Task<std::expected<std::optional<std::string>, std::string>> check_for_updates_now(
    UpdateManager manager);

}  // namespace murmurscope::update_manager
