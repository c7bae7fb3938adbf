/*
 * Turns bytes into a marked, masked form and back, with no key and no state but the two failure
 * switches, which are read at every call. The mask is an XOR, so applying it a second time
 * restores the input.
 */
#include "os/secret/sim/sim_protector.h"

#include <algorithm>

namespace murmurscope::os::secret {
namespace {
constexpr std::uint8_t kPrefix[4] = {'S', 'I', 'M', ':'};
constexpr std::uint8_t kMask = 0x5A;
}  // namespace

Bytes SimProtector::protected_form(std::span<const std::uint8_t> plain) {
  Bytes out(std::begin(kPrefix), std::end(kPrefix));
  // For example, 'A' (0x41) becomes 0x1B after the four prefix bytes; empty input gives the prefix
  // alone.
  for (std::uint8_t byte : plain) out.push_back(byte ^ kMask);
  return out;
}

std::expected<Bytes, std::string> SimProtector::protect(std::span<const std::uint8_t> plain) {
  if (fail_protect.load()) return std::unexpected(std::string("simulated protection failure"));
  return protected_form(plain);
}

std::expected<Bytes, std::string> SimProtector::unprotect(
    std::span<const std::uint8_t> protected_bytes) {
  if (fail_unprotect.load()) return std::unexpected(std::string("simulated unprotection failure"));
  // The size test comes first because std::equal would read four bytes. Exactly the prefix passes
  // and gives an empty result.
  if (protected_bytes.size() < sizeof kPrefix ||
      !std::equal(std::begin(kPrefix), std::end(kPrefix), protected_bytes.begin())) {
    return std::unexpected(std::string("Not a protected value"));
  }
  Bytes out;
  for (std::size_t i = sizeof kPrefix; i < protected_bytes.size(); ++i)
    out.push_back(protected_bytes[i] ^ kMask);
  return out;
}

}  // namespace murmurscope::os::secret
