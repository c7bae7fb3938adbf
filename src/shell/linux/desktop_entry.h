// Desktop Entry files (the XDG format of .desktop files) that the shell writes for its scheme
// handler and its autostart entry. Pure text helpers plus one atomic file write; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurscope::shell::linux {

// One argument of an Exec value as the Desktop Entry rules ask: `%` doubled, and only an empty
// argument or one with a reserved character (white space, quotes, `\`, `><~|&;$*?#()` and
// `` ` ``) in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash. The file
// format's own string escaping comes on top of this when the entry is written.
std::string quote_exec_argument(std::string_view argument);

// The keys of a [Desktop Entry] group, in order; values are plain texts (escaped on writing).
using DesktopEntry = std::vector<std::pair<std::string, std::string>>;

// Writes the entry to `path` through a temporary file and a rename, so that readers never see
// half a file; the folder is created when missing.
std::expected<void, std::string> write_desktop_entry(const std::filesystem::path& path,
                                                     const DesktopEntry& entry);

// The value of `key` in the [Desktop Entry] group of the file at `path` (unescaped); nothing when
// the file, the group or the key is missing; an error for a file that cannot be read or parsed.
std::expected<std::optional<std::string>, std::string> read_desktop_entry_key(
    const std::filesystem::path& path, std::string_view key);

}  // namespace murmurscope::shell::linux
