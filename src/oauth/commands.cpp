/*
 * Turns a JSON request into a Google sign-in: the fields are checked, an authorization URL is
 * built from them, and the browser is sent there while a loopback server waits for the answer. The
 * server has to be bound before the URL is built, because the redirect address contains its port.
 * The code that comes back leaves as an emitted event, while the command's own answer carries just
 * success or an error text. Failures travel as strings and become JSON in the outermost task.
 */
#include "oauth/commands.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "net/url/form.h"
#include "net/url/url_split.h"
#include "oauth/server.h"

namespace murmurscope::oauth {
namespace {
constexpr std::string_view kTarget = "Murmurscope::oauth::commands";
}

std::expected<GoogleSignInRequest, std::string> read_google_sign_in_request(
    const nlohmann::json& value) {
  GoogleSignInRequest request;
  // The type of `out` decides which JSON type is accepted, so one lambda serves the boolean and
  // the strings. The check has to come before get<T>(), which throws on a mismatch; this way the
  // caller gets an error naming the field.
  auto take = [](const nlohmann::json& field, const char* name,
                 auto& out) -> std::expected<void, std::string> {
    using T = std::decay_t<decltype(out)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (!field.is_boolean())
        return std::unexpected(fmt::format("invalid type for `{}`: expected a boolean", name));
    } else {
      if (!field.is_string())
        return std::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    }
    out = field.get<T>();
    return {};
  };
  // This order is also the order of the array form and must agree with the cases in `assign`,
  // where index 2 is the boolean.
  const char* names[] = {"client_id", "scope", "include_granted_scopes", "state"};
  auto assign = [&](std::size_t index,
                    const nlohmann::json& field) -> std::expected<void, std::string> {
    switch (index) {
      case 0:
        return take(field, names[0], request.client_id);
      case 1:
        return take(field, names[1], request.scope);
      case 2:
        return take(field, names[2], request.include_granted_scopes);
      default:
        return take(field, names[3], request.state);
    }
  };
  // Positions replace names here: ["id", "email", true, "xyz"] sets client_id, scope,
  // include_granted_scopes and state. The length is checked first because indexing a const array
  // past its end is undefined.
  if (value.is_array()) {
    if (value.size() != 4)
      return std::unexpected(fmt::format("invalid length {}, expected 4 values", value.size()));
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto taken = assign(i, value[i]); !taken) return std::unexpected(taken.error());
    }
    return request;
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  // Fields are read in the order of `names`, so with several bad fields the error names the first
  // in that order. A key holding null counts as present and fails the type check instead.
  for (std::size_t i = 0; i < 4; ++i) {
    auto found = value.find(names[i]);
    if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", names[i]));
    if (auto taken = assign(i, *found); !taken) return std::unexpected(taken.error());
  }
  return request;
}

std::expected<std::string, std::string> build_authorization_url(std::string_view endpoint,
                                                                const GoogleSignInRequest& request,
                                                                std::string_view redirect_uri) {
  auto parts = net::split_url(endpoint);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http")) {
    return std::unexpected(std::string("invalid authorization endpoint"));
  }
  // The fragment is cut off because a query appended behind '#' would belong to the fragment and
  // not reach the server. Without a '#', find() gives npos and substr() keeps the whole text.
  std::string base(endpoint.substr(0, endpoint.find('#')));
  std::string query = net::encode_form(
      {{"response_type", "code"},
       {"client_id", request.client_id},
       {"redirect_uri", std::string(redirect_uri)},
       {"scope", request.scope},
       {"access_type", "offline"},
       {"prompt", "consent"},
       {"state", request.state},
       {"include_granted_scopes", request.include_granted_scopes ? "true" : "false"}});
  // An endpoint without a query gets "?" first. One ending in a bare "?" takes the pairs directly,
  // and one ending in "?x=1" needs "&" before them.
  if (!parts->query) return base + "?" + query;
  return base + (parts->query->empty() ? "" : "&") + query;
}

namespace {

// Runs the steps in order and ends at the first failure. The parameters are references held across
// suspension points, so the caller must keep the objects alive until this task has finished.
runtime::Task<std::expected<void, std::string>> run_flow(runtime::Runtime& runtime,
                                                         const GoogleOAuthConfig& config,
                                                         UrlOpener& opener,
                                                         api::EventEmitter& emitter,
                                                         const GoogleSignInRequest& request) {
  auto created = OAuthServer::create(runtime, {.preferred_port = config.preferred_port,
                                               .site_url = config.site_url,
                                               .expected_state = request.state,
                                               .idle_timeout = config.idle_timeout});
  if (!created)
    co_return std::unexpected(fmt::format("Failed to create OAuth server: {}", created.error()));
  // The coroutine frame owns the server, so each early co_return below destroys it, and its
  // destructor shuts the listener down.
  std::unique_ptr<OAuthServer> server = std::move(*created);
  if (auto started = server->start(); !started) {
    co_return std::unexpected(fmt::format("Failed to start OAuth server: {}", started.error()));
  }
  // The port is the one really bound, which differs from the preferred one when that was taken.
  // The numeric address matches the IPv4 loopback listener.
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", server->port());
  auto url = build_authorization_url(config.authorize_endpoint, request, redirect_uri);
  if (!url) co_return std::unexpected(fmt::format("Failed to parse OAuth URL: {}", url.error()));
  log::info(kTarget, "Opening OAuth URL: {}", *url);
  if (auto opened = opener.open_url(*url); !opened) {
    co_return std::unexpected(fmt::format("Failed to open browser: {}", opened.error()));
  }
  auto received = co_await server->wait_for_callback(config.callback_wait);
  if (!received)
    co_return std::unexpected(
        fmt::format("Failed to receive OAuth callback: {}", received.error()));
  if (!received->success) {
    co_return std::unexpected(
        fmt::format("OAuth failed: {}", received->error.value_or("Unknown error")));
  }
  if (!received->code) co_return std::unexpected(std::string("OAuth success but no code provided"));
  log::info(kTarget, "Received OAuth code, sending to frontend");
  // The redirect URI travels with the code because the OAuth token exchange has to repeat the same
  // value, and its port can change from one sign-in to the next.
  nlohmann::json payload = {{"type", "google_oauth_code"},
                            {"payload",
                             {{"code", *received->code},
                              {"redirect_uri", redirect_uri},
                              {"state", received->state.value_or("")}}}};
  if (auto emitted = emitter.emit("message", payload); !emitted) {
    co_return std::unexpected(fmt::format("Failed to emit code to frontend: {}", emitted.error()));
  }
  log::info(kTarget, "Google OAuth flow completed successfully");
  co_return std::expected<void, std::string>{};
}

}  // namespace

// Config, pointers and request are taken by value so that they live in this coroutine's frame
// while run_flow works on references to them. The runtime is a plain reference and must outlive
// the task.
runtime::Task<nlohmann::ordered_json> start_google_oauth(runtime::Runtime& runtime,
                                                         GoogleOAuthConfig config,
                                                         std::shared_ptr<UrlOpener> opener,
                                                         std::shared_ptr<api::EventEmitter> emitter,
                                                         GoogleSignInRequest request) {
  log::info(kTarget, "Starting Google OAuth flow");
  auto outcome = co_await run_flow(runtime, config, *opener, *emitter, request);
  if (!outcome) {
    log::error(kTarget, "Google OAuth failed: {}", outcome.error());
    co_return nlohmann::ordered_json{{"success", false}, {"error", outcome.error()}};
  }
  co_return nlohmann::ordered_json{{"success", true}, {"error", nullptr}};
}

}  // namespace murmurscope::oauth
