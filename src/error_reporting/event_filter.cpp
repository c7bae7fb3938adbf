/*
 * Decides whether an event is kept, testing for an exception first, then the level, then one tag.
 */
#include "error_reporting/event_filter.h"

namespace murmurscope::error_reporting {

std::optional<Event> filter_error_event(Event event) {
  if (!event.exceptions.empty()) return event;
  // Levels compare by number: Error (3) passes here, Warning (2) goes on to the tag test.
  if (event.level > Level::Warning) return event;
  auto tag = event.tags.find("warning");
  if (tag != event.tags.end() && tag->second == "system_audio_silent") return event;
  return std::nullopt;
}

}  // namespace murmurscope::error_reporting
