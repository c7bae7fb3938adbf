// Meeting addresses: which meeting service a browser address belongs to. The hosts are
// settings; each pattern is compiled once when the matcher is built and then only read, so one
// matcher serves every thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::platform::tabs {

enum class MeetingPlatform { GoogleMeet, Zoom, Teams };

// "google-meet", "zoom" or "teams": the platform id of the meeting events.
std::string_view platform_id(MeetingPlatform platform);

struct MeetingHosts {
  std::string meet;            // "meet.google.com"
  std::string zoom_web;        // "app.zoom.us"
  std::string teams_personal;  // "teams.live.com"
};

class MeetingUrlMatcher {
 public:
  // Host names are matched literally. A pattern that does not compile ends the program.
  explicit MeetingUrlMatcher(const MeetingHosts& hosts);
  ~MeetingUrlMatcher();
  MeetingUrlMatcher(const MeetingUrlMatcher&) = delete;
  MeetingUrlMatcher& operator=(const MeetingUrlMatcher&) = delete;

  // The first of Google Meet, Zoom, Teams whose pattern is the whole of `address`
  // (case-sensitive), or none.
  std::optional<MeetingPlatform> match_meeting_url(std::string_view address) const;

 private:
  struct Patterns;
  std::unique_ptr<Patterns> patterns_;
};

// The address without its query and fragment, for log lines: meeting addresses can carry a
// passcode there.
std::string_view loggable_address(std::string_view address);

}  // namespace murmurscope::platform::tabs
