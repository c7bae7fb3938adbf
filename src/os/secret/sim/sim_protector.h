// A scriptable protector for tests: a reversible, recognisable transform (not a secret), with
// switches that make protect or unprotect fail. Thread-safe.
#pragma once

#include <atomic>

#include "os/secret/token_protector.h"

namespace murmurscope::os::secret {

class SimProtector final : public TokenProtector {
 public:
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};

  std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) override;
  std::expected<Bytes, std::string> unprotect(
      std::span<const std::uint8_t> protected_bytes) override;

  // The bytes protect() makes of `plain`, for checks on stored values.
  static Bytes protected_form(std::span<const std::uint8_t> plain);
};

}  // namespace murmurscope::os::secret
