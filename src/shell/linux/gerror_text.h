// The text of a GLib error, for the GTK and Linux backends. Any thread.
#pragma once

#include <string>

#include <glib.h>

namespace murmurscope::shell::linux {

// The error's message ("unknown error" for none), and frees the error.
std::string take_gerror_text(GError* error);

}  // namespace murmurscope::shell::linux
