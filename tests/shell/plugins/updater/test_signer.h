// A minisign key pair made with libsodium for the tests, and signatures in both forms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "base/base64.h"
#include "shell/plugins/updater/minisign.h"

namespace murmurscope::shell::plugins::updater {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::plugins;
using namespace murmurscope::shell::plugins::updater;

// Each signer draws its own random key pair and keeps it for life, so a signature made by one
// signer does not verify under another signer's public key.
class TestSigner {
 public:
  TestSigner() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and many signers can live in one process.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    // The key id is random and not derived from the key, so it is only a label that the public key
    // and the signatures share.
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  const KeyId& key_id() const { return key_id_; }

  std::string public_key_text() const {
    // The key line is the two letters "Ed", the key id and the raw public key, joined in that
    // order before the base64 step.
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    return "untrusted comment: minisign public key " + key_id_text(key_id_) + "\n" +
           base::base64_encode(line) + "\n";
  }
  // Encodes the whole two-line text, comment included, so the key line inside it is base64 within
  // base64.
  std::string public_key_base64() const { return base::base64_encode(public_key_text()); }

  // The signature file's text; `claimed_id` stands in the signature in place of the real key id.
  std::string sign(std::span<const std::uint8_t> data, bool prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package.bin",
                   const KeyId* claimed_id = nullptr) const {
    std::array<std::uint8_t, 64> digest{};
    const std::uint8_t* message = data.data();
    std::size_t size = data.size();
    // The prehashed form signs the 64-byte BLAKE2b digest and is marked "ED"; the other form signs
    // the data itself and is marked "Ed". The letters and the signed message have to change
    // together.
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      message = digest.data();
      size = digest.size();
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message, size, secret_key_.data());
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    // A claimed id changes only the label: the signature is still made with this signer's secret
    // key.
    const KeyId& id = claimed_id ? *claimed_id : key_id_;
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // The second signature covers the first signature's bytes followed by the comment text,
    // without the "trusted comment: " prefix or the line break. A change to either part breaks it.
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                         secret_key_.data());
    return "untrusted comment: signature from minisign secret key\n" + base::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base::base64_encode(global) + "\n";
  }

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
  KeyId key_id_{};
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace murmurscope::test_support
