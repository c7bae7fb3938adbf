// Installing a verified update package: the platform facility behind Update::install. A backend
// provides it (on Linux: the running executable replaced atomically beside it, then a restart);
// main hands it to the updater plugin. Success normally ends the process; when install()
// returns, it failed or the installation goes on without this process. install() is called on
// the main thread or a runtime task, prepare() on a worker; the two never at once.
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
  // The slow part of an installation, which needs no main thread (on Linux: the package
  // written beside the program and started once in its check mode). Called on a worker before
  // install() with the same request; install() does it itself when it was not. Default: nothing.
  virtual std::expected<void, std::string> prepare(const InstallRequest& /*request*/) { return {}; }
  // The error says, in words a user can read, why nothing was installed.
  virtual std::expected<void, std::string> install(const InstallRequest& request) = 0;
  // The running program started well; an installation waiting for that is final.
  virtual void confirm_started(std::string_view /*running_version*/) {}
};

}  // namespace murmurscope::shell::plugins::updater
