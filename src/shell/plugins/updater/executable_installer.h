// The Linux installer: the verified package is the new executable, installed only when it runs
// here. It is refused unless it is an ELF program for this machine and, started once beside the
// running one in its check mode ("--version"), answers the version the release offered, newer
// than the running one. Then the running program is kept beside it (installed_update.h), the
// installation is recorded, and the new file is flushed, given the old file's permission bits
// and renamed over the old one (same folder, so the rename is atomic). Any refusal or failure
// leaves the old executable in place and no stray file behind. The restart that follows is the
// updater's. Any thread.
#pragma once

#include <chrono>
#include <filesystem>

#include "shell/plugins/updater/update_installer.h"
#include "shell/plugins/updater/version_probe.h"

namespace murmurscope::shell::plugins::updater {

class ExecutableInstaller final : public UpdateInstaller {
 public:
  explicit ExecutableInstaller(std::filesystem::path executable,
                               std::chrono::milliseconds probe_limit = kVersionProbeLimit)
      : executable_(std::move(executable)), probe_limit_(probe_limit) {}

  std::expected<void, std::string> install(const InstallRequest& request) override;
  void confirm_started(std::string_view running_version) override;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path executable_;
  std::chrono::milliseconds probe_limit_;
};

}  // namespace murmurscope::shell::plugins::updater
