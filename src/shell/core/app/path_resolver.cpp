/*
 * Works out folder paths from the environment, the user's "user-dirs.dirs" and the place of the
 * running executable. The per-user application folders go through base_dir(), which appends the
 * identifier to what user_dir() finds; resources come from the folder given at construction or
 * else from own_program_folders(). Environment reads of a PathResolver go through `env_`, so a
 * replaced lookup governs them all. Failures come back as ShellError values, and paths are
 * computed anew on each call.
 */
#include "shell/core/app/path_resolver.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace murmurscope::shell {

ProgramFolders program_folders(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  const auto prefix = folder.parent_path();
  std::error_code error;
  // A folder called "bin" is not proof enough, since a build tree may have one too. For
  // /usr/bin/murmurscope the prefix is /usr, and /usr/share/murmurscope must exist as a folder.
  // With the error_code overload a failed check counts as "not installed" instead of throwing.
  if (folder.filename() == "bin" &&
      std::filesystem::is_directory(prefix / "share" / "murmurscope", error)) {
    return {prefix / "share" / "murmurscope", prefix / "lib" / "murmurscope"};
  }
  return {folder, folder};
}

ShellResult<ProgramFolders> own_program_folders() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        ShellError{ShellError::Kind::kUnknownPath,
                   "the executable's folder cannot be read: " + error.message()});
  }
  return program_folders(executable);
}

std::optional<std::string> PathResolver::process_environment(std::string_view name) {
  // getenv() needs a terminated string, which a string_view does not promise, hence the temporary
  // copy. A variable set to nothing gives an empty string, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

PathResolver::PathResolver(std::string identifier,
                           std::optional<std::filesystem::path> resource_dir, EnvLookup env)
    : identifier_(std::move(identifier)),
      resource_dir_(std::move(resource_dir)),
      env_(std::move(env)) {}

ShellResult<std::filesystem::path> PathResolver::base_dir(std::string_view variable,
                                                          std::string_view home_default) const {
  // Without this check an empty identifier would yield the shared base folder itself, and the
  // application's files would mix with those of other programs.
  if (identifier_.empty()) {
    return std::unexpected(
        ShellError{ShellError::Kind::kUnknownPath, "the application has no identifier"});
  }
  auto base = user_dir(variable, home_default);
  if (!base) return base;
  return *base / identifier_;
}

ShellResult<std::filesystem::path> PathResolver::user_dir(std::string_view variable,
                                                          std::string_view home_default) const {
  // The XDG rules: a relative value is ignored, as is an empty one.
  if (auto value = env_(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  auto home = env_("HOME");
  if (!home || home->empty() || home->front() != '/') {
    return std::unexpected(ShellError{ShellError::Kind::kUnknownPath,
                                      fmt::format("neither {} nor HOME names a folder", variable)});
  }
  return std::filesystem::path(*home) / home_default;
}

// HOME is required even when the file names an absolute folder, because both "$HOME" and the
// Desktop fallback depend on it. A file that cannot be opened yields no lines and so leads to the
// same fallback as one without the variable.
ShellResult<std::filesystem::path> PathResolver::user_folder(std::string_view name,
                                                             std::string_view variable) const {
  auto unknown = [](std::string why) -> ShellResult<std::filesystem::path> {
    return std::unexpected(ShellError{ShellError::Kind::kUnknownPath, std::move(why)});
  };
  auto home = env_("HOME");
  if (!home || home->empty() || home->front() != '/') return unknown("HOME names no folder");
  auto config = user_dir("XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::string prefix = fmt::format("{}=\"", variable);
    while (std::getline(file, line)) {
      // The size check rejects a line that is just the prefix: its last character is then the
      // opening quote, and the length computed below would wrap around.
      if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
        continue;
      std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      if (value.starts_with("$HOME")) value = *home + value.substr(5);
      // A relative or empty value does not end the search; a later line for the same variable may
      // still answer.
      if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
  }
  if (name == "Desktop") return std::filesystem::path(*home) / "Desktop";
  return unknown(fmt::format("the user has no {} folder", name));
}

ShellResult<std::filesystem::path> PathResolver::app_local_data_dir() const {
  return base_dir("XDG_DATA_HOME", ".local/share");
}

ShellResult<std::filesystem::path> PathResolver::app_log_dir() const {
  auto local = app_local_data_dir();
  if (!local) return local;
  return *local / "logs";
}

ShellResult<std::filesystem::path> PathResolver::app_data_dir() const {
  return base_dir("XDG_CONFIG_HOME", ".config");
}

ShellResult<std::filesystem::path> PathResolver::resource_dir() const {
  if (resource_dir_) return *resource_dir_;
  auto folders = own_program_folders();
  if (!folders) return std::unexpected(folders.error());
  return folders->resources;
}

ShellResult<std::filesystem::path> PathResolver::resolve_resource(
    const std::filesystem::path& relative) const {
  // An absolute path has to be refused before the join below, because operator/ drops the left
  // side when the right side is absolute.
  if (relative.empty() || relative.is_absolute()) {
    return std::unexpected(ShellError{ShellError::Kind::kInvalidResourcePath, relative.string()});
  }
  for (const auto& part : relative) {
    // Whole components are compared, so "a..b" passes, while "icons/../a.png" is refused even
    // though it would stay inside.
    if (part == "..") {
      return std::unexpected(ShellError{ShellError::Kind::kInvalidResourcePath, relative.string()});
    }
  }
  auto base = resource_dir();
  if (!base) return base;
  // Normalising works on the text alone: "./icons//a.png" becomes "icons/a.png" under the base.
  // The file need not exist, and symbolic links are not followed.
  return (*base / relative).lexically_normal();
}

}  // namespace murmurscope::shell
