/*
 * Picks a folder for runtime files and proves that it is closed to other users before handing it
 * out. private_runtime_folder tries the runtime folder first and the cache folder second, and
 * ensure_private_folder makes and checks the named folder inside either one. The checks look at
 * what is really on disk after the mkdir, so a folder that was there before gets the same test as
 * a new one.
 */
#include "shell/linux/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmurscope::shell::linux {
namespace {

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  // The mask 077 covers the group's and others' bits: 0755 leaves 055 and fails, 0700 leaves 0 and
  // passes.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  // Creating without looking first leaves no gap between a check and the mkdir. An existing entry
  // goes on to the checks below. The parent must exist, as mkdir makes one level only.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
  }
  struct stat info {};
  // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test.
  if (lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(
        fmt::format("cannot read {}: {}", folder.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  if (info.st_uid != geteuid()) {
    return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  }
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(fmt::format("{} is open to other users", folder.string()));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view name) {
  // The name must stay a single path component, or the result could lie outside the chosen folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::unexpected(fmt::format("\"{}\" cannot name a folder", name));
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime)) {
    std::filesystem::path folder = std::filesystem::path(runtime) / std::string(name);
    // Once the runtime folder is chosen, a failure inside it is returned and the cache folder is
    // not tried.
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    return folder;
  }
  // Without a runtime folder of our own, the user's cache folder: a name in /tmp could be
  // taken first by another user.
  auto cache = user_cache_folder();
  if (!cache) return std::unexpected(cache.error());
  std::error_code error;
  std::filesystem::create_directories(*cache, error);
  if (error) {
    return std::unexpected(fmt::format("cannot create {}: {}", cache->string(), error.message()));
  }
  std::filesystem::path folder = *cache / std::string(name);
  if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<std::filesystem::path, std::string> user_cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty or relative value fails the test for a leading slash and falls through to the next
  // source.
  if (cache != nullptr && cache[0] == '/') return std::filesystem::path(cache);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache";
  if (const passwd* entry = getpwuid(geteuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return std::filesystem::path(entry->pw_dir) / ".cache";
  }
  return std::unexpected(std::string("no home folder to keep runtime files in"));
}

}  // namespace murmurscope::shell::linux
