// The update card window ("update-manager"): built hidden and off-screen with the card's page,
// replaced by each new notification. dispatch_update_notification may be called from any thread;
// the window work runs on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/core/app/app_handle.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kWindowTarget = "Murmurscope::update_manager::window";
inline constexpr std::string_view kUpdateWindowLabel = "update-manager";

enum class UpdateNotificationKind { kAvailable, kInstalled };
std::string_view kind_text(UpdateNotificationKind kind);  // "available" / "installed"

// "update-manager.html?kind=…&version=…", form-encoded.
std::string update_page_address(UpdateNotificationKind kind, std::string_view version);
// The card's window settings for `page_address`.
shell::WindowConfig update_window_config(std::string page_address);

// Posts the replacement of the update window (a new hidden card with the page) to the main thread.
void dispatch_update_notification(const shell::AppHandle& app, UpdateNotificationKind kind,
                                  std::string_view version);

}  // namespace murmurscope::update_manager
