/*
 * Does the actual file system work for paths that were checked beforehand, mixing POSIX calls with
 * std::filesystem. Each operation runs to its end on the calling thread and keeps no state between
 * calls. System errors do not throw here: they pass through one of the two failure overloads,
 * which build the text sent back. Operations without a result of their own answer with JSON null.
 */
#include "shell/plugins/fs/fs_operations.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace murmurscope::shell::plugins::fs {
namespace stdfs = std::filesystem;
namespace {

// Takes errno as an argument, so its value is fixed before the formatting below can change it.
// Callers also pass codes of their own choice, such as EEXIST, where the system call reported
// none.
std::unexpected<std::string> failure(std::string_view what, const stdfs::path& path, int error) {
  return std::unexpected(
      fmt::format("failed to {} {}: {}", what, path.string(), std::strerror(error)));
}

std::unexpected<std::string> failure(std::string_view what, const stdfs::path& path,
                                     const std::error_code& error) {
  return std::unexpected(fmt::format("failed to {} {}: {}", what, path.string(), error.message()));
}

// The path was resolved when it was checked; a link put in its place since then is not followed.
std::expected<std::string, std::string> read_all(const stdfs::path& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return failure("open", path, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failure("read", path, errno);
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return failure("read", path, EISDIR);
  std::string bytes;
  // The size is only a hint for the allocation. The loop reads until read returns 0, because a
  // file can grow meanwhile, and some special files report size 0 yet have content.
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

FsResult read_text_file(const stdfs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(bytes.error());
  return nlohmann::json(std::move(*bytes));
}

FsResult read_file(const stdfs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(bytes.error());
  nlohmann::json values = nlohmann::json::array();
  auto& array = values.get_ref<nlohmann::json::array_t&>();
  array.reserve(bytes->size());
  // Going through unsigned char keeps bytes above 127 positive: 0xFF becomes 255, not -1.
  for (unsigned char byte : *bytes) array.emplace_back(static_cast<std::uint64_t>(byte));
  return values;
}

FsResult exists(const stdfs::path& path) {
  std::error_code error;
  auto status = stdfs::symlink_status(path, error);
  // A missing file, or a path that runs through something that is not a folder (a.txt/b), is a
  // plain "false". Other errors, such as a denied permission, leave the question open and are
  // reported.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    return failure("inspect", path, error);
  }
  return stdfs::exists(status);
}

FsResult read_dir(const stdfs::path& path) {
  std::error_code error;
  stdfs::directory_iterator it(path, error);
  if (error) return failure("read the folder", path, error);
  nlohmann::json entries = nlohmann::json::array();
  for (; it != stdfs::directory_iterator(); it.increment(error)) {
    if (error) return failure("read the folder", path, error);
    // Kept apart from the loop's error, so one entry whose type cannot be read does not end the
    // listing; it appears with all three flags false.
    std::error_code type_error;
    auto status = it->symlink_status(type_error);
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", stdfs::is_directory(status)},
                       {"isFile", stdfs::is_regular_file(status)},
                       {"isSymlink", stdfs::is_symlink(status)}});
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; this check
  // keeps a partial list from passing as complete.
  if (error) return failure("read the folder", path, error);
  return entries;
}

FsResult stat(const stdfs::path& path, bool follow_links) {
  struct statx info {};
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return failure("inspect", path, errno);
  }
  // Whole milliseconds, the rest cut off: 5 s and 250000000 ns give 5250.
  auto ms = [](const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  // Not every file system records a birth time; the returned mask tells whether the field was
  // filled in.
  nlohmann::json birth =
      (info.stx_mask & STATX_BTIME) ? nlohmann::json(ms(info.stx_btime)) : nlohmann::json();
  mode_t mode = info.stx_mode;
  // readonly holds only when no write bit is set for owner, group or others: 0444 gives true, 0644
  // gives false because 0644 & 0222 is 0200. dev and rdev carry the major number in the upper 32
  // bits, so major 8, minor 1 becomes 34359738369.
  return nlohmann::json{
      {"isFile", S_ISREG(mode)},
      {"isDirectory", S_ISDIR(mode)},
      {"isSymlink", S_ISLNK(mode)},
      {"size", info.stx_size},
      {"mtime", ms(info.stx_mtime)},
      {"atime", ms(info.stx_atime)},
      {"birthtime", birth},
      {"readonly", (mode & 0222) == 0},
      {"dev", (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor},
      {"ino", info.stx_ino},
      {"mode", mode},
      {"nlink", info.stx_nlink},
      {"uid", info.stx_uid},
      {"gid", info.stx_gid},
      {"rdev", (static_cast<std::uint64_t>(info.stx_rdev_major) << 32) | info.stx_rdev_minor},
      {"blksize", info.stx_blksize},
      {"blocks", info.stx_blocks}};
}

FsResult write_file(const stdfs::path& path, std::span<const std::uint8_t> data,
                    WriteOptions options) {
  // create_new outranks create: O_EXCL makes the open fail if the name exists. With neither, a
  // missing file is an error. Without append, existing content is dropped on opening, so a write
  // that fails later does not bring it back.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  flags |= options.append ? O_APPEND : O_TRUNC;
  base::UniqueFd file(::open(path.c_str(), flags, 0644));
  if (file.get() < 0) return failure("open", path, errno);
  const std::uint8_t* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted; an
    // interrupted call is repeated.
    ssize_t written = ::write(file.get(), next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure("write", path, errno);
    }
    if (written == 0) return failure("write", path, EIO);
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // Closed by hand because some errors of earlier writes show up only in the result of close.
  if (::close(file.release()) != 0) return failure("write", path, errno);
  return nullptr;
}

FsResult mkdir(const stdfs::path& path, bool recursive) {
  std::error_code error;
  if (recursive) {
    // An existing folder is fine here, whereas the non-recursive branch reports EEXIST for it.
    stdfs::create_directories(path, error);
  } else if (!stdfs::create_directory(path, error) && !error) {
    return failure("create the folder", path, EEXIST);
  }
  if (error) return failure("create the folder", path, error);
  return nullptr;
}

FsResult remove(const stdfs::path& path, bool recursive) {
  std::error_code error;
  if (recursive) {
    auto status = stdfs::symlink_status(path, error);
    if (error) return failure("remove", path, error);
    // remove_all treats a missing path as success with nothing removed, so absence is checked
    // first to match the non-recursive branch.
    if (!stdfs::exists(status)) return failure("remove", path, ENOENT);
    stdfs::remove_all(path, error);
  } else if (!stdfs::remove(path, error) && !error) {
    return failure("remove", path, ENOENT);
  }
  if (error) return failure("remove", path, error);
  return nullptr;
}

FsResult rename(const stdfs::path& from, const stdfs::path& to) {
  // The leading :: is needed, since a plain rename would find this namespace's own function. An
  // existing file at the target is replaced; a move to another file system fails.
  if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", from, errno);
  return nullptr;
}

FsResult copy_file(const stdfs::path& from, const stdfs::path& to) {
  std::error_code error;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, error);
  if (error) return failure("copy", from, error);
  return nullptr;
}

FsResult truncate(const stdfs::path& path, std::uint64_t length) {
  base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return failure("open", path, errno);
  // A length beyond the current end extends the file with zero bytes.
  if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0)
    return failure("truncate", path, errno);
  return nullptr;
}

}  // namespace murmurscope::shell::plugins::fs
