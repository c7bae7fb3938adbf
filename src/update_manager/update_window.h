// The update card window ("update-manager"): built hidden and off-screen with the card's page,
// replaced by each new notification. dispatch_update_notification may be called from any thread;
// the window work runs on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/geometry.h"
#include "shell/core/window_config/window_config.h"

namespace murmurscope::update_manager {

inline constexpr std::string_view kWindowTarget = "Murmurscope::update_manager::window";
inline constexpr std::string_view kUpdateWindowLabel = "update-manager";

inline constexpr double kUpdateWindowWidth = 400;  // logical units

// kFailed: the staged update could not be installed; the card says why.
enum class UpdateNotificationKind { kAvailable, kInstalled, kFailed };
std::string_view kind_text(UpdateNotificationKind kind);  // "available" / "installed" / "failed"

// "update-manager.html?kind=…&version=…", form-encoded, with "&reason=…" when one is given.
std::string update_page_address(UpdateNotificationKind kind, std::string_view version,
                                std::string_view reason = {});
// The card's window settings for `page_address`.
shell::WindowConfig update_window_config(std::string page_address);

// Posts the replacement of the update window (a new hidden card with the page) to the main thread.
void dispatch_update_notification(const shell::AppHandle& app, UpdateNotificationKind kind,
                                  std::string_view version, std::string_view reason = {});

// The card's logical top-left corner on `monitor`: its right edge on the work area's right edge,
// its top edge on the work area's top edge.
shell::LogicalPosition update_window_position(const shell::Monitor& monitor);

inline constexpr std::chrono::milliseconds kDismissDestroyDelay{25};

// The page asks to be shown: posts the placement (top-right corner of the work area of the
// monitor under the cursor) and the show to the main thread. Any thread; never fails.
void reveal_update_window(const shell::AppHandle& app);
// The page was dismissed: hides the card now and destroys it kDismissDestroyDelay later unless it
// was shown again meanwhile. A newer card built in that time is left alone. Any thread.
void dismiss_update_notification(const shell::AppHandle& app);

// The delayed destroy of a dismissed card (main thread): destroys `dismissed` when it is still
// the "update-manager" window and is hidden (or its visibility cannot be read).
void destroy_update_window(const shell::AppHandle& app,
                           const std::weak_ptr<shell::Window>& dismissed);

}  // namespace murmurscope::update_manager
