// The update commands' own rules, for the dispatcher. The at-once ones run on the thread that
// delivers commands (the main thread); check_for_updates_now (update_check.h) is a task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app/app_handle.h"
#include "update_manager/update_manager.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kCommandsTarget = "Murmurscope::update_manager::commands";

// Installs the staged update unless a recording runs, or (for an optional update) pending
// uploads still defer it. Reports nothing: the interface cannot tell a refusal from a failure.
void install_pending_update_command(const UpdateManager& manager);

// Opens the update card: kind "installed" only for exactly that text, else "available"; the
// given version, else the staged one; with neither only the warning "show_update_notification
// called with no update staged".
void show_update_notification(const shell::AppHandle& app, const UpdateManager& manager,
                              std::optional<std::string> kind, std::optional<std::string> version);

}  // namespace murmurscope::update_manager
