// Key-value store files in the application's data folder ("session.json", "updater.json"): each
// file is one JSON object held in memory. A StoreCollection keeps one shared Store per file
// name, so every part of the program that opens a name works on the same object. A missing
// file, or one that holds no JSON object, opens empty; save() writes the whole object atomically
// (a temporary file beside it, flushed to disk, then renamed over the old one). Thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurscope::shell::plugins::store {

struct StoreError {
  enum class Kind {
    kInvalidName,    // detail: the name
    kNoFolder,       // detail: why the data folder cannot be named
    kRead,           // detail: path and the system's text
    kWrite,          // detail: path and the system's text
    kNotRegistered,  // the store plugin is not part of the application
  };
  Kind kind = Kind::kRead;
  std::string detail;

  std::string display() const;
  std::string debug() const;
};

class Store {
 public:
  // Reads `file`; see the header comment for what opens empty.
  static std::expected<std::shared_ptr<Store>, StoreError> open(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }

  std::optional<nlohmann::json> get(std::string_view key) const;
  void set(std::string key, nlohmann::json value);
  bool has(std::string_view key) const;
  // False when the key was not there.
  bool remove(std::string_view key);
  void clear();
  // Back to the defaults; a store file has none, so this empties it like clear().
  void reset();
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t length() const;
  // The whole object.
  nlohmann::json snapshot() const;

  // Replaces the contents by what the file holds now.
  std::expected<void, StoreError> reload();
  // Writes the whole object; concurrent saves are serialised and the file always holds one
  // complete object.
  std::expected<void, StoreError> save() const;

 private:
  explicit Store(std::filesystem::path file) : path_(std::move(file)) {}

  std::filesystem::path path_;
  mutable std::mutex mutex_;       // data_
  mutable std::mutex save_mutex_;  // one save at a time, taken before mutex_
  nlohmann::json data_ = nlohmann::json::object();
};

class StoreCollection {
 public:
  // `folder` is the data folder, or why it cannot be named.
  explicit StoreCollection(std::expected<std::filesystem::path, std::string> folder)
      : folder_(std::move(folder)) {}

  // The shared store of `name`, a relative path inside the data folder without "..".
  std::expected<std::shared_ptr<Store>, StoreError> open(std::string_view name);
  // The store of `name` when it is open already.
  std::shared_ptr<Store> find(std::string_view name) const;

  // `name` in its normal form ("./a.json" → "a.json"), or the error for a name that is empty,
  // absolute or climbs with "..".
  static std::expected<std::string, StoreError> normal_name(std::string_view name);

 private:
  std::expected<std::filesystem::path, std::string> folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

}  // namespace murmurscope::shell::plugins::store
