/*
 * Passes a state to the hooks in a fixed order: signed-in flag, event, main window.
 */
#include "auth_manager/state_change.h"

namespace murmurscope::auth_manager {

void on_auth_state_changed(const AuthStateChangeHooks& hooks, AuthState state) {
  if (hooks.set_update_signed_in) hooks.set_update_signed_in(state == AuthState::Authenticated);
  // The result is discarded, so a failed emit does not stop the window step.
  if (hooks.emitter) (void)hooks.emitter->emit("auth:changed", auth_status(state));
  if (state == AuthState::Anonymous && hooks.show_main_window) hooks.show_main_window();
}

StateListener make_auth_state_listener(AuthStateChangeHooks hooks) {
  return [hooks = std::move(hooks)](AuthState state) { on_auth_state_changed(hooks, state); };
}

}  // namespace murmurscope::auth_manager
