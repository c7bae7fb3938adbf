/*
 * Exchanges a session token for a new one, or signs it out, by POST requests to the service. Both
 * calls start from bearer_post, then sort the outcome in a fixed order: a transport error first,
 * then the status, and for refresh also the body. Their failures come back as AuthError values,
 * while a client that cannot be built ends the process in the constructor. Neither call changes a
 * member, so tasks can share one object.
 */
#include "api/api_client.h"

#include <fmt/format.h>

#include "api/bearer_token.h"
#include "base/fatal_stop.h"
#include "base/json.h"
#include "base/text.h"

namespace murmurscope::api {
namespace {

// A refresh answer is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

}  // namespace

std::expected<std::string, std::string> decode_refresh_body(std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  const nlohmann::json& value = *parsed;
  if (value.is_array()) {
    if (value.size() != 1) {
      return std::unexpected(
          fmt::format("expected an array of one element, found {}", value.size()));
    }
    // The array form holds the bare text: ["abc"] gives abc, just as {"auth_token": "abc"} does.
    // The size check above makes index 0 valid.
    if (!value[0].is_string())
      return std::unexpected(std::string("\"auth_token\" is not a string"));
    return value[0].get<std::string>();
  }
  if (!value.is_object()) {
    return std::unexpected(std::string("expected an object with \"auth_token\""));
  }
  // Other members are ignored. A null value is reported as not a string, not as missing.
  auto found = value.find("auth_token");
  if (found == value.end()) return std::unexpected(std::string("missing field \"auth_token\""));
  if (!found->is_string()) return std::unexpected(std::string("\"auth_token\" is not a string"));
  return found->get<std::string>();
}

// Strips every slash at the seam and puts one back: "host/v1//" and "/logout" give
// "host/v1/logout". An empty path leaves the base with one slash at its end.
std::string api_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", base_url, path);
}

net::HttpClientOptions api_http_options(const ApiClientOptions& options) {
  net::HttpClientOptions http;
  http.default_headers = {{"Accept", "application/json"},
                          {"Content-Type", "application/json"},
                          {"X-Client-Name", "windows"}};
  http.connect_timeout = options.connect_timeout;
  http.total_timeout = options.total_timeout;
  http.ca_file = options.ca_file;
  return http;
}

ApiClient::ApiClient(std::string base_url, ApiClientOptions options)
    : base_url_(std::move(base_url)), options_(std::move(options)) {
  auto http = net::make_http_client(api_http_options(options_));
  if (!http) {
    base::fatal_stop(
        fmt::format("Failed to build the API client's HTTP client: {}", http.error().message));
  }
  http_ = std::move(*http);
}

// The given client keeps its own settings. Of the options only logout_timeout still has an effect,
// since the others are read just when the first constructor builds a client.
ApiClient::ApiClient(std::string base_url, std::shared_ptr<net::HttpClient> http,
                     ApiClientOptions options)
    : base_url_(std::move(base_url)), options_(std::move(options)), http_(std::move(http)) {}

net::HttpRequest ApiClient::bearer_post(std::string_view path, const std::string& token) const {
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = api_url(base_url_, path);
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)}};
  request.max_response_bytes = kMaxAnswerBytes;
  return request;
}

runtime::Task<std::expected<std::string, AuthError>> ApiClient::refresh(std::string token) {
  // A token that cannot be sent can never be accepted either: it is as good as refused.
  if (!is_bearer_token(token)) co_return std::unexpected(AuthError::unauthorized());
  auto response = co_await http_->request(bearer_post("user/refresh_token", token));
  if (!response) {
    if (response.error().kind == net::HttpError::Kind::InvalidRequest)
      co_return std::unexpected(AuthError::unauthorized());
    co_return std::unexpected(AuthError::refresh_failed(response.error().message));
  }
  // Must come before the general status check: 401 is no success either and would otherwise turn
  // into a RefreshTokenError, hiding that the token itself was refused.
  if (response->status == 401) co_return std::unexpected(AuthError::unauthorized());
  if (!response->is_success()) {
    co_return std::unexpected(AuthError::refresh_failed(fmt::format(
        "Failed to refresh token with status: {}", net::status_text(response->status))));
  }
  auto decoded = decode_refresh_body(response->body);
  if (!decoded) {
    co_return std::unexpected(AuthError::refresh_failed(
        fmt::format("Failed to deserialize refresh token response: {}", decoded.error())));
  }
  std::string_view trimmed = base::trim_white_space(*decoded);
  // is_bearer_token would refuse an empty text too; testing it first gives this case its own
  // message.
  if (trimmed.empty())
    co_return std::unexpected(AuthError::refresh_failed("Server returned an empty auth_token"));
  // Trimming cleans only the ends, so "ab cd" gets this far. Handing it out would make the next
  // refresh fail as Unauthorized before anything is sent.
  if (!is_bearer_token(trimmed)) {
    co_return std::unexpected(
        AuthError::refresh_failed("Server returned an auth_token that is not a bearer token"));
  }
  co_return std::string(trimmed);
}

runtime::Task<std::expected<void, AuthError>> ApiClient::logout(std::string token) {
  auto request = bearer_post("logout", token);
  request.total_timeout = options_.logout_timeout;
  auto response = co_await http_->request(std::move(request));
  if (!response) co_return std::unexpected(AuthError::logout_failed(response.error().message));
  // Unlike in refresh, 401 has no case of its own: it comes back as a LogoutError with the status
  // in its text. The body of a successful answer is not read.
  if (!response->is_success()) {
    co_return std::unexpected(AuthError::logout_failed(
        fmt::format("Logout failed with status {}", net::status_text(response->status))));
  }
  co_return std::expected<void, AuthError>{};
}

}  // namespace murmurscope::api
