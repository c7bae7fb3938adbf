// Browser addresses against the meeting-address patterns: never a crash (and no runaway match);
// a meeting is found only in an address that holds its service's https host; the address as
// logged is a prefix of it with no query or fragment.
#include <string>

#include "fuzz_support.h"
#include "platform/tabs/meeting_patterns.h"

using namespace murmurscope;
using platform::tabs::MeetingPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  static const platform::tabs::MeetingHosts hosts{"meet.google.com", "app.zoom.us",
                                                  "teams.live.com"};
  static const platform::tabs::MeetingUrlMatcher matcher(hosts);
  auto address = fuzz::as_text(data, size);
  if (auto found = matcher.match_meeting_url(address)) {
    const std::string& host = *found == MeetingPlatform::GoogleMeet ? hosts.meet
                              : *found == MeetingPlatform::Zoom     ? hosts.zoom_web
                                                                    : hosts.teams_personal;
    fuzz::require(address.find("https://" + host + "/") != std::string_view::npos,
                  "a meeting was found without its service's host");
  }
  auto logged = platform::tabs::loggable_address(address);
  fuzz::require(address.starts_with(logged), "the logged address is not a prefix of the address");
  fuzz::require(logged.find_first_of("?#") == std::string_view::npos,
                "the logged address keeps a query or fragment");
  return 0;
}
