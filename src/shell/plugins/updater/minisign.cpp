/*
 * Parses minisign public keys and signatures and checks a package against them with libsodium.
 * Both parsers cut the text into lines, decode the base64 ones and copy fixed byte ranges out of
 * them, refusing a wrong size before they copy. verify_minisign brings the parts together: it
 * starts the library, unwraps and parses the signature text, compares the key ids, then checks the
 * signature over the package and after it the one over the trusted comment. The first step that
 * fails ends the check with its own message.
 */
#include "shell/plugins/updater/minisign.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/base64.h"

namespace murmurscope::shell::plugins::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// those in between stay and count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool sodium_ready() {
  // The static runs sodium_init once, even when threads arrive together, and keeps the result, so
  // a failed start is not tried again. A result of 1 means the library was already started and
  // counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string text;
  // The id is stored low byte first, so it is written from the last byte back: 01 02 03 04 05 06
  // 07 08 gives "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  // With the comment gone exactly one line may remain; an empty text leaves none and is refused
  // here too, before front() is read.
  if (lines.size() != 1)
    return std::unexpected("the public key must be one key line after its comment");
  auto bytes = base::base64_decode(lines.front());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The exact size keeps the copies below
  // within the buffer.
  if (!bytes || bytes->size() != 42)
    return std::unexpected("the public key line is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::from_base64(
    std::string_view text) {
  auto decoded = base::base64_decode(text);
  if (!decoded) return std::unexpected("the public key is not base64");
  // The outer base64 wraps the whole text, so parse decodes the key line a second time. It copies
  // what it keeps, so the view into `decoded` need not last.
  return parse(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

std::expected<MinisignSignature, std::string> MinisignSignature::parse(std::string_view text) {
  auto lines = lines_of(text);
  // The count is tested first, because the indexing after it relies on four lines.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the signature is not in the minisign format");
  }
  auto bytes = base::base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!bytes || bytes->size() != 74)
    return std::unexpected("the signature line is not a minisign signature");
  MinisignSignature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = Algorithm::kPrehashed;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = Algorithm::kLegacy;
  } else {
    return std::unexpected("the signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());
  // Kept without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base::base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected("the trusted comment's signature is malformed");
  std::memcpy(signature.global_signature.data(), global->data(), signature.global_signature.size());
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_text,
                                                 std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected("the signature library could not be started");
  // The manifest carries the signature file base64-encoded; a plain text is taken as it is.
  std::string decoded_text;
  // Base64 has neither a space nor a colon, so an encoded text cannot be mistaken for a plain one.
  // `decoded_text` is declared outside this block because `signature_text` then points into it.
  if (!signature_text.starts_with(kUntrustedPrefix)) {
    auto decoded = base::base64_decode(signature_text);
    if (!decoded) return std::unexpected("the signature is not base64");
    decoded_text.assign(decoded->begin(), decoded->end());
    signature_text = decoded_text;
  }
  auto signature = MinisignSignature::parse(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // The id only tells which key was meant and allows a clearer message; the signature checks below
  // decide.
  if (signature->key_id != key.key_id) {
    return std::unexpected(
        fmt::format("the signature was made with the key {}, not with the trusted key {}",
                    key_id_text(signature->key_id), key_id_text(key.key_id)));
  }

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = data.data();
  std::size_t message_size = data.size();
  if (signature->algorithm == MinisignSignature::Algorithm::kPrehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature->signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return std::unexpected("the signature does not match the package");
  }

  // The signed bytes are the 64 of the signature followed directly by the comment, so a comment of
  // 20 bytes makes 84. This ties the comment to this very signature.
  std::vector<std::uint8_t> global;
  global.insert(global.end(), signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the signature's trusted comment has been altered");
  }
  return {};
}

}  // namespace murmurscope::shell::plugins::updater
