#include "os/secret/linux/key_file_protector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>

#include "base/atomic_file.h"

namespace murmurscope::os::secret {
namespace {

// Marks our own protected values, so that an old plain value is told apart at once.
constexpr std::uint8_t kMagic[4] = {'M', 'S', 'P', '1'};
constexpr std::size_t kHeader = sizeof kMagic + crypto_secretbox_NONCEBYTES;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

KeyFileProtector::KeyFileProtector(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

std::expected<Bytes, std::string> KeyFileProtector::key(bool create) {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  std::ifstream in(key_file_, std::ios::binary);
  if (in) {
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != crypto_secretbox_KEYBYTES) {
      return std::unexpected(fmt::format("Key file {} is damaged", key_file_.string()));
    }
    struct stat info {};
    if (::stat(key_file_.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
      // Others could read it: tighten it rather than keep trusting a readable key.
      ::chmod(key_file_.c_str(), 0600);
    }
    key_ = std::move(bytes);
    return *key_;
  }
  if (!create) return std::unexpected(fmt::format("No key file at {}", key_file_.string()));
  Bytes bytes(crypto_secretbox_KEYBYTES);
  randombytes_buf(bytes.data(), bytes.size());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = base::write_file_atomically(key_file_, text, 0600); !written) {
    return std::unexpected(written.error());
  }
  key_ = std::move(bytes);
  return *key_;
}

std::expected<Bytes, std::string> KeyFileProtector::protect(std::span<const std::uint8_t> plain) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  auto secret = key(true);
  if (!secret) return std::unexpected(secret.error());
  Bytes out(kHeader + crypto_secretbox_MACBYTES + plain.size());
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  std::uint8_t* nonce = out.data() + sizeof kMagic;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(out.data() + kHeader, plain.data(), plain.size(), nonce,
                            secret->data()) != 0) {
    return std::unexpected(std::string("Encryption failed"));
  }
  return out;
}

std::expected<Bytes, std::string> KeyFileProtector::unprotect(
    std::span<const std::uint8_t> protected_bytes) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  if (protected_bytes.size() < kHeader + crypto_secretbox_MACBYTES ||
      !std::equal(std::begin(kMagic), std::end(kMagic), protected_bytes.begin())) {
    return std::unexpected(std::string("Not a protected value"));
  }
  auto secret = key(false);
  if (!secret) return std::unexpected(secret.error());
  const std::uint8_t* nonce = protected_bytes.data() + sizeof kMagic;
  const std::uint8_t* box = protected_bytes.data() + kHeader;
  std::size_t box_size = protected_bytes.size() - kHeader;
  Bytes out(box_size - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(out.data(), box, box_size, nonce, secret->data()) != 0) {
    return std::unexpected(std::string("The value was protected under another key or altered"));
  }
  return out;
}

}  // namespace murmurscope::os::secret
