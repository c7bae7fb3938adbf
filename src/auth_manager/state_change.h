// The auth manager's state-change listener as the application wires it: it tells the update
// manager whether the user is signed in, emits "auth:changed" with {"status": …} to every
// window, and brings the main window forward when the session became anonymous. Each step
// is a hook the shell and the update manager fill in; a missing hook is skipped. Runs on the
// task that changed the state and returns promptly (window work is posted by the hook).
#pragma once

#include <functional>
#include <memory>

#include "api/event_emitter.h"
#include "auth_manager/auth_manager.h"
#include "auth_manager/auth_state.h"

namespace murmurscope::auth_manager {

struct AuthStateChangeHooks {
  // The update manager, when it is registered: sets its signed-in flag and, on a change from
  // false to true, starts one signed-in update check.
  std::function<void(bool signed_in)> set_update_signed_in{};
  std::shared_ptr<api::EventEmitter> emitter{};
  // Shows and focuses the window "main" if it exists; failures are ignored.
  std::function<void()> show_main_window{};
};

void on_auth_state_changed(const AuthStateChangeHooks& hooks, AuthState state);

// The listener setup_auth_manager is given.
StateListener make_auth_state_listener(AuthStateChangeHooks hooks);

}  // namespace murmurscope::auth_manager
