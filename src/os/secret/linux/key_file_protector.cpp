/*
 * Seals and opens values under one key that is loaded from its file on first use and then kept in
 * memory. Both operations obtain the key through the same locked helper and differ in whether it
 * may create one. The cryptography itself is left to secret_box, and failures travel up as error
 * text.
 */
#include "os/secret/linux/key_file_protector.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "os/secret/linux/secret_box.h"

namespace murmurscope::os::secret {

std::expected<std::optional<Bytes>, std::string> read_key_file(
    const std::filesystem::path& key_file) {
  std::ifstream in(key_file, std::ios::binary);
  if (!in) return std::optional<Bytes>();
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A wrong length is an error and not an absent key, so protect stops here and does not write a
  // new key over the damaged file.
  if (bytes.size() != secret_box::kKeyBytes) {
    return std::unexpected(fmt::format("Key file {} is damaged", key_file.string()));
  }
  struct stat info {};
  // The mask 077 picks the group and other bits: 0644 leaves 044 and is tightened, 0600 leaves 0
  // and stays.
  if (::stat(key_file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    // Others could read it: tighten it rather than keep trusting a readable key.
    ::chmod(key_file.c_str(), 0600);
  }
  return std::optional<Bytes>(std::move(bytes));
}

std::expected<Bytes, std::string> make_key_file(const std::filesystem::path& key_file) {
  auto bytes = secret_box::make_key();
  if (!bytes) return bytes;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The key is handed out only after it has been written, so nothing gets sealed under a key that
  // was not stored.
  if (auto written = base::write_file_atomically(key_file, text, 0600); !written) {
    return std::unexpected(written.error());
  }
  return bytes;
}

KeyFileProtector::KeyFileProtector(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

std::expected<Bytes, std::string> KeyFileProtector::key(bool create) {
  // Held across reading and creating, so two threads making their first protect call on this
  // object end up with the same key.
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  auto stored = read_key_file(key_file_);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    key_ = std::move(**stored);
    return *key_;
  }
  // Unprotecting asks without create, since a newly made key could not open an existing value.
  if (!create) return std::unexpected(fmt::format("No key file at {}", key_file_.string()));
  auto made = make_key_file(key_file_);
  if (!made) return made;
  key_ = std::move(*made);
  return *key_;
}

std::expected<Bytes, std::string> KeyFileProtector::protect(std::span<const std::uint8_t> plain) {
  auto secret = key(true);
  if (!secret) return std::unexpected(secret.error());
  return secret_box::seal(*secret, plain);
}

std::expected<Bytes, std::string> KeyFileProtector::unprotect(
    std::span<const std::uint8_t> protected_bytes) {
  // Checked before the key is fetched, so a value without our form is refused without touching the
  // key file.
  if (!secret_box::looks_sealed(protected_bytes)) {
    return std::unexpected(std::string("Not a protected value"));
  }
  auto secret = key(false);
  if (!secret) return std::unexpected(secret.error());
  return secret_box::open(*secret, protected_bytes);
}

}  // namespace murmurscope::os::secret
