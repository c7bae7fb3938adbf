// A per-user folder for runtime files that no other user may reach (sockets, lock files, the
// tray's icon images): "$XDG_RUNTIME_DIR/<name>" when that folder is the user's own and closed
// to others, otherwise "<the user's cache folder>/<name>". Either way the folder is made 0700 and
// checked to be a real folder owned by the caller, so that another user cannot plant a symlink or a
// socket. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmurscope::shell::linux {

std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view name);

// "$XDG_CACHE_HOME" when absolute, else "$HOME/.cache" (the home folder from the user database
// when HOME is unset or relative).
std::expected<std::filesystem::path, std::string> user_cache_folder();

// Creates `folder` with mode 0700 when missing; refuses one that is a symlink, not a folder,
// owned by another user or open to group or others.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace murmurscope::shell::linux
