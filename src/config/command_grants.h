// The resolved command grants, kept as reviewed data: one row per command key with the
// capability entries that reach it, plus the command and global scopes. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/settings.h"
#include "shell/core/authority/authority.h"

namespace murmurscope::config {

struct CommandGrantRow {
  std::string_view key;                 // "plugin:window|set_size"
  std::array<std::uint8_t, 3> entries;  // capability entries (1-based) that reach the command
  std::uint8_t grant_count;             // how many of `entries` are used: one grant each
  std::optional<std::uint64_t> scope_id;
};

// Every granted command key, in ascending byte order.
std::span<const CommandGrantRow> command_grant_rows();

// The capability's windows in byte order: the window patterns of every grant.
inline constexpr std::array<std::string_view, 7> kGrantWindowPatterns = {
    "feedback", "integrations",   "main",          "meeting-detected",
    "search",   "tray-coachmark", "update-manager"};

// The allowed map (from command_grant_rows()), the empty denied map, the HTTP command scopes
// 1 to 4 and the global scopes "fs" and "opener".
shell::ResolvedTables resolved_tables(const Settings& settings);

// The file-access plugin's global scope patterns, duplicates kept.
std::vector<std::string> fs_global_scope_paths();

}  // namespace murmurscope::config
