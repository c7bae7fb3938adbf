/*
 * Makes the process an X11 client and tests that an X server answers before the toolkit needs one.
 * It notes the kind of session, changes the environment, then opens and closes DISPLAY once. A
 * failure becomes a sentence that fits the case.
 */
#include "shell/gtk/x11_session.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/own_environment.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

namespace murmurscope::shell::gtk {

std::optional<std::string> prepare_x11_session(std::string_view product_name) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // Worked out before WAYLAND_DISPLAY is removed below, since the choice of message still depends
  // on it; an empty value counts as unset.
  const bool on_wayland = (wayland != nullptr && *wayland != '\0') ||
                          (session != nullptr && std::string_view(session) == "wayland");
  base::replace_for_own_use("GDK_BACKEND", "x11");
  base::replace_for_own_use("WAYLAND_DISPLAY", nullptr);

  const char* display_name = std::getenv("DISPLAY");
  if (display_name != nullptr && *display_name != '\0') {
    if (Display* display = XOpenDisplay(display_name)) {
      XCloseDisplay(display);
      return std::nullopt;
    }
  }
  // Tested before DISPLAY, so a Wayland user is told about Xwayland even when DISPLAY is empty.
  if (on_wayland) {
    return fmt::format(
        "{} needs an X11 display; on Wayland it runs through Xwayland, which is not running.",
        product_name);
  }
  if (display_name == nullptr || *display_name == '\0')
    return fmt::format("{} needs an X11 display, and DISPLAY names none.", product_name);
  return fmt::format("{} needs an X11 display, and the display \"{}\" does not open.", product_name,
                     display_name);
}

}  // namespace murmurscope::shell::gtk
