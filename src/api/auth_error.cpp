/*
 * Renders an AuthError as plain text or in a debug form; for Unauthorized both ignore the text
 * field.
 */
#include "api/auth_error.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::api {

std::string AuthError::display() const {
  switch (kind) {
    case Kind::RefreshTokenError:
      return fmt::format("RefreshTokenError: {}", text);
    case Kind::Unauthorized:
      return "Unauthorized 401";
    case Kind::LogoutError:
      return fmt::format("LogoutError: {}", text);
  }
  // The cases cover every named kind, so only a value outside the enum gets here.
  return text;
}

std::string AuthError::debug() const {
  switch (kind) {
    case Kind::RefreshTokenError:
      return base::debug_variant("RefreshTokenError", text);
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::LogoutError:
      return base::debug_variant("LogoutError", text);
  }
  return text;
}

}  // namespace murmurscope::api
