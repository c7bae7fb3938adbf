/*
 * Checks a token's form by setting the trailing "=" aside and testing each character left.
 */
#include "api/bearer_token.h"

namespace murmurscope::api {

bool is_bearer_token(std::string_view token) {
  std::size_t padding = token.size();
  while (padding > 0 && token[padding - 1] == '=') --padding;
  // Refuses "" and "==" alike, as neither has anything before the padding.
  if (padding == 0) return false;
  for (char c : token.substr(0, padding)) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace murmurscope::api
