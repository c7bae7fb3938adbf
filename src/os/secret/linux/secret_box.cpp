/*
 * Produces and opens sealed values laid out as marker, nonce, authentication tag and ciphertext.
 * Sealing writes all parts into one buffer, and opening takes them apart at the same offsets, so a
 * change to the layout has to be made on both sides and makes stored values unreadable.
 */
#include "os/secret/linux/secret_box.h"

#include <algorithm>
#include <iterator>

#include <sodium.h>

namespace murmurscope::os::secret::secret_box {
namespace {

// Marks our own protected values, so that an old plain value is told apart at once.
constexpr std::uint8_t kMagic[4] = {'M', 'S', 'P', '1'};
// 4 marker bytes and a 24-byte nonce make 28; the encrypted box starts at that offset.
constexpr std::size_t kHeader = sizeof kMagic + crypto_secretbox_NONCEBYTES;
static_assert(kKeyBytes == crypto_secretbox_KEYBYTES);

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once even with several threads, and a failure is remembered for the life of the
  // process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string not_ready() { return "libsodium could not be initialised"; }

}  // namespace

std::expected<Bytes, std::string> make_key() {
  if (!sodium_ready()) return std::unexpected(not_ready());
  Bytes key(kKeyBytes);
  randombytes_buf(key.data(), key.size());
  return key;
}

std::expected<Bytes, std::string> seal(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> plain) {
  if (!sodium_ready()) return std::unexpected(not_ready());
  if (key.size() != kKeyBytes) return std::unexpected(std::string("The key has the wrong size"));
  // A 5-byte plain text gives 28 + 16 + 5 = 49 bytes.
  Bytes out(kHeader + crypto_secretbox_MACBYTES + plain.size());
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  std::uint8_t* nonce = out.data() + sizeof kMagic;
  // The nonce is not secret and travels with the value, but it must not repeat under the same key,
  // so it is drawn anew for each call.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(out.data() + kHeader, plain.data(), plain.size(), nonce, key.data()) !=
      0) {
    return std::unexpected(std::string("Encryption failed"));
  }
  return out;
}

bool looks_sealed(std::span<const std::uint8_t> bytes) {
  // The size test comes first so that the marker comparison cannot read past a short input.
  // Exactly 44 bytes is a sealed empty value.
  return bytes.size() >= kHeader + crypto_secretbox_MACBYTES &&
         std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin());
}

std::expected<Bytes, std::string> open(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> sealed) {
  if (!sodium_ready()) return std::unexpected(not_ready());
  if (!looks_sealed(sealed)) return std::unexpected(std::string("Not a protected value"));
  if (key.size() != kKeyBytes) return std::unexpected(std::string("The key has the wrong size"));
  const std::uint8_t* nonce = sealed.data() + sizeof kMagic;
  const std::uint8_t* box = sealed.data() + kHeader;
  std::size_t box_size = sealed.size() - kHeader;
  // The form check above guarantees at least 16 bytes of box, so this cannot wrap below zero: a
  // 49-byte value has a 21-byte box and 5 bytes of plain text.
  Bytes out(box_size - crypto_secretbox_MACBYTES);
  // The tag is verified before anything is decrypted, and a wrong key fails it just as changed
  // bytes do, so the two cannot be told apart.
  if (crypto_secretbox_open_easy(out.data(), box, box_size, nonce, key.data()) != 0) {
    return std::unexpected(std::string("The value was protected under another key or altered"));
  }
  return out;
}

}  // namespace murmurscope::os::secret::secret_box
