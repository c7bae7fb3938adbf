// The Linux token protection on a desktop: the shared secretbox sealing under a random 32-byte
// key that the desktop's Secret Service keeps, so that a copy of the config folder (a backup, a
// dotfile sync) carries no key. Where no Secret Service answers within the bound, the key is
// kept in a key file as `KeyFileProtector` keeps it. A key file found while the service answers
// moves into it once: stored, read back, then the file is removed, so the saved token still
// opens. The key's keeper is chosen at the first use and kept for the run; which one is logged
// once, never the key. Thread-safe; the first call may block for up to the bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "os/secret/token_protector.h"

namespace murmurscope::os::secret {

class SecretServiceKeys;

class SecretServiceProtector final : public TokenProtector {
 public:
  struct Options {
    // The fallback, and the file an earlier key is moved from; its folder names the profile.
    std::filesystem::path key_file;
    // The application's identifier: the item's schema is "<application>.SessionKey".
    std::string application;
    // For everything the Secret Service is asked at the first use, a prompt to unlock the
    // keyring included.
    std::chrono::milliseconds bound{10000};
  };
  enum class Keeper { kNotYet, kSecretService, kKeyFile };

  explicit SecretServiceProtector(Options options);
  ~SecretServiceProtector() override;

  std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) override;
  std::expected<Bytes, std::string> unprotect(
      std::span<const std::uint8_t> protected_bytes) override;

  Keeper keeper() const;

 private:
  using Sealed = std::optional<std::span<const std::uint8_t>>;
  std::expected<Bytes, std::string> key_for(Sealed sealed);
  std::expected<Bytes, std::string> resolve(Sealed sealed);
  std::expected<Bytes, std::string> from_key_file(const std::string& reason, Sealed sealed);
  std::expected<Bytes, std::string> keep(Bytes key, Keeper keeper);
  void remove_key_file();

  Options options_;
  mutable std::mutex mutex_;
  std::optional<Bytes> key_;
  Keeper keeper_ = Keeper::kNotYet;
  bool told_fallback_ = false;
};

}  // namespace murmurscope::os::secret
