// The error of the sign-in calls to the maker's service (token refresh and logout).
// Plain value type; any thread.
#pragma once

#include <string>

namespace murmurscope::api {

struct AuthError {
  enum class Kind { RefreshTokenError, Unauthorized, LogoutError };
  Kind kind = Kind::RefreshTokenError;
  std::string text{};  // empty for Unauthorized

  static AuthError refresh_failed(std::string text) {
    return {Kind::RefreshTokenError, std::move(text)};
  }
  static AuthError unauthorized() { return {Kind::Unauthorized, {}}; }
  static AuthError logout_failed(std::string text) { return {Kind::LogoutError, std::move(text)}; }

  // "RefreshTokenError: …", "Unauthorized 401", "LogoutError: …"
  std::string display() const;
  // RefreshTokenError("…"), Unauthorized, LogoutError("…")
  std::string debug() const;
  bool operator==(const AuthError&) const = default;
};

}  // namespace murmurscope::api
