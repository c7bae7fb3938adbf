#include "shell/plugins/store/store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>

#include "base/error.h"
#include "log_pipeline/log.h"

namespace murmurscope::shell::plugins::store {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::store";

std::string system_text(int error) { return std::strerror(error); }

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::expected<void, StoreError> write_error(const std::filesystem::path& path, int error) {
  return std::unexpected(StoreError{StoreError::Kind::kWrite,
                                    fmt::format("{}: {}", path.string(), system_text(error))});
}

// Creates the folder and its missing parents, private to the user (the files hold tokens).
std::expected<void, StoreError> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return write_error(current, errno);
  }
  return {};
}

std::string temporary_suffix() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".{:016x}.tmp", random());
}

// Writes `text` to `path` so that a crash at any point leaves the old file or the new one.
std::expected<void, StoreError> write_atomically(const std::filesystem::path& path, std::string_view text) {
  const auto folder = path.parent_path();
  if (auto made = make_folder(folder); !made) return made;
  const std::filesystem::path temporary = path.string() + temporary_suffix();
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return write_error(temporary, errno);
  auto abandon = [&](int error) {
    ::unlink(temporary.c_str());
    return write_error(path, error);
  };
  if (!write_all(file.get(), text)) return abandon(errno);
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (::close(file.release()) != 0) return abandon(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);
  // The rename itself must reach the disk too.
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

struct Loaded {
  nlohmann::json object = nlohmann::json::object();
};

std::expected<Loaded, StoreError> load_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return Loaded{};
    return std::unexpected(
        StoreError{StoreError::Kind::kRead, fmt::format("{}: {}", path.string(), system_text(errno))});
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          StoreError{StoreError::Kind::kRead, fmt::format("{}: {}", path.string(), system_text(errno))});
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  Loaded loaded;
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
    case Kind::kInvalidName: return fmt::format("invalid store file name: {}", base::debug_quote(detail));
    case Kind::kNoFolder: return fmt::format("the store folder cannot be named: {}", detail);
    case Kind::kRead: return fmt::format("failed to read the store file {}", detail);
    case Kind::kWrite: return fmt::format("failed to write the store file {}", detail);
    case Kind::kNotRegistered: return "the store plugin is not registered";
  }
  return detail;
}

std::string StoreError::debug() const {
  std::string_view name = "Read";
  switch (kind) {
    case Kind::kInvalidName: name = "InvalidName"; break;
    case Kind::kNoFolder: name = "NoFolder"; break;
    case Kind::kRead: name = "Read"; break;
    case Kind::kWrite: name = "Write"; break;
    case Kind::kNotRegistered: name = "NotRegistered"; break;
  }
  return base::debug_variant(name, detail);
}

// ---- Store ----------------------------------------------------------------------------------

std::expected<std::shared_ptr<Store>, StoreError> Store::open(std::filesystem::path file) {
  auto loaded = load_file(file);
  if (!loaded) return std::unexpected(loaded.error());
  std::shared_ptr<Store> store(new Store(std::move(file)));
  store->data_ = std::move(loaded->object);
  return store;
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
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
  auto loaded = load_file(path_);
  if (!loaded) return std::unexpected(loaded.error());
  std::lock_guard lock(mutex_);
  data_ = std::move(loaded->object);
  return {};
}

std::expected<void, StoreError> Store::save() const {
  // Taking the save lock first means a later save never writes an older snapshot over a newer.
  std::lock_guard saving(save_mutex_);
  std::string text = snapshot().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return write_atomically(path_, text);
}

// ---- StoreCollection ------------------------------------------------------------------------

std::expected<std::string, StoreError> StoreCollection::normal_name(std::string_view name) {
  auto invalid = [&] {
    return std::unexpected(StoreError{StoreError::Kind::kInvalidName, std::string(name)});
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) return invalid();
  std::filesystem::path path(name);
  if (path.is_absolute()) return invalid();
  std::filesystem::path normal;
  for (const auto& part : path) {
    if (part == "..") return invalid();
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
  std::lock_guard lock(mutex_);
  if (auto found = stores_.find(*normal); found != stores_.end()) return found->second;
  auto store = Store::open(*folder_ / *normal);
  if (!store) return std::unexpected(store.error());
  stores_.emplace(*normal, *store);
  return *store;
}

std::shared_ptr<Store> StoreCollection::find(std::string_view name) const {
  auto normal = normal_name(name);
  if (!normal) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = stores_.find(*normal);
  return found == stores_.end() ? nullptr : found->second;
}

}  // namespace murmurscope::shell::plugins::store
