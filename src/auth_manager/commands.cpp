/*
 * Answers the interface's auth commands from the shared manager and takes sign-in tokens out of
 * deep links. A link's payload is first split into addresses, the first usable token among them is
 * picked, and a separate task offers that token to the manager and reports to the interface. The
 * functions keep no state of their own; each task holds a shared_ptr, so the manager outlives the
 * wait.
 */
#include "auth_manager/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "log_pipeline/log.h"
#include "net/url/form.h"
#include "net/url/url_split.h"

namespace murmurscope::auth_manager {
namespace {
constexpr std::string_view kTarget = "Murmurscope";
}

runtime::Task<nlohmann::json> auth_get_state(std::shared_ptr<AuthManager> manager) {
  co_return auth_status(co_await manager->settled_state());
}

runtime::Task<std::expected<nlohmann::json, std::string>> auth_set_token(
    std::shared_ptr<AuthManager> manager, std::string token) {
  auto applied = manager->set_token(token);
  if (!applied) co_return std::unexpected(applied.error());
  // Read back from the manager, because another task may have changed the session since set_token
  // returned.
  co_return auth_status(manager->auth_state());
}

runtime::Task<nlohmann::json> auth_clear(std::shared_ptr<AuthManager> manager) {
  manager->clear_persisted_token();
  co_return auth_status(manager->auth_state());
}

runtime::Task<nlohmann::json> auth_sign_out(std::shared_ptr<AuthManager> manager) {
  manager->sign_out();
  co_return auth_status(manager->auth_state());
}

runtime::Task<nlohmann::json> auth_get_header(std::shared_ptr<AuthManager> manager) {
  auto token = manager->auth_token();
  if (!token) co_return nlohmann::json(nullptr);
  co_return nlohmann::json{{"Authorization", fmt::format("Bearer {}", *token)}};
}

std::optional<std::string> token_from_deep_link(std::string_view address) {
  auto parts = net::split_url(address);
  if (!parts || parts->opaque_path || parts->path != "/token" || !parts->query) return std::nullopt;
  for (auto& [name, value] : net::parse_form(*parts->query)) {
    if (name != "token") continue;
    // Only the first "token" counts, even when it is blank.
    if (base::is_blank(value)) return std::nullopt;
    // A structured binding is not moved implicitly on return, so without the explicit move the
    // string would be copied.
    return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string> parse_deep_link_payload(std::string_view payload) {
  std::vector<std::string> addresses;
  auto parsed = base::parse_json_strict(payload);
  bool read = false;
  // An array counts only if all its items are strings; ["a", 1] is tried as one bare address
  // instead. An empty array passes the test, adds no address and ends with no token.
  if (parsed && parsed->is_array() &&
      std::all_of(parsed->begin(), parsed->end(),
                  [](const nlohmann::json& v) { return v.is_string(); })) {
    for (const auto& value : *parsed) addresses.push_back(value.get<std::string>());
    read = true;
  } else if (parsed && parsed->is_string()) {
    addresses.push_back(parsed->get<std::string>());
    read = true;
  }
  if (!read) addresses.emplace_back(payload);
  for (const auto& address : addresses) {
    if (auto token = token_from_deep_link(address)) return token;
  }
  return std::nullopt;
}

runtime::Task<void> authenticate_from_deep_link(std::shared_ptr<api::EventEmitter> emitter,
                                                std::shared_ptr<AuthManager> manager,
                                                std::string token, std::string payload) {
  // The result has two layers: an empty outer optional means the link was not taken, while an
  // error inside it means the token was taken up but failed its check or was refused beforehand.
  auto outcome = co_await manager->authenticate_if_anonymous(std::move(token));
  if (!outcome) {
    log::info(
        kTarget,
        "Deep-link sign-in ignored: a session is already active; sign out to switch accounts");
    co_return;
  }
  if (!*outcome)
    log::error(kTarget, "Failed to authenticate from deep link: {}", outcome->error().debug());
  // The payload is passed through to_valid_utf8 because nlohmann::json throws when it serialises a
  // string that is not valid UTF-8.
  if (auto emitted =
          emitter->emit("deep-link-received", nlohmann::json(base::to_valid_utf8(payload)));
      !emitted) {
    log::error(kTarget, "Failed to emit deep-link-received event: {}", emitted.error());
  }
}

}  // namespace murmurscope::auth_manager
