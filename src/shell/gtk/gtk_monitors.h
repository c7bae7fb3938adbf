// Monitors and the pointer as GDK reports them, turned into the shell's physical pixels: GDK
// gives application pixels with an integer scale, so physical = logical × scale. Main thread.
#pragma once

#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/core/app/geometry.h"
#include "shell/core/app/shell_error.h"

namespace murmurscope::shell::gtk {

Monitor to_monitor(GdkMonitor* monitor);
ShellResult<std::vector<Monitor>> gdk_monitors();
// The primary monitor; the first one when the X server names none as primary.
ShellResult<std::optional<Monitor>> gdk_primary_monitor();
ShellResult<PhysicalPosition> gdk_cursor_position();

}  // namespace murmurscope::shell::gtk
