/*
 * Turns tray clicks, a second launch and deep links into events and tasks for the running
 * application. A left click and a second launch end in the same event, so one listener in the
 * interface serves both; the click also tries to focus the window first. A deep link instead
 * starts a task on the shared sign-in manager.
 */
#include "main/tray_entry.h"

#include "auth_manager/auth_manager.h"
#include "auth_manager/commands.h"
#include "main/app_event_emitter.h"
#include "main/quit.h"
#include "net/url/url_split.h"
#include "shell/core/app/window.h"

namespace murmurscope::main {
namespace {

constexpr std::uint64_t kQuitToken = 1;

// Tests the start of the path, so "/auth/callback" counts; an address that cannot be split counts
// as neither page.
bool shows_sign_in_or_onboarding(const std::string& address) {
  auto parts = net::split_url(address);
  if (!parts) return false;
  return parts->path.starts_with("/auth") || parts->path.starts_with("/onboarding");
}

void focus_main_on_sign_in_pages(const shell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query and a hidden window both end here.
  if (!visible || !*visible) return;
  auto address = main->url();
  if (!address || !shows_sign_in_or_onboarding(*address)) return;
  (void)main->set_focus();
}

}  // namespace

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event) {
  // Press and release arrive as separate events; acting on the release alone gives one reaction
  // per click.
  if (event.kind != shell::TrayEvent::Kind::kClick || event.button != shell::MouseButton::kLeft ||
      event.state != shell::MouseButtonState::kUp) {
    return;
  }
  focus_main_on_sign_in_pages(app);
  (void)app.emit(kTrayLeftClickEvent);
}

shell::NativeMenu tray_fallback_menu() {
  shell::NativeMenuItem quit;
  quit.token = kQuitToken;
  quit.id = "quit";
  quit.text = "Quit";
  return shell::NativeMenu{{std::move(quit)}};
}

void on_tray_fallback_choice(const shell::AppHandle& app, std::uint64_t token) {
  if (token == kQuitToken) confirm_quit(app);
}

void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  (void)app.emit(kTrayLeftClickEvent);
}

void on_deep_link_url(const shell::AppHandle& app, std::string_view payload) {
  auto token = auth_manager::parse_deep_link_payload(payload);
  if (!token) return;
  auto manager = app.state<auth_manager::AuthManager>();
  // The task can outlive this call, so it gets its own copy of the viewed payload.
  app.spawn(auth_manager::authenticate_from_deep_link(std::make_shared<AppEventEmitter>(app),
                                                      std::move(manager), std::move(*token),
                                                      std::string(payload)),
            "authenticate_from_deep_link");
}

}  // namespace murmurscope::main
