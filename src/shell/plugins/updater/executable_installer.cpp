/*
 * Replaces the program's file with a new one that has already been started once as a trial.
 * prepare() writes the package to a temporary file in the program's folder, checks it and notes it
 * in prepared_; install() takes that entry, or runs prepare() itself, then keeps the old program,
 * writes the install record and renames the new file into place. mutex_ guards prepared_ and is
 * not held while the package is written or tried. Whoever takes the entry owns its staging file
 * and has to rename or unlink it.
 */
#include "shell/plugins/updater/executable_installer.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/semver.h"
#include "base/unique_fd.h"
#include "shell/plugins/updater/installed_update.h"
#include "shell/plugins/updater/native_executable.h"

namespace murmurscope::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;

std::string system_error(std::string_view what, const fs::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

// One write() may take only part of the data: if it accepts 4 of 10 bytes, the span shrinks to the
// last 6 and the loop goes on. An interrupted call is repeated with the span unchanged.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes,
                                           const fs::path& path) {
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

// A new file in `folder` named after `base`, open for writing; its name is unique.
std::expected<std::pair<base::UniqueFd, fs::path>, std::string> temporary_beside(
    const fs::path& folder, const std::string& base) {
  std::string pattern = (folder / (base + "-XXXXXX")).string();
  // mkostemp() overwrites the six X characters in place, so it needs a writable buffer with its
  // own terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  base::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(system_error("cannot create a file in", folder, errno));
  return std::pair{std::move(fd), fs::path(name.data())};
}

// The started check of the staged program: it answers the offered version, newer than ours.
std::expected<void, std::string> check_answered_version(const fs::path& staged,
                                                        const InstallRequest& request,
                                                        std::chrono::milliseconds limit) {
  auto answered = probe_program_version(staged, limit);
  if (!answered)
    return std::unexpected(fmt::format("the new program does not start: {}", answered.error()));
  // The text has to match exactly, so a package that holds another version than the release
  // announced is refused even if it is newer than ours.
  if (*answered != request.version) {
    return std::unexpected(fmt::format("the new program is version {}, not the offered {}",
                                       *answered, request.version));
  }
  auto offered = base::SemVer::parse(*answered);
  auto running = base::SemVer::parse(request.current_version);
  // Equal versions are refused too, as is a version that does not parse. With 1.2.0 running, 1.3.0
  // passes, while 1.2.0 compares as 0 and fails.
  if (!offered || !running || base::compare_with_build(*offered, *running) <= 0) {
    return std::unexpected(fmt::format("the new program's version {} is not newer than {}",
                                       *answered, request.current_version));
  }
  return {};
}

// A second name for the running program, so that it can come back; a copy where the folder
// takes no hard links.
std::expected<void, std::string> keep_previous(const fs::path& executable, mode_t mode) {
  const fs::path folder = executable.parent_path();
  const fs::path kept = kept_program_path(executable);
  auto spare = temporary_beside(folder, "." + executable.filename().string() + ".previous");
  if (!spare) return std::unexpected(spare.error());
  const fs::path name = spare->second;
  // Only the unique name is wanted: link() fails on an existing name, so the empty file is closed
  // and removed first.
  spare->first = base::UniqueFd();
  ::unlink(name.c_str());
  // Linking or copying leaves the running program under its own name, so there is no moment
  // without an executable.
  if (::link(executable.c_str(), name.c_str()) != 0) {
    std::error_code error;
    fs::copy_file(executable, name, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(name, static_cast<fs::perms>(mode & 07777), error);
    if (error) {
      ::unlink(name.c_str());
      return std::unexpected(
          fmt::format("cannot keep {}: {}", executable.string(), error.message()));
    }
  }
  // Renaming over the kept name replaces an older kept program in one step, and only after the new
  // one is complete.
  if (::rename(name.c_str(), kept.c_str()) != 0) {
    int error = errno;
    ::unlink(name.c_str());
    return std::unexpected(system_error("cannot keep the running program as", kept, error));
  }
  return {};
}

// Tells whether install() was given the same bytes as prepare(). The value is compared only within
// this process, which is as far as std::hash promises equal results.
std::size_t digest_of(std::span<const std::uint8_t> package) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
}

}  // namespace

