// The command start_google_oauth: a Google sign-in through the user's browser and the
// loopback callback server. It resolves only when the flow has ended, always with
// {"success": bool, "error": text or null} (in that key order), and hands the code to the interface
// in the event "message". Runs as a task on the shell runtime; several may run at once.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/event_emitter.h"
#include "runtime/runtime.h"

namespace murmurscope::oauth {

struct GoogleSignInRequest {
  std::string client_id;
  std::string scope;
  bool include_granted_scopes = false;
  std::string state;
};

// Reads the "request" argument: an object with the four keys (other keys ignored) or an
// array of the four values in order. Duplicate keys are refused by the strict JSON reader
// before this is reached.
std::expected<GoogleSignInRequest, std::string> read_google_sign_in_request(
    const nlohmann::json& value);

// Opens a URL in the default browser without waiting for it; the shell provides it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

struct GoogleOAuthConfig {
  std::string authorize_endpoint;  // https, path "/o/oauth2/v2/auth" (a setting)
  std::string site_url;            // the maker's web site, for the answer pages (a setting)
  std::uint16_t preferred_port = 51789;
  std::chrono::steady_clock::duration callback_wait = std::chrono::seconds(300);
  std::chrono::milliseconds idle_timeout{10000};
};

// The authorisation URL: the endpoint with the eight query pairs in their fixed order.
std::expected<std::string, std::string> build_authorization_url(std::string_view endpoint,
                                                                const GoogleSignInRequest& request,
                                                                std::string_view redirect_uri);

runtime::Task<nlohmann::ordered_json> start_google_oauth(runtime::Runtime& runtime,
                                                         GoogleOAuthConfig config,
                                                         std::shared_ptr<UrlOpener> opener,
                                                         std::shared_ptr<api::EventEmitter> emitter,
                                                         GoogleSignInRequest request);

}  // namespace murmurscope::oauth
