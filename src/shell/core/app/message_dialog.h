// A message box as the shell asks a backend for it (Backend::message_blocking / message_async).
// Plain data; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace murmurscope::shell {

struct MessageDialog {
  enum class Kind { kInfo, kWarning, kError };
  struct Ok {};
  struct OkCancel {};
  struct YesNo {};
  struct OkCustom {
    std::string ok;
  };
  struct OkCancelCustom {
    std::string ok;
    std::string cancel;
  };
  using Buttons = std::variant<Ok, OkCancel, YesNo, OkCustom, OkCancelCustom>;

  std::string title;
  std::string text;
  Kind kind = Kind::kInfo;
  Buttons buttons = Ok{};
  std::optional<std::string> parent_window;  // label
};

}  // namespace murmurscope::shell
