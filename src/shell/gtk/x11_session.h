// The windows need X11 (GTK 3 on Wayland can neither place windows nor read the pointer): in a
// Wayland session the program runs through Xwayland. `main` calls this once, before GTK starts
// and before other threads read the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::shell::gtk {

// Points this process's GDK at X11 whatever GDK_BACKEND says, and keeps WAYLAND_DISPLAY from the
// web processes, so that they do not try the Wayland seat (programs the program starts get the
// user's values). The one line to tell the user when no X display opens; nothing when one does.
std::optional<std::string> prepare_x11_session(std::string_view product_name);

}  // namespace murmurscope::shell::gtk
