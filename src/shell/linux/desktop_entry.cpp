/*
 * Turns arguments and key lists into .desktop files and reads single values back, leaving the file
 * syntax to GLib's key file functions. An Exec value passes through two layers of escaping:
 * quote_exec_argument applies the Exec rules, and write_desktop_entry later lets GLib escape the
 * result as a string. Reading undoes only the second layer, so an Exec value comes back still
 * quoted. File errors are returned as text in the std::expected.
 */
#include "shell/linux/desktop_entry.h"

#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "shell/linux/gerror_text.h"

namespace murmurscope::shell::linux {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  // Readers that split Exec on white space (xdg-open's generic path) take quotes literally, so an
  // argument is quoted only when the format's rules leave no other way.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument has to be quoted, since without quotes it would vanish from the command
  // line. A percent sign alone needs no quotes: 50% leaves this branch as 50%%.
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos) {
    std::string plain;
    for (char c : argument) {
      if (c == '%') plain += '%';
      plain += c;
    }
    return plain;
  }
  std::string quoted = "\"";
  // The text a b$c becomes "a b\$c" here. GLib doubles that backslash when the entry is written,
  // and the two layers must be undone in the opposite order.
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::expected<void, std::string> write_desktop_entry(const std::filesystem::path& path,
                                                     const DesktopEntry& entry) {
  std::error_code error_code;
  std::filesystem::create_directories(path.parent_path(), error_code);
  if (error_code) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", path.parent_path().string(), error_code.message()));
  }
  KeyFilePtr file(g_key_file_new());
  for (const auto& [key, value] : entry) {
    // g_key_file_set_string applies the format's escaping (\\, \n, \t, \r, a leading space).
    g_key_file_set_string(file.get(), kGroup, key.c_str(), value.c_str());
  }
  GError* error = nullptr;
  // g_key_file_save_to_file writes a temporary file and renames it into place.
  if (!g_key_file_save_to_file(file.get(), path.c_str(), &error)) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), take_gerror_text(error)));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_desktop_entry_key(
    const std::filesystem::path& path, std::string_view key) {
  KeyFilePtr file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
    // Error codes have a meaning only within their domain, so the domain is compared first.
    if (error != nullptr && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT) {
      g_error_free(error);
      return std::optional<std::string>{};
    }
    return std::unexpected(
        fmt::format("cannot read {}: {}", path.string(), take_gerror_text(error)));
  }
  // GLib needs a null-terminated key, which a string_view does not promise.
  std::string key_text(key);
  gchar* value = g_key_file_get_string(file.get(), kGroup, key_text.c_str(), nullptr);
  if (value == nullptr) return std::optional<std::string>{};
  std::string result = value;
  g_free(value);
  return result;
}

}  // namespace murmurscope::shell::linux
