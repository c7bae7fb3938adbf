// The Linux installer: the verified package is the new executable. It is written beside the
// running one (same folder, so the final rename is atomic), flushed to disk, given the old
// file's permission bits and renamed over it; a failure leaves the old executable untouched and
// no stray file behind. The restart that follows is the updater's. Any thread.
#pragma once

#include <filesystem>

#include "shell/plugins/updater/update_installer.h"

namespace murmurscope::shell::plugins::updater {

class ExecutableInstaller final : public UpdateInstaller {
 public:
  explicit ExecutableInstaller(std::filesystem::path executable)
      : executable_(std::move(executable)) {}

  std::expected<void, std::string> install(const InstallRequest& request) override;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path executable_;
};

}  // namespace murmurscope::shell::plugins::updater
