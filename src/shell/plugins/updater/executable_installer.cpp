#include "shell/plugins/updater/executable_installer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace murmurscope::shell::plugins::updater {
namespace {

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes,
                                           const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write", path, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ExecutableInstaller::install(const InstallRequest& request) {
  if (request.package.empty()) return std::unexpected(std::string("the package is empty"));
  struct stat current {};
  if (::stat(executable_.c_str(), &current) != 0)
    return std::unexpected(system_error("cannot read", executable_, errno));
  if (!S_ISREG(current.st_mode))
    return std::unexpected(fmt::format("{} is not a regular file", executable_.string()));

  std::filesystem::path folder = executable_.parent_path();
  std::string pattern =
      (folder / ("." + executable_.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  base::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  std::filesystem::path staging(name.data());
  if (!fd) return std::unexpected(system_error("cannot create a file in", folder, errno));

  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(staging.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written = write_all(fd.get(), request.package, staging); !written)
    return fail(written.error());
  if (::fchmod(fd.get(), current.st_mode & 07777) != 0)
    return fail(system_error("cannot set the permissions of", staging, errno));
  if (::fsync(fd.get()) != 0) return fail(system_error("cannot flush", staging, errno));
  fd = base::UniqueFd();
  if (::rename(staging.c_str(), executable_.c_str()) != 0)
    return fail(system_error("cannot replace", executable_, errno));

  // The rename itself reaches the disk only with its folder.
  base::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) (void)::fsync(directory.get());
  return {};
}

}  // namespace murmurscope::shell::plugins::updater
