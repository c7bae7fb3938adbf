/*
 * Seals and opens values under one session key that is looked for at the first use and then held
 * in `key_` for the run. protect and unprotect both ask key_for, which takes the mutex and goes to
 * resolve only while `key_` is empty. resolve weighs the store's key against the key file's and
 * turns to from_key_file when the store fails. A key that is settled on passes through keep; an
 * error leaves `key_` unset, so the next call resolves again.
 */
#include "os/secret/linux/secret_service_protector.h"

#include "base/atomic_file.h"
#include "log_pipeline/log.h"
#include "os/secret/linux/key_file_protector.h"
#include "os/secret/linux/secret_box.h"
#include "os/secret/linux/secret_service_keys.h"

namespace murmurscope::os::secret {
namespace {

constexpr std::string_view kTarget = "Murmurscope::os::secret";

// False for any key when there is no sealed value, so callers that also serve a protect must test
// `!sealed` themselves.
bool opens(const Bytes& key, std::optional<std::span<const std::uint8_t>> sealed) {
  return sealed && secret_box::open(key, *sealed).has_value();
}

// Stored and read back the same: only then may the key's other copy go.
std::expected<void, std::string> store_confirmed(SecretServiceKeys& keys, const Bytes& key) {
  if (auto stored = keys.store(key); !stored) return stored;
  auto back = keys.lookup();
  if (!back) return std::unexpected(back.error());
  // A lookup can succeed and still find no item, so the optional is tested before it is compared.
  if (!*back || **back != key)
    return std::unexpected(std::string("the Secret Service gave back another key"));
  return {};
}

}  // namespace

SecretServiceProtector::SecretServiceProtector(Options options) : options_(std::move(options)) {}
SecretServiceProtector::~SecretServiceProtector() = default;

SecretServiceProtector::Keeper SecretServiceProtector::keeper() const {
  std::lock_guard lock(mutex_);
  return keeper_;
}

std::expected<Bytes, std::string> SecretServiceProtector::protect(
    std::span<const std::uint8_t> plain) {
  // No sealed value is passed, which is what permits a new key to be made.
  auto key = key_for(std::nullopt);
  if (!key) return std::unexpected(key.error());
  return secret_box::seal(*key, plain);
}

std::expected<Bytes, std::string> SecretServiceProtector::unprotect(
    std::span<const std::uint8_t> protected_bytes) {
  // Tested before key_for, so foreign bytes neither wait on the Secret Service nor settle the
  // keeper.
  if (!secret_box::looks_sealed(protected_bytes))
    return std::unexpected(std::string("Not a protected value"));
  auto key = key_for(protected_bytes);
  if (!key) return std::unexpected(key.error());
  return secret_box::open(*key, protected_bytes);
}

std::expected<Bytes, std::string> SecretServiceProtector::key_for(Sealed sealed) {
  std::lock_guard lock(mutex_);
  // The held key is returned whatever `sealed` is; a value sealed under another key then fails in
  // secret_box::open.
  if (key_) return *key_;
  return resolve(sealed);
}

// Needs the lock held. It returns a copy, so the caller can seal or open after the lock is
// released.
std::expected<Bytes, std::string> SecretServiceProtector::keep(Bytes key, Keeper keeper) {
  key_ = std::move(key);
  keeper_ = keeper;
  if (keeper == Keeper::kSecretService)
    log::info(kTarget, "The session key is kept in the desktop's Secret Service");
  return *key_;
}

void SecretServiceProtector::remove_key_file() {
  std::error_code error;
  // A file that is already gone gives false without an error and passes silently. A failed removal
  // is only logged: both copies are then equal, and the next run's resolve tries again.
  if (std::filesystem::remove(options_.key_file, error)) {
    base::sync_folder(options_.key_file.parent_path());
  } else if (error) {
    log::warn(kTarget, "Cannot remove the key file {}: {}", options_.key_file.string(),
              error.message());
  }
}

// Called with the lock held and no key yet. `sealed` is the saved value being opened, if any:
// the key file's key moves into the store when it is that value's key, and a key is made only
// for a protect.
std::expected<Bytes, std::string> SecretServiceProtector::resolve(Sealed sealed) {
  auto keys = SecretServiceKeys::open({options_.application + ".SessionKey", options_.application,
                                       options_.key_file.parent_path().string()},
                                      options_.bound);
  if (!keys) return from_key_file(keys.error(), sealed);
  auto stored = (*keys)->lookup();
  if (!stored) return from_key_file(stored.error(), sealed);
  auto& in_store = *stored;
  // A key of the wrong length is not overwritten in the store; this run works from the key file.
  if (in_store && in_store->size() != secret_box::kKeyBytes)
    return from_key_file("the Secret Service holds a damaged session key", sealed);

  auto read = read_key_file(options_.key_file);
  if (!read) log::warn(kTarget, "{}; it is left as it is", read.error());
  std::optional<Bytes> in_file = read ? std::move(*read) : std::nullopt;

  if (in_file && in_store && *in_file == *in_store) {
    // An earlier move that could not remove the file.
    remove_key_file();
    return keep(std::move(*in_store), Keeper::kSecretService);
  }
  // During a protect this is false even for a good key, hence the separate `!sealed` below.
  const bool file_opens = in_file && opens(*in_file, sealed);
  // The file's key moves in two cases: the store is empty and the file's key opens the value or
  // there is none to open, or the store's key fails on the value and the file's opens it. In the
  // second case it replaces the store's key.
  if (in_file && ((!in_store && (!sealed || file_opens)) ||
                  (in_store && file_opens && !opens(*in_store, sealed)))) {
    if (auto moved = store_confirmed(**keys, *in_file); !moved) {
      log::warn(kTarget, "The session key stays in the key file {}: {}", options_.key_file.string(),
                moved.error());
      return keep(std::move(*in_file), Keeper::kKeyFile);
    }
    remove_key_file();
    log::info(kTarget, "The session key moved from the key file {} into the Secret Service",
              options_.key_file.string());
    return keep(std::move(*in_file), Keeper::kSecretService);
  }
  // When the two keys differ and nothing is being opened, the store's key wins and the file stays,
  // since nothing shows which values still need it.
  if (in_store) {
    // The saved value opens with the store's key: a key file beside it is a leftover.
    if (in_file && opens(*in_store, sealed)) remove_key_file();
    return keep(std::move(*in_store), Keeper::kSecretService);
  }
  // A new key could not open this value, so none is made. Nothing is held either, and a later
  // protect resolves afresh.
  if (sealed) {
    if (in_file)
      return std::unexpected(std::string("The saved value was protected under another key"));
    log::warn(kTarget,
              "The saved session cannot be opened: its key is neither in the Secret Service nor in "
              "a key file; the user signs in again");
    return std::unexpected(
        std::string("The session key is neither in the Secret Service nor in a key file"));
  }
  auto made = secret_box::make_key();
  if (!made) return made;
  if (auto kept = store_confirmed(**keys, *made); !kept) {
    // The key just made is dropped with the connection: from_key_file uses the file's key or makes
    // its own.
    keys->reset();
    return from_key_file(kept.error(), sealed);
  }
  return keep(std::move(*made), Keeper::kSecretService);
}

std::expected<Bytes, std::string> SecretServiceProtector::from_key_file(const std::string& reason,
                                                                        Sealed sealed) {
  // Failed attempts hold no key and can come here again, so the flag limits this message to once
  // per instance.
  if (!told_fallback_) {
    told_fallback_ = true;
    log::info(kTarget,
              "No Secret Service keeps the session key ({}): it is kept in the key file {}", reason,
              options_.key_file.string());
  }
  auto read = read_key_file(options_.key_file);
  // A key file that cannot be read ends the call here, before make_key_file could be reached.
  if (!read) return std::unexpected(read.error());
  if (*read) return keep(std::move(**read), Keeper::kKeyFile);
  if (sealed) {
    log::warn(kTarget,
              "The saved session cannot be opened: its key is in no key file and the Secret "
              "Service does not give it ({}); the user signs in again",
              reason);
    return std::unexpected(
        std::string("No key file, and no Secret Service answered for the session key"));
  }
  auto made = make_key_file(options_.key_file);
  if (!made) return made;
  return keep(std::move(*made), Keeper::kKeyFile);
}

}  // namespace murmurscope::os::secret
