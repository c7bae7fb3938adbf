// How the outside world reaches the running application without a window command: the tray
// icon's events, a second launch (also the system opening one of our deep links), and the
// deep-link event. None of them waits: they emit events and start tasks. Main thread, except
// on_deep_link_url, which runs wherever the event is emitted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/app_handle.h"
#include "shell/core/app/native_tray.h"

namespace murmurscope::main {

inline constexpr std::string_view kTrayLeftClickEvent = "tray-icon-left-click";

// A left-button release: focuses "main" while it shows a sign-in or onboarding page, then emits
// "tray-icon-left-click". Every other event is ignored; failures are dropped.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event);

// The icon's own menu while the interface gives it none (signed out, onboarding): "Quit", so that
// the program can always be ended. Its choice asks first, as the interface's "Quit" does.
shell::NativeMenu tray_fallback_menu();
void on_tray_fallback_choice(const shell::AppHandle& app, std::uint64_t token);

// A second launch (its deep link, if any, was handled by the deep-link facility before this):
// emits "tray-icon-left-click" so the interface comes forward.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// The listener of "deep-link://new-url": a payload that carries a sign-in token starts the
// deep-link sign-in task; any other payload is dropped.
void on_deep_link_url(const shell::AppHandle& app, std::string_view payload);

}  // namespace murmurscope::main
