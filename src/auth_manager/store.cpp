/*
 * Keeps the token as one base64 string under a key of a JSON object file, sealed by the protector.
 * The file is read on first use and then served from memory, so later edits by another program are
 * not seen. Saving and removing edit a copy, write it to disk and only then replace the object in
 * memory.
 */
#include "auth_manager/store.h"

#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace murmurscope::auth_manager {
namespace {

// Standard base64 with canonical padding and no stray bits.
std::optional<std::vector<std::uint8_t>> decode_canonical(std::string_view text) {
  auto bytes = base::base64_decode(text);
  // Encoding again exposes loose input: "QR==" carries stray bits, and its byte encodes back to
  // "QQ==", so it is refused.
  if (!bytes || base::base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace

FileTokenStore::FileTokenStore(std::filesystem::path folder,
                               std::shared_ptr<os::secret::TokenProtector> protector,
                               std::string file_name, std::string key)
    : folder_(std::move(folder)), protector_(std::move(protector)), key_(std::move(key)) {
  if (!folder_.empty()) path_ = folder_ / file_name;
}

// The caller must hold mutex_ and use the pointer only while holding it, since it points into
// content_. A file that cannot be opened gives an empty object, not an error.
std::expected<nlohmann::ordered_json*, std::string> FileTokenStore::open() {
  if (folder_.empty())
    return std::unexpected(std::string("The application data folder could not be resolved"));
  if (!content_) {
    content_ = nlohmann::ordered_json::object();
    std::ifstream in(path_, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A damaged or foreign file opens as an empty store; the next write replaces it.
      if (auto parsed = base::parse_ordered_json_strict(text); parsed && parsed->is_object()) {
        content_ = std::move(*parsed);
      }
    }
  }
  return &*content_;
}

std::expected<void, std::string> FileTokenStore::write(const nlohmann::ordered_json& content) {
  return base::write_file_atomically(path_, content.dump(2) + "\n", 0600);
}

// An error means that the store could not be opened. A missing key, a value that is not a string,
// bad base64, invalid UTF-8 and a blank token all count as no token.
std::expected<std::optional<std::string>, std::string> FileTokenStore::load() {
  std::lock_guard lock(mutex_);
  auto store = open();
  if (!store) return std::unexpected(store.error());
  auto found = (*store)->find(key_);
  if (found == (*store)->end() || !found->is_string()) return std::optional<std::string>();
  auto decoded = decode_canonical(base::trim_white_space(found->get_ref<const std::string&>()));
  if (!decoded) return std::optional<std::string>();
  std::vector<std::uint8_t> bytes = std::move(*decoded);
  // The plain form of older versions is taken as it is.
  if (auto plain = protector_->unprotect(bytes)) bytes = std::move(*plain);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::is_valid_utf8(text)) return std::optional<std::string>();
  std::string_view token = base::trim_white_space(text);
  if (token.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(token));
}

std::expected<void, std::string> FileTokenStore::save(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto store = open();
  if (!store) return std::unexpected(store.error());
  auto sealed = protector_->protect(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  if (!sealed) return std::unexpected(sealed.error());
  // Works on a copy so that a failed write leaves the object in memory as it was; the file's other
  // keys are carried over.
  nlohmann::ordered_json next = **store;
  next[key_] = base::base64_encode(*sealed);
  if (auto written = write(next); !written) return written;
  **store = std::move(next);
  return {};
}

std::expected<void, std::string> FileTokenStore::remove() {
  std::lock_guard lock(mutex_);
  auto store = open();
  if (!store) return std::unexpected(store.error());
  nlohmann::ordered_json next = **store;
  // Erasing an absent key does nothing, but the file is still written.
  next.erase(key_);
  if (auto written = write(next); !written) return written;
  **store = std::move(next);
  return {};
}

}  // namespace murmurscope::auth_manager
