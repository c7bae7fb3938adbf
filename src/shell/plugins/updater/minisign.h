// Minisign signatures (Ed25519), as update packages carry them: the prehashed form ("ED", the
// signature covers the BLAKE2b-512 digest of the data) and the legacy form ("Ed", it covers the
// data itself). A signature is accepted only when it was made by the trusted key (same key id),
// matches the data, and its trusted comment carries a valid global signature. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace murmurscope::shell::plugins::updater {

using KeyId = std::array<std::uint8_t, 8>;

// The key id as minisign writes it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The public-key text: an optional "untrusted comment:" line, then the key line.
  static std::expected<MinisignPublicKey, std::string> parse(std::string_view text);
  // Base64 of that text, as the configuration holds it.
  static std::expected<MinisignPublicKey, std::string> from_base64(std::string_view text);
};

struct MinisignSignature {
  enum class Algorithm { kLegacy, kPrehashed };
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The four-line signature text: untrusted comment, signature, trusted comment, global
  // signature.
  static std::expected<MinisignSignature, std::string> parse(std::string_view text);
};

// Checks `data` against `signature_text` (the signature file's text, or base64 of it); the
// error says why it was refused.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_text,
                                                 std::span<const std::uint8_t> data);

}  // namespace murmurscope::shell::plugins::updater
