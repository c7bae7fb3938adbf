// The shell's own error type: what a window, tray, path, event or main-loop operation reports
// when it fails, and the result type that carries it. Plain data; any thread.
#pragma once

#include <expected>
#include <string>

namespace murmurscope::shell {

struct ShellError {
  enum class Kind {
    kWindowNotFound,       // detail: the label
    kWindowLabelTaken,     // detail: the label
    kInvalidWindowLabel,   // detail: the label
    kTrayNotFound,         // detail: the id
    kTrayIdTaken,          // detail: the id
    kInvalidEventName,     // detail: the name
    kMainLoopClosed,       // the event loop has ended, or never ran
    kMainThreadTimeout,    // detail: what waited
    kNotOnMainThread,      // detail: the operation
    kUnknownPath,          // detail: why the folder cannot be named
    kInvalidResourcePath,  // detail: the path
    kBackend,              // detail: the toolkit's own text
    kNotSupported,         // detail: what the backend cannot do
  };

  Kind kind = Kind::kBackend;
  std::string detail;

  static ShellError backend(std::string text) { return {Kind::kBackend, std::move(text)}; }

  std::string display() const;
  std::string debug() const;
  bool operator==(const ShellError&) const = default;
};

template <typename T = void>
using ShellResult = std::expected<T, ShellError>;

// What the default bodies of backend members added after the first backends answer.
inline std::unexpected<ShellError> not_supported(std::string what) {
  return std::unexpected(ShellError{ShellError::Kind::kNotSupported, std::move(what)});
}

}  // namespace murmurscope::shell
