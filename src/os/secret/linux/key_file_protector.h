// The Linux token protection where no Secret Service runs: the shared secretbox sealing under a
// random 32-byte key kept in a per-user key file (mode 0600) in the app's config folder. The key
// file is made on the first protect; a value protected under another key (or none) does not
// unprotect. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "os/secret/token_protector.h"

namespace murmurscope::os::secret {

// The key kept in `key_file`: none when there is no file, an error when it is damaged. A file
// others may read is tightened to 0600 first.
std::expected<std::optional<Bytes>, std::string> read_key_file(
    const std::filesystem::path& key_file);
// A new random key, written to `key_file` (0600, its folder 0700).
std::expected<Bytes, std::string> make_key_file(const std::filesystem::path& key_file);

class KeyFileProtector final : public TokenProtector {
 public:
  // Key file name used in the config folder.
  static constexpr const char* kKeyFileName = "session.key";

  explicit KeyFileProtector(std::filesystem::path key_file);

  std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) override;
  std::expected<Bytes, std::string> unprotect(
      std::span<const std::uint8_t> protected_bytes) override;

 private:
  std::expected<Bytes, std::string> key(bool create);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<Bytes> key_;
};

}  // namespace murmurscope::os::secret
