// One running instance per user. Any thread; `on_notice` is called on a thread of the
// facility's own, and the caller posts it to the main loop.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app/process_handover.h"

namespace murmurscope::shell {

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary, kUnreachable };
  using Notice = std::function<void(std::vector<std::string> args, std::string cwd)>;

  virtual ~SingleInstance() = default;
  // kSecondary: the running instance was told `args` and `cwd`; the caller should end.
  // kUnreachable: an instance runs but could not be handed this launch (the reason is logged);
  // the caller must end with a failure rather than run beside it.
  virtual std::expected<Role, std::string> acquire(std::string_view identifier,
                                                   std::span<const std::string> args,
                                                   std::string_view cwd, Notice on_notice) = 0;
  // Gives up the instance (lock and socket), so that a new process can take it over.
  virtual void release() = 0;
  // Readies the instance for the new process of a restart, so that no launch in between takes
  // it: what that process needs to carry it on. A facility that cannot hand it over gives it up.
  virtual ProcessHandover hand_over() {
    release();
    return {};
  }
};

}  // namespace murmurscope::shell
