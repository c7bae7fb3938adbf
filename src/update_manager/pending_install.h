// The pending-install record: {"version": text} under "pending_install" in "updater.json",
// written before an installer runs and read back by the next start. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/app_handle.h"
#include "shell/plugins/updater/updater.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kUpdaterStore = "updater.json";
inline constexpr std::string_view kPendingInstallKey = "pending_install";

struct PendingInstall {
  std::string version;
};

// The record from its JSON form: an object with a text "version" (other keys ignored) or an array
// of exactly one text; nothing for any other shape.
std::optional<PendingInstall> read_pending_install(const nlohmann::json& value);

// What the update card says when an installation did not happen: the installer's own words
// ("the package is a program for another processor …"), or the updater's text.
std::string install_failure_reason(const shell::plugins::updater::UpdaterError& error);

// Removes the record and saves the file; the error's text on failure.
std::expected<void, std::string> clear_pending_install(const shell::AppHandle& app);

}  // namespace murmurscope::update_manager
