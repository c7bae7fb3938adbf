// Finding a release: the signed-in manifest first (with the session token), the configured
// fallback manifest when that fails or nobody is signed in. Runtime tasks; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"
#include "shell/plugins/updater/updater.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kBackgroundTarget =
    "Murmurscope::update_manager::background_service";

// The newer release, or nothing; never fails: failures are logged and yield nothing. A release
// found through the signed-in manifest comes without its "Authorization" header, so the package
// download never carries the session token.
runtime::Task<std::optional<shell::plugins::updater::Update>> find_update(
    shell::AppHandle app, std::optional<std::string> manifest_url,
    std::optional<std::string> session_token);

}  // namespace murmurscope::update_manager
