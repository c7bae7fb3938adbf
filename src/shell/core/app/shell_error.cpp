/*
 * Turns a ShellError into text in two forms: display() words a message around `detail`, while
 * debug() picks the kind's name and hands it to base::debug_variant() together with the detail.
 * Both switches cover every kind and have no default label, so a compiler that warns about
 * unhandled enumerators can point at a newly added kind in either place.
 */
#include "shell/core/app/shell_error.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::shell {

std::string ShellError::display() const {
  switch (kind) {
    case Kind::kWindowNotFound:
      return fmt::format("window `{}` not found", detail);
    case Kind::kWindowLabelTaken:
      return fmt::format("a window with the label `{}` already exists", detail);
    case Kind::kInvalidWindowLabel:
      return fmt::format(
          "invalid window label `{}`: only alphanumeric, '-', '/', ':', '_' permitted", detail);
    case Kind::kTrayNotFound:
      return fmt::format("tray icon `{}` not found", detail);
    case Kind::kTrayIdTaken:
      return fmt::format("a tray icon with the id `{}` already exists", detail);
    // The refused name does not appear in this text; debug() still passes it on.
    case Kind::kInvalidEventName:
      return "only alphanumeric, '-', '/', ':', '_' permitted for event names";
    case Kind::kMainLoopClosed:
      return "the event loop is not running";
    case Kind::kMainThreadTimeout:
      return fmt::format("the event loop did not run {} in time", detail);
    case Kind::kNotOnMainThread:
      return fmt::format("{} must run on the main thread", detail);
    case Kind::kUnknownPath:
      return fmt::format("unknown path: {}", detail);
    case Kind::kInvalidResourcePath:
      return fmt::format("resource path `{}` leaves the resource folder", detail);
    // Returned without any wording around it, so an empty detail gives an empty message.
    case Kind::kBackend:
      return detail;
    case Kind::kNotSupported:
      return fmt::format("{} is not supported by this backend", detail);
  }
  // Reached only when `kind` holds none of the enumerators, since each case above returns.
  return detail;
}

std::string ShellError::debug() const {
  // The starting value serves a `kind` outside the enumerators; the cases below set their own name
  // or return.
  const char* name = "Backend";
  switch (kind) {
    case Kind::kWindowNotFound:
      name = "WindowNotFound";
      break;
    case Kind::kWindowLabelTaken:
      name = "WindowLabelTaken";
      break;
    case Kind::kInvalidWindowLabel:
      name = "InvalidWindowLabel";
      break;
    case Kind::kTrayNotFound:
      name = "TrayNotFound";
      break;
    case Kind::kTrayIdTaken:
      name = "TrayIdTaken";
      break;
    case Kind::kInvalidEventName:
      name = "InvalidEventName";
      break;
    // This kind carries no detail, so the bare name is returned without going through
    // base::debug_variant().
    case Kind::kMainLoopClosed:
      return "MainLoopClosed";
    case Kind::kMainThreadTimeout:
      name = "MainThreadTimeout";
      break;
    case Kind::kNotOnMainThread:
      name = "NotOnMainThread";
      break;
    case Kind::kUnknownPath:
      name = "UnknownPath";
      break;
    case Kind::kInvalidResourcePath:
      name = "InvalidResourcePath";
      break;
    case Kind::kBackend:
      name = "Backend";
      break;
    case Kind::kNotSupported:
      name = "NotSupported";
      break;
  }
  return base::debug_variant(name, detail);
}

}  // namespace murmurscope::shell
