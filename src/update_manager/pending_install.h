// The pending-install record: {"version": text} under "pending_install" in "updater.json",
// written before an installer runs and read back by the next start. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/app_handle.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kUpdaterStore = "updater.json";
inline constexpr std::string_view kPendingInstallKey = "pending_install";

struct PendingInstall {
  std::string version;
};

// The record from its JSON form: an object with a text "version" (other keys ignored) or an array
// of exactly one text; nothing for any other shape.
std::optional<PendingInstall> read_pending_install(const nlohmann::json& value);

// Removes the record and saves the file; the error's text on failure.
std::expected<void, std::string> clear_pending_install(const shell::AppHandle& app);

}  // namespace murmurscope::update_manager
