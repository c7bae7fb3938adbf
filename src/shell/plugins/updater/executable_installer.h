// The Linux installer: the verified package is the new executable, installed only when it runs
// here. prepare() refuses it unless it is an ELF program for this machine and, written beside the
// running one (flushed, with the old file's permission bits) and started once in its check mode
// ("--version", version_probe.h), answers the version the release offered, newer than the
// running one; that takes up to the probe's bound, off the main thread. install() then keeps the
// running program beside it (installed_update.h), records the installation and renames the new
// file over the old one (same folder, so the rename is atomic); it prepares first itself when
// prepare() did not run for the same package. Any refusal or failure leaves the old executable in
// place and no stray file behind. A program its user may not replace (a package manager's) is
// refused before anything is written. The restart that follows is the updater's. Any thread; one
// installation at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/updater/update_installer.h"
#include "shell/plugins/updater/version_probe.h"

namespace murmurscope::shell::plugins::updater {

inline constexpr std::string_view kInstalledByPackageManager =
    "Murmurscope was installed by your system's package manager: update it there.";

// Whether this process may put a new program in place of `executable`: write the file, and
// write and search its folder, where the new one is written and renamed over it. The rights the
// kernel grants this process's effective user (a read-only mount included).
bool can_replace(const std::filesystem::path& executable);

class ExecutableInstaller final : public UpdateInstaller {
 public:
  explicit ExecutableInstaller(std::filesystem::path executable,
                               std::chrono::milliseconds probe_limit = kVersionProbeLimit)
      : executable_(std::move(executable)), probe_limit_(probe_limit) {}
  ~ExecutableInstaller() override;

  std::expected<void, std::string> prepare(const InstallRequest& request) override;
  std::expected<void, std::string> install(const InstallRequest& request) override;
  void confirm_started(std::string_view running_version) override;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  // A package written beside the program and checked, waiting for install().
  struct Prepared {
    std::string version;
    std::size_t size = 0;
    std::size_t digest = 0;
    std::filesystem::path staging;
    unsigned mode = 0;
  };
  std::optional<Prepared> take_prepared(const InstallRequest& request);
  void drop_prepared();

  std::filesystem::path executable_;
  std::chrono::milliseconds probe_limit_;
  std::mutex mutex_;
  std::optional<Prepared> prepared_;
};

}  // namespace murmurscope::shell::plugins::updater
