// The native client of the maker's service API used by sign-in: the base address (ending in
// "/api/v1/"), one pooled HTTP client with the default headers and time-outs, and the token
// refresh and logout calls. It keeps no token: every call is given the one to send.
// Immutable after construction; share it (shared_ptr) and call it from any task.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth_api.h"
#include "api/auth_error.h"
#include "net/http_client/http_client.h"

namespace murmurscope::api {

struct ApiClientOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{90000};
  std::chrono::milliseconds logout_timeout{5000};  // replaces total_timeout for logout
  std::optional<std::string> ca_file{};            // tests: trust this CA instead of the system's
};

// The token of a refresh answer: {"auth_token": text} or an array of that one text; the error
// names the fault, never a value of the answer.
std::expected<std::string, std::string> decode_refresh_body(std::string_view body);

// The base address and an endpoint path joined with exactly one "/".
std::string api_url(std::string_view base_url, std::string_view path);

class ApiClient final : public AuthApi {
 public:
  // Builds the HTTP client; a client that cannot be built ends the process (a broken
  // precondition of set-up).
  explicit ApiClient(std::string base_url, ApiClientOptions options = {});
  // For tests: another HTTP client (for example one that trusts a test CA).
  ApiClient(std::string base_url, std::shared_ptr<net::HttpClient> http,
            ApiClientOptions options = {});

  const std::string& base_url() const { return base_url_; }

  // POST "user/refresh_token": the new token, trimmed, never empty, always a bearer token. A
  // token that is not a bearer token, or a request refused before it left, is Unauthorized:
  // the service could never take it.
  runtime::Task<std::expected<std::string, AuthError>> refresh(std::string token) override;
  // POST "logout", limited to logout_timeout.
  runtime::Task<std::expected<void, AuthError>> logout(std::string token) override;

 private:
  net::HttpRequest bearer_post(std::string_view path, const std::string& token) const;

  std::string base_url_;
  ApiClientOptions options_;
  std::shared_ptr<net::HttpClient> http_;
};

// The HTTP client settings ApiClient uses (default headers, time-outs).
net::HttpClientOptions api_http_options(const ApiClientOptions& options);

}  // namespace murmurscope::api
