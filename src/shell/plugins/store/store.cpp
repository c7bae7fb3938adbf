/*
 * Keeps JSON key-value files in memory and writes them back only when asked. StoreCollection turns
 * a name into a normal relative path under its folder and hands out one shared Store for it; the
 * Store loads its file on opening, and reads and changes then touch only the copy in memory until
 * save or reload goes to the disk. One mutex guards that data and a second keeps save and reload
 * apart; where both are needed, the second is taken first.
 */
#include "shell/plugins/store/store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "log_pipeline/log.h"

namespace murmurscope::shell::plugins::store {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::store";

std::string system_text(int error) { return std::strerror(error); }

std::expected<void, StoreError> write_atomically(const std::filesystem::path& path,
                                                 std::string_view text) {
  // Mode 0600 gives access to the file's owner alone.
  if (auto written = base::write_file_atomically(path, text, 0600); !written) {
    return std::unexpected(StoreError{StoreError::Kind::kWrite, written.error()});
  }
  return {};
}

// Starts as an empty object, so a missing or empty file still yields something that keys can be
// set in.
struct Loaded {
  nlohmann::json object = nlohmann::json::object();
};

std::expected<Loaded, StoreError> load_file(const std::filesystem::path& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // A store that was never saved has no file yet, which is a normal start and not an error.
    if (errno == ENOENT) return Loaded{};
    return std::unexpected(StoreError{StoreError::Kind::kRead,
                                      fmt::format("{}: {}", path.string(), system_text(errno))});
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal cut the read short before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(StoreError{StoreError::Kind::kRead,
                                        fmt::format("{}: {}", path.string(), system_text(errno))});
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  Loaded loaded;
  // Without exceptions, broken text gives a discarded value, which is not an object, so it takes
  // the same branch below as valid JSON of another type, such as an array.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    loaded.object = std::move(parsed);
  } else if (!text.empty()) {
    // The contents are never logged: these files hold sign-in tokens.
    log::warn(kTarget, "The store file {} holds no JSON object; it opens empty", path.string());
  }
  return loaded;
}

}  // namespace

std::string StoreError::display() const {
  switch (kind) {
    case Kind::kInvalidName:
      return fmt::format("invalid store file name: {}", base::debug_quote(detail));
    case Kind::kNoFolder:
      return fmt::format("the store folder cannot be named: {}", detail);
    case Kind::kRead:
      return fmt::format("failed to read the store file {}", detail);
    case Kind::kWrite:
      return fmt::format("failed to write the store file {}", detail);
    case Kind::kNotRegistered:
      return "the store plugin is not registered";
  }
  // The switch returns for each named kind; this covers a value outside them.
  return detail;
}

std::string StoreError::debug() const {
  std::string_view name = "Read";
  switch (kind) {
    case Kind::kInvalidName:
      name = "InvalidName";
      break;
    case Kind::kNoFolder:
      name = "NoFolder";
      break;
    case Kind::kRead:
      name = "Read";
      break;
    case Kind::kWrite:
      name = "Write";
      break;
    case Kind::kNotRegistered:
      name = "NotRegistered";
      break;
  }
  return base::debug_variant(name, detail);
}

// ---- Store ----------------------------------------------------------------------------------

std::expected<std::shared_ptr<Store>, StoreError> Store::open(std::filesystem::path file) {
  auto loaded = load_file(file);
  if (!loaded) return std::unexpected(loaded.error());
  std::shared_ptr<Store> store(new Store(std::move(file)));
  // No lock is needed, since nobody else holds the new store yet.
  store->data_ = std::move(loaded->object);
  return store;
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later set or remove cannot change what the caller
  // holds.
  return *found;
}

void Store::set(std::string key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[std::move(key)] = std::move(value);
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = data_.find(key);
  if (found == data_.end()) return false;
  data_.erase(found);
  return true;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = nlohmann::json::object();
}

// There are no default values to go back to, so a reset leaves the store empty.
void Store::reset() { clear(); }

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& item : data_.items()) keys.push_back(item.key());
  return keys;
}

std::vector<nlohmann::json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> values;
  for (const auto& item : data_.items()) values.push_back(item.value());
  return values;
}

// Takes keys and values under one lock, so the pairs match; separate calls to keys and values may
// have a change between them.
std::vector<std::pair<std::string, nlohmann::json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  for (const auto& item : data_.items()) entries.emplace_back(item.key(), item.value());
  return entries;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

nlohmann::json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::expected<void, StoreError> Store::reload() {
  std::lock_guard saving(save_mutex_);
  // The file is read before the data lock is taken, so readers do not wait for the disk. A failed
  // read leaves the data as it was; a successful one drops unsaved changes.
  auto loaded = load_file(path_);
  if (!loaded) return std::unexpected(loaded.error());
  std::lock_guard lock(mutex_);
  data_ = std::move(loaded->object);
  return {};
}

std::expected<void, StoreError> Store::save() const {
  // Taking the save lock first means a later save never writes an older snapshot over a newer.
  std::lock_guard saving(save_mutex_);
  // The data lock is held only for the copy, not for the write. Invalid UTF-8 in a string becomes
  // the replacement character, where the default setting would throw.
  std::string text = snapshot().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return write_atomically(path_, text);
}

// ---- StoreCollection ------------------------------------------------------------------------

std::expected<std::string, StoreError> StoreCollection::normal_name(std::string_view name) {
  auto invalid = [&] {
    return std::unexpected(StoreError{StoreError::Kind::kInvalidName, std::string(name)});
  };
  // A NUL would end the name early once it is passed to the system as a C string.
  if (name.empty() || name.find('\0') != std::string_view::npos) return invalid();
  std::filesystem::path path(name);
  if (path.is_absolute()) return invalid();
  std::filesystem::path normal;
  for (const auto& part : path) {
    // Refused even where it would stay inside the folder, as in "a/../b".
    if (part == "..") return invalid();
    // Dropping these parts gives one spelling for each name: "a/./b/" and "a/b" both become "a/b"
    // and so share a store. A name of "." alone ends up empty and is refused.
    if (part == "." || part.empty()) continue;
    normal /= part;
  }
  if (normal.empty()) return invalid();
  return normal.string();
}

std::expected<std::shared_ptr<Store>, StoreError> StoreCollection::open(std::string_view name) {
  auto normal = normal_name(name);
  if (!normal) return std::unexpected(normal.error());
  if (!folder_) return std::unexpected(StoreError{StoreError::Kind::kNoFolder, folder_.error()});
  // Held while the file loads, so two callers opening the same name get the same store and not two
  // copies that overwrite each other. A failed load is not kept, so the next open tries again.
  std::lock_guard lock(mutex_);
  if (auto found = stores_.find(*normal); found != stores_.end()) return found->second;
  auto store = Store::open(*folder_ / *normal);
  if (!store) return std::unexpected(store.error());
  stores_.emplace(*normal, *store);
  return *store;
}

// Finds only stores that are already open and never reads the disk; an invalid name gives null
// just like an unopened one.
std::shared_ptr<Store> StoreCollection::find(std::string_view name) const {
  auto normal = normal_name(name);
  if (!normal) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = stores_.find(*normal);
  return found == stores_.end() ? nullptr : found->second;
}

}  // namespace murmurscope::shell::plugins::store
