// The auth commands of the interface and the deep-link sign-in, as plain functions over the
// shared AuthManager (the command dispatcher reads the arguments and injects the manager).
// All run as tasks on the shell runtime and may run at the same time; the manager serialises.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/event_emitter.h"
#include "auth_manager/auth_manager.h"
#include "runtime/runtime.h"

namespace murmurscope::auth_manager {

// {"status": …} of settled_state (may wait up to 30 s while the first refresh runs).
runtime::Task<nlohmann::json> auth_get_state(std::shared_ptr<AuthManager> manager);
// {"status": …} after the token was set; error "auth token cannot be blank".
runtime::Task<std::expected<nlohmann::json, std::string>> auth_set_token(
    std::shared_ptr<AuthManager> manager, std::string token);
runtime::Task<nlohmann::json> auth_clear(std::shared_ptr<AuthManager> manager);
// Answers without waiting for the server logout.
runtime::Task<nlohmann::json> auth_sign_out(std::shared_ptr<AuthManager> manager);
// {"Authorization": "Bearer …"} while authenticated with a token, else null.
runtime::Task<nlohmann::json> auth_get_header(std::shared_ptr<AuthManager> manager);

// The token of the first address in a deep-link payload (a JSON array of address strings,
// one JSON string, or one bare address) whose path is "/token" and whose first "token" query
// value is not blank.
std::optional<std::string> parse_deep_link_payload(std::string_view payload);
std::optional<std::string> token_from_deep_link(std::string_view address);

// The deep-link sign-in task. The token is taken only while the session is anonymous (a link
// from elsewhere must not switch a signed-in user to another account); a link that arrives
// while the saved token is being checked waits for that check. A taken token is checked and
// "deep-link-received" is emitted last, with the raw payload as one JSON string, whatever the
// check's outcome. An ignored link only logs an info line and emits nothing: the interface
// takes the event for a completed sign-in.
runtime::Task<void> authenticate_from_deep_link(std::shared_ptr<api::EventEmitter> emitter,
                                                std::shared_ptr<AuthManager> manager,
                                                std::string token, std::string payload);

}  // namespace murmurscope::auth_manager
