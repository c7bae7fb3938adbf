// The last step before an event leaves the machine. Pure; callable from any thread.
#pragma once

#include <optional>

#include "error_reporting/event.h"

namespace murmurscope::error_reporting {

// Lets through every event with an exception, every error and fatal event, and of the rest only
// those tagged "warning" = "system_audio_silent" (exact key, whole value, case-sensitive);
// returns the event unchanged, or nothing to drop it.
std::optional<Event> filter_error_event(Event event);

}  // namespace murmurscope::error_reporting
