/*
 * Turns a sign-in state into its lower-case name and wraps that name as JSON, such as {"status":
 * "checking"}.
 */
#include "auth_manager/auth_state.h"

namespace murmurscope::auth_manager {

std::string_view auth_state_name(AuthState state) {
  switch (state) {
    case AuthState::Anonymous:
      return "anonymous";
    case AuthState::Provisioned:
      return "provisioned";
    case AuthState::Checking:
      return "checking";
    case AuthState::Authenticated:
      return "authenticated";
  }
  // Reached only by a value outside the four enumerators, for example one cast from an int.
  return "anonymous";
}

nlohmann::json auth_status(AuthState state) {
  return nlohmann::json{{"status", std::string(auth_state_name(state))}};
}

}  // namespace murmurscope::auth_manager
