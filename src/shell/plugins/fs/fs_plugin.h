// The "fs" plugin: file access for pages within the plugin's "fs" scope (the local data folder
// and the resource folder). Reads go wherever the scope allows; writes only inside the local
// data folder, and only for the commands the page was granted. Paths are absolute; ".." and
// symlinks that lead out of the scope are refused. Commands are taken on the main thread and do
// their file work on the runtime's blocking pool.
//
// Page commands (paths as absolute texts):
//   read_text_file {path} → string       read_file {path} → [byte, …]
//   exists {path} → bool                 read_dir {path} → [{name, isDirectory, isFile, isSymlink}]
//   stat / lstat {path} → file info
//   write_text_file {path, data: string, options?: {append?, create?, createNew?}} → null
//   write_file {path, data: [byte, …], options?} → null
//   mkdir {path, options?: {recursive?}}   remove {path, options?: {recursive?}}
//   rename {oldPath, newPath}   copy_file {fromPath, toPath}   truncate {path, len?}
// The handle-based commands (open, read, write, seek, fstat, ftruncate, create,
// read_text_file_lines, read_text_file_lines_next) and watch / unwatch are refused.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/app/command_plugin.h"
#include "shell/core/authority/path_scope.h"

namespace murmurscope::shell::plugins::fs {

inline constexpr std::string_view kPluginName = "fs";

inline constexpr std::array<std::string_view, 11> kRefusedCommands = {"open",
                                                                      "read",
                                                                      "write",
                                                                      "seek",
                                                                      "fstat",
                                                                      "ftruncate",
                                                                      "create",
                                                                      "read_text_file_lines",
                                                                      "read_text_file_lines_next",
                                                                      "watch",
                                                                      "unwatch"};

// The folders of the scope's variables ("$APPLOCALDATA", "$RESOURCE") for this application.
PathVariableResolver path_variables(const AppHandle& app);

// Where a call may read, and where it may write, for the scope the call was granted with.
struct FsScopes {
  PathScope read;
  PathScope write_root;  // the local data folder and everything in it

  static std::expected<FsScopes, std::string> for_call(const Invoke& invoke);
  std::expected<std::filesystem::path, std::string> check_read(std::string_view path) const;
  std::expected<std::filesystem::path, std::string> check_write(std::string_view path) const;
};

class FsPlugin : public CommandPlugin {
 public:
  FsPlugin();
};

}  // namespace murmurscope::shell::plugins::fs
