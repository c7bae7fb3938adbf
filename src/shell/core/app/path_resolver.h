// The application's per-user folders on Linux, named by the identifier:
//   local data  $XDG_DATA_HOME/<identifier>   (default ~/.local/share/<identifier>)
//   logs        <local data>/logs
//   app data    $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>); holds the store
//               files, outside the folder that pages may read
//   resources   <prefix>/share/murmurscope for an installed program (<prefix>/bin/murmurscope),
//               else the executable's folder (a build tree), or the folder given at build time
// Nothing is created here. Immutable after construction; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app/shell_error.h"

namespace murmurscope::shell {

// Where the program's own files are for the executable at `executable` (its real path). Installed,
// <prefix>/bin/murmurscope finds its resources in <prefix>/share/murmurscope and its libraries in
// <prefix>/lib/murmurscope; a build tree keeps both beside the executable. The installed layout
// is recognised by its resource folder.
struct ProgramFolders {
  std::filesystem::path resources;
  std::filesystem::path libraries;
};
ProgramFolders program_folders(const std::filesystem::path& executable);
// The same for the running program; nothing when /proc/self/exe cannot be read.
ShellResult<ProgramFolders> own_program_folders();

class PathResolver {
 public:
  using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
  static std::optional<std::string> process_environment(std::string_view name);

  explicit PathResolver(std::string identifier,
                        std::optional<std::filesystem::path> resource_dir = std::nullopt,
                        EnvLookup env = &PathResolver::process_environment);

  const std::string& identifier() const { return identifier_; }

  ShellResult<std::filesystem::path> app_local_data_dir() const;
  ShellResult<std::filesystem::path> app_log_dir() const;
  ShellResult<std::filesystem::path> app_data_dir() const;
  ShellResult<std::filesystem::path> resource_dir() const;
  // `relative` inside the resource folder; an absolute path or one that climbs out with ".."
  // is refused.
  ShellResult<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

  // The user's XDG base folder named by `variable` ("XDG_CACHE_HOME"), else `home_default`
  // under HOME (".cache"); without the identifier.
  ShellResult<std::filesystem::path> user_dir(std::string_view variable,
                                              std::string_view home_default) const;
  // The folder the user's "user-dirs.dirs" gives `variable` ("XDG_DOWNLOAD_DIR"), with "$HOME"
  // expanded; the "Desktop" falls back to ~/Desktop. `name` ("Download") words the error.
  ShellResult<std::filesystem::path> user_folder(std::string_view name,
                                                 std::string_view variable) const;
  // The environment as this resolver sees it (tests give their own).
  std::optional<std::string> environment(std::string_view name) const { return env_(name); }

 private:
  ShellResult<std::filesystem::path> base_dir(std::string_view variable,
                                              std::string_view home_default) const;

  std::string identifier_;
  std::optional<std::filesystem::path> resource_dir_;
  EnvLookup env_;
};

}  // namespace murmurscope::shell
