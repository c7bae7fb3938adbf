// The service calls the auth manager makes, as a role: ApiClient is the real one, tests
// give the manager a fake. Implementations are shared between tasks and must allow
// concurrent calls.
#pragma once

#include <expected>
#include <string>

#include "api/auth_error.h"
#include "runtime/runtime.h"

namespace murmurscope::api {

class AuthApi {
 public:
  virtual ~AuthApi() = default;
  // A fresh session token (trimmed, never empty) in exchange for `token`.
  virtual runtime::Task<std::expected<std::string, AuthError>> refresh(std::string token) = 0;
  // Tells the service that `token` is signed out.
  virtual runtime::Task<std::expected<void, AuthError>> logout(std::string token) = 0;
};

}  // namespace murmurscope::api
