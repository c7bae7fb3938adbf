// Where the session token is kept between runs. `TokenStore` is the role the auth manager
// uses; `FileTokenStore` is the real one: the key "token" of the JSON key-value file
// "session.json" in the app's data folder, holding base64 of the protected token. The legacy
// plain base64 form is still read (and replaced by the protected form at the next save).
// Thread-safe; every write stores the whole file atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/secret/token_protector.h"

namespace murmurscope::auth_manager {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The trimmed token; none when nothing usable is stored; an error when the store cannot
  // be opened at all.
  virtual std::expected<std::optional<std::string>, std::string> load() = 0;
  virtual std::expected<void, std::string> save(std::string_view token) = 0;
  virtual std::expected<void, std::string> remove() = 0;
};

inline constexpr std::string_view kSessionStoreFile = "session.json";
inline constexpr std::string_view kTokenKey = "token";

class FileTokenStore final : public TokenStore {
 public:
  // An empty folder stands for one that could not be resolved: every access fails.
  FileTokenStore(std::filesystem::path folder,
                 std::shared_ptr<os::secret::TokenProtector> protector,
                 std::string file_name = std::string(kSessionStoreFile),
                 std::string key = std::string(kTokenKey));

  std::expected<std::optional<std::string>, std::string> load() override;
  std::expected<void, std::string> save(std::string_view token) override;
  std::expected<void, std::string> remove() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::expected<nlohmann::ordered_json*, std::string> open();
  std::expected<void, std::string> write(const nlohmann::ordered_json& content);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::shared_ptr<os::secret::TokenProtector> protector_;
  std::string key_;
  std::mutex mutex_;
  std::optional<nlohmann::ordered_json> content_;  // read on first open, then kept
};

}  // namespace murmurscope::auth_manager
