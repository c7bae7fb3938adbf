// The file work behind the "fs" plugin's page commands, on paths the plugin has already checked
// against its scope (absolute, symlinks resolved). Each returns the JSON answer or an error text
// naming the path. Blocking; call them on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::shell::plugins::fs {

using FsResult = std::expected<nlohmann::json, std::string>;

// The whole file as text (invalid UTF-8 is replaced when the answer is written).
FsResult read_text_file(const std::filesystem::path& path);
// The whole file as an array of byte values.
FsResult read_file(const std::filesystem::path& path);
FsResult exists(const std::filesystem::path& path);
// [{name, isDirectory, isFile, isSymlink}], links not followed.
FsResult read_dir(const std::filesystem::path& path);
// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime (ms since 1970 or null),
//  readonly, dev, ino, mode, nlink, uid, gid, rdev, blksize, blocks}.
FsResult stat(const std::filesystem::path& path, bool follow_links);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
};
FsResult write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                    WriteOptions options);
FsResult mkdir(const std::filesystem::path& path, bool recursive);
FsResult remove(const std::filesystem::path& path, bool recursive);
FsResult rename(const std::filesystem::path& from, const std::filesystem::path& to);
FsResult copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
FsResult truncate(const std::filesystem::path& path, std::uint64_t length);

}  // namespace murmurscope::shell::plugins::fs
