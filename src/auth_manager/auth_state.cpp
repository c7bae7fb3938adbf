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
  return "anonymous";
}

std::optional<AuthState> auth_state_from_name(std::string_view name) {
  for (auto state : {AuthState::Anonymous, AuthState::Provisioned, AuthState::Checking,
                     AuthState::Authenticated}) {
    if (auth_state_name(state) == name) return state;
  }
  return std::nullopt;
}

nlohmann::json auth_status(AuthState state) {
  return nlohmann::json{{"status", std::string(auth_state_name(state))}};
}

}  // namespace murmurscope::auth_manager