// A rename needs rights on the folder alone; the file's own write permission is asked as well, so
// a program file its user may not write is refused.
bool can_replace(const fs::path& executable) {
  return ::faccessat(AT_FDCWD, executable.c_str(), W_OK, AT_EACCESS) == 0 &&
         ::faccessat(AT_FDCWD, executable.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ExecutableInstaller::~ExecutableInstaller() { drop_prepared(); }

// Removes a staged file that no install() has taken, both before a new prepare() and when the
// installer is destroyed.
void ExecutableInstaller::drop_prepared() {
  std::lock_guard lock(mutex_);
  if (prepared_) ::unlink(prepared_->staging.c_str());
  prepared_.reset();
}

std::optional<ExecutableInstaller::Prepared> ExecutableInstaller::take_prepared(
    const InstallRequest& request) {
  std::lock_guard lock(mutex_);
  // The entry leaves prepared_ whether it matches or not, so a staged file is used at most once.
  // On a mismatch its file is deleted here, and the caller sees the same empty result as when
  // nothing was prepared.
  std::optional<Prepared> taken = std::exchange(prepared_, std::nullopt);
  if (taken && (taken->version != request.version || taken->size != request.package.size() ||
                taken->digest != digest_of(request.package))) {
    ::unlink(taken->staging.c_str());
    taken.reset();
  }
  return taken;
}

std::expected<void, std::string> ExecutableInstaller::prepare(const InstallRequest& request) {
  drop_prepared();
  if (request.package.empty()) return std::unexpected(std::string("the package is empty"));
  struct stat current {};
  if (::stat(executable_.c_str(), &current) != 0)
    return std::unexpected(system_error("cannot read", executable_, errno));
  if (!S_ISREG(current.st_mode))
    return std::unexpected(fmt::format("{} is not a regular file", executable_.string()));
  if (!can_replace(executable_)) return std::unexpected(std::string(kInstalledByPackageManager));
  // Checked on the bytes in memory, so a package for another machine is refused before a file is
  // created.
  if (auto native = check_native_executable(request.package); !native) return native;

  const fs::path folder = executable_.parent_path();
  auto created = temporary_beside(folder, "." + executable_.filename().string() + ".update");
  if (!created) return std::unexpected(created.error());
  base::UniqueFd fd = std::move(created->first);
  const fs::path staging = created->second;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(staging.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written = write_all(fd.get(), request.package, staging); !written)
    return fail(written.error());
  // mkostemp() creates the file readable and writable by its owner only, so without this the trial
  // start could not execute it. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(fd.get(), current.st_mode & 07777) != 0)
    return fail(system_error("cannot set the permissions of", staging, errno));
  // The contents have to be on disk before install() renames the file, or a power cut could leave
  // the program's name on incomplete data.
  if (::fsync(fd.get()) != 0) return fail(system_error("cannot flush", staging, errno));
  // Linux refuses to execute a file that is still open for writing, so the descriptor is closed
  // before the trial.
  fd = base::UniqueFd();

  if (auto checked = check_answered_version(staging, request, probe_limit_); !checked)
    return fail(checked.error());
  // Noted last, once the checks have passed, so a failed prepare() leaves prepared_ empty.
  std::lock_guard lock(mutex_);
  prepared_ = Prepared{request.version, request.package.size(), digest_of(request.package), staging,
                       static_cast<unsigned>(current.st_mode)};
  return {};
}

std::expected<void, std::string> ExecutableInstaller::install(const InstallRequest& request) {
  auto prepared = take_prepared(request);
  if (!prepared) {
    if (auto done = prepare(request); !done) return done;
    prepared = take_prepared(request);
    if (!prepared) return std::unexpected(std::string("the package was not prepared"));
  }
  const fs::path staging = prepared->staging;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(staging.c_str());
    return std::unexpected(std::move(text));
  };
  // From here the order matters: the way back exists first, then the record, then the new program.
  // If the process stops before the final rename, the old version starts, finds a record for
  // another version and clears both files.
  if (auto kept = keep_previous(executable_, static_cast<mode_t>(prepared->mode)); !kept)
    return fail(kept.error());
  InstallRecord record{
      request.version, request.current_version, std::string(kStateInstalled), {}, {}};
  // The record goes in before the rename, because a new program that started without one would not
  // be asked to confirm itself.
  if (auto noted = write_install_record(executable_, record); !noted) {
    ::unlink(kept_program_path(executable_).c_str());
    return fail(fmt::format("cannot record the installation: {}", noted.error()));
  }
  if (::rename(staging.c_str(), executable_.c_str()) != 0) {
    // Saved at once, since the unlink calls below may change errno.
    int error = errno;
    ::unlink(install_record_path(executable_).c_str());
    ::unlink(kept_program_path(executable_).c_str());
    return fail(system_error("cannot replace", executable_, error));
  }

  // The rename itself reaches the disk only with its folder.
  const fs::path folder = executable_.parent_path();
  // A failed flush is not reported: the new program is already in place, while an error from
  // install() means that the old one still is.
  base::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) (void)::fsync(directory.get());
  return {};
}

// The outcome can be dropped because confirm_installed_update() logs both a late and a completed
// confirmation itself.
void ExecutableInstaller::confirm_started(std::string_view running_version) {
  (void)confirm_installed_update(executable_, running_version);
}

}  // namespace murmurscope::shell::plugins::updater
