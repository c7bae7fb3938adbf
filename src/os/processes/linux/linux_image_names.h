// Linux executables carry no ".exe": the names under which the well-known meeting applications
// and browsers install on Linux are mapped onto the Windows file names that the
// meeting-application table lists, so the table needs no Linux rows.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::os::processes {

// The table's file name for a known Linux executable name ("zoom" → "zoom.exe"); any other
// name comes back unchanged.
std::string windows_image_name(std::string_view linux_name);
// The table's file name for the Flatpak or Snap application id of a known meeting application
// or browser ("us.zoom.Zoom" → "zoom.exe"); any other id comes back unchanged.
std::string sandboxed_image_name(std::string_view app_id);

}  // namespace murmurscope::os::processes
