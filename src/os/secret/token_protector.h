// Protection of a secret kept on disk (the session token) so that only the same user can
// read it back: the stand-in for the per-user data protection of Windows. Backends: `linux`
// (libsodium secretbox under a key in the desktop's Secret Service, else in a per-user key file)
// and `sim` (scriptable, for tests).
// Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace murmurscope::os::secret {

using Bytes = std::vector<std::uint8_t>;

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  virtual std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) = 0;
  // Fails for anything this protector did not make (for example an old unprotected value).
  virtual std::expected<Bytes, std::string> unprotect(
      std::span<const std::uint8_t> protected_bytes) = 0;
};

}  // namespace murmurscope::os::secret
