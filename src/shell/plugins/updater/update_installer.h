// Installing a verified update package: the platform facility behind Update::install. A backend
// provides it (on Linux: the running executable replaced atomically beside it, then a restart);
// main hands it to the updater plugin. Success normally ends the process; when install()
// returns, it failed or the installation goes on without this process. Called on the main
// thread or a runtime task.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace murmurscope::shell::plugins::updater {

struct InstallRequest {
  std::string version;                    // the release's version text
  std::string current_version;            // the running program's
  std::string target;                     // the platform entry it was downloaded for
  std::span<const std::uint8_t> package;  // verified against the trusted key
};

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // The error says, in words a user can read, why nothing was installed.
  virtual std::expected<void, std::string> install(const InstallRequest& request) = 0;
  // The running program started well; an installation waiting for that is final.
  virtual void confirm_started(std::string_view /*running_version*/) {}
};

}  // namespace murmurscope::shell::plugins::updater
