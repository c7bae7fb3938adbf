/*
 * Gives a file its complete new content in one step, so that the target name never shows a partly
 * written file. Both writers first call write_temporary, which leaves the bytes synced under a
 * temporary name in the target's folder. They differ in how that file gets its final name: a
 * rename replaces what is there, a hard link refuses a taken name. The folder is synced last.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmurscope::base {
namespace {

// Reads errno when called, so it has to run before any clean-up call that may change it.
std::string errno_text(std::string_view step, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", step, path.string(), std::strerror(errno));
}

// Writes `bytes` to a new temporary file beside `path`, flushed to disk; its name.
std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                  std::string_view bytes,
                                                                  mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    // Folders made here hold secrets: private to the user from the start.
    std::filesystem::path partial;
    // Grows the path one part at a time: "a/b" tries "a", then "a/b". Folders already there give
    // EEXIST and keep their mode.
    for (const auto& part : folder) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(errno_text("Failed to create", partial));
      }
    }
  }
  // In the target's own folder, because rename and link work only within one file system. mkstemp
  // writes the chosen name over the X's, hence the writable, null-terminated copy.
  std::string pattern = path.string() + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::unexpected(errno_text("Failed to create a temporary file for", path));
  std::filesystem::path temporary(name.data());
  auto fail = [&](std::string_view step) {
    std::string text = errno_text(step, temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(text));
  };
  // Sets exactly `mode`, which the umask does not reduce.
  if (::fchmod(fd, mode) != 0) return fail("Failed to set the mode of");
  std::size_t written = 0;
  // One write may take only part of the bytes, so each round goes on from `written`. Empty input
  // skips the loop and gives an empty file.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to write");
    }
    written += static_cast<std::size_t>(n);
  }
  // Must come before the caller's rename or link, or a crash could leave the final name on a file
  // whose data never reached the disk.
  if (::fsync(fd) != 0) return fail("Failed to flush");
  // Not through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    std::string text = errno_text("Failed to close", temporary);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(text));
  }
  return temporary;
}

// The rename itself must survive a crash too.
void sync_folder_of(const std::filesystem::path& path) { sync_folder(path.parent_path()); }

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    std::string text = errno_text("Failed to replace", path);
    ::unlink(temporary->c_str());
    return std::unexpected(std::move(text));
  }
  sync_folder_of(path);
  return {};
}

std::expected<void, NewFileError> write_new_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes, mode_t mode) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return std::unexpected(NewFileError{false, std::move(temporary.error())});
  // A second name for the finished file fails when `path` is taken, where a rename would
  // replace it.
  if (::link(temporary->c_str(), path.c_str()) == 0) {
    ::unlink(temporary->c_str());
    sync_folder_of(path);
    return {};
  }
  const int link_errno = errno;
  // The `text` argument is built before this body runs, so it still describes the failed call and
  // not the unlink.
  auto failed = [&](bool exists, std::string text) {
    ::unlink(temporary->c_str());
    return std::unexpected(NewFileError{exists, std::move(text)});
  };
  if (link_errno == EEXIST) return failed(true, errno_text("Failed to create", path));
  // A file system without hard links: look first, then rename (callers serialise their writes).
  if (link_errno != EPERM && link_errno != EOPNOTSUPP && link_errno != EMLINK)
    return failed(false, errno_text("Failed to create", path));
  // lstat does not follow links, so a symbolic link that points nowhere also counts as taken.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // lstat succeeded and set no error, so this makes the text read as it does when link finds the
    // name taken.
    errno = EEXIST;
    return failed(true, errno_text("Failed to create", path));
  }
  if (errno != ENOENT) return failed(false, errno_text("Failed to look at", path));
  if (::rename(temporary->c_str(), path.c_str()) != 0)
    return failed(false, errno_text("Failed to create", path));
  sync_folder_of(path);
  return {};
}

}  // namespace murmurscope::base
