// The session key's item in the desktop's Secret Service (org.freedesktop.secrets: GNOME
// Keyring, KWallet, KeePassXC) through libsecret, on the user's session bus (GLib's shared
// connection to it). One deadline bounds everything an instance does: a service that hangs, or a
// locked collection waiting on a prompt, is cancelled when it passes. One thread at a time.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "os/secret/token_protector.h"

namespace murmurscope::os::secret {

struct SecretServiceItem {
  std::string schema;       // the item's schema name
  std::string application;  // attribute "application"
  std::string folder;       // attribute "folder": the profile, so two profiles keep two keys
};

class SecretServiceKeys {
 public:
  // On the session bus of DBUS_SESSION_BUS_ADDRESS, else the runtime folder's "bus"; none is
  // started. Fails when no Secret Service answers within `bound`.
  static std::expected<std::unique_ptr<SecretServiceKeys>, std::string> open(
      SecretServiceItem item, std::chrono::milliseconds bound);
  ~SecretServiceKeys();
  SecretServiceKeys(const SecretServiceKeys&) = delete;
  SecretServiceKeys& operator=(const SecretServiceKeys&) = delete;

  // The key kept under the item, or none; an error when the service did not answer.
  std::expected<std::optional<Bytes>, std::string> lookup();
  // Stores (or replaces) the key in the default collection.
  std::expected<void, std::string> store(std::span<const std::uint8_t> key);

 private:
  struct State;
  explicit SecretServiceKeys(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace murmurscope::os::secret
