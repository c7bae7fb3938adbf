/*
 * Checks how a browser address is classified as a meeting, how meeting hosts are configured, and
 * how addresses are shortened for the log. A matcher is built from three host names, one per
 * platform, and gives either the platform or no value for an address. The first test drives one
 * matcher through a table of addresses; the second swaps the hosts to show that they are neither
 * built in nor read as patterns.
 */
#include "platform/tabs/meeting_patterns.h"

#include <gtest/gtest.h>

namespace murmurscope::platform::tabs {
namespace {

const MeetingHosts kHosts{"meet.google.com", "app.zoom.us", "teams.live.com"};

// An empty expected value means that the address must not count as a meeting, which is different
// from a failure to match it.
struct Case {
  const char* address;
  std::optional<MeetingPlatform> expected;
};

TEST(MeetingPatterns, WholeAddressesAreMatchedCaseSensitiveInOrder) {
  using enum MeetingPlatform;
  const Case cases[] = {
      {"https://meet.google.com/abc-defg-hij", GoogleMeet},
      {"https://meet.google.com/abc-defg-hij?authuser=0&pli=1", GoogleMeet},
      // What browsers show after the meeting's part: a path, a query or a fragment.
      {"https://meet.google.com/abc-defg-hij/", GoogleMeet},
      {"https://meet.google.com/abc-defg-hij/extra", GoogleMeet},
      {"https://meet.google.com/abc-defg-hij#x", GoogleMeet},
      {"https://meet.google.com/abc-defg-hij?", GoogleMeet},
      // Only the whole address counts: a longer code, or a meeting address inside another one.
      {"https://meet.google.com/abc-defg-hijk", std::nullopt},
      {"https://meet.google.com/abc-defg-hij-x", std::nullopt},
      {"https://other.example/?next=https://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://www.google.com/search?q=https://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://www.google.com/search?q=https%3A%2F%2Fmeet.google.com%2Fabc-defg-hij#x",
       std::nullopt},
      {"https://www.google.com/search?q=https://app.zoom.us/wc/1/join", std::nullopt},
      {"https://www.google.com/url?q=https://teams.live.com/v2/meet/1", std::nullopt},
      {" https://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://meet.google.com/ABC-defg-hij", std::nullopt},
      {"https://meet.google.com/", std::nullopt},
      {"http://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://meetXgoogle.com/abc-defg-hij", std::nullopt},  // the dots are literal
      {"https://MEET.GOOGLE.COM/abc-defg-hij", std::nullopt},
      {"https://app.zoom.us/wc/123456789/join", Zoom},
      {"https://app.zoom.us/wc/123456789/join?pwd=secret", Zoom},
      {"https://app.zoom.us/wc/123456789/join/", Zoom},
      {"https://app.zoom.us/wc/123456789/join#success", Zoom},
      {"https://app.zoom.us/wc/123456789/joined", std::nullopt},
      {"https://app.zoom.us/wc/123456789/start", std::nullopt},
      {"https://app.zoom.us/wc/abc/join", std::nullopt},
      {"https://teams.live.com/v2/meet/9384?p=x", Teams},
      {"https://teams.live.com/v2/meet/", Teams},
      {"https://teams.live.com/v2/meet/9384/", Teams},
      {"https://teams.live.com/v2/meet/9384#x", Teams},
      {"https://teams.live.com/meet/9384", std::nullopt},
      {"https://evil.example/https://teams.live.com/v2/meet/1", std::nullopt},
      // An address that is one pattern's whole and holds another's is the first one's.
      {"https://app.zoom.us/wc/1/join#https://teams.live.com/v2/meet/", Zoom},
      {"https://teams.live.com/v2/meet/#https://app.zoom.us/wc/1/join", Teams},
      {"", std::nullopt},
  };
  // One matcher serves every row, so a result that depended on an earlier address would show up as
  // a failing row.
  MeetingUrlMatcher matcher(kHosts);
  for (const auto& c : cases) {
    EXPECT_EQ(matcher.match_meeting_url(c.address), c.expected) << c.address;
  }
}

TEST(MeetingPatterns, HostsComeFromTheSettingsAndAreTakenLiterally) {
  // The plus sign is deliberate. Read as a regular expression, "te+ams" would match "teeams" and
  // not its own text; taken literally, it matches only the host as written. The last two checks of
  // this test cover both sides.
  MeetingUrlMatcher matcher({"meet.example.test", "zoom.example.test", "te+ams.example.test"});
  EXPECT_EQ(matcher.match_meeting_url("https://meet.example.test/abc-defg-hij"),
            MeetingPlatform::GoogleMeet);
  // The usual host is refused once the settings name another one, so no default host is kept
  // beside the configured ones.
  EXPECT_EQ(matcher.match_meeting_url("https://meet.google.com/abc-defg-hij"), std::nullopt);
  EXPECT_EQ(matcher.match_meeting_url("https://te+ams.example.test/v2/meet/1"),
            MeetingPlatform::Teams);
  EXPECT_EQ(matcher.match_meeting_url("https://teeams.example.test/v2/meet/1"), std::nullopt);
}

TEST(MeetingPatterns, PlatformIdsAndLoggableAddresses) {
  EXPECT_EQ(platform_id(MeetingPlatform::GoogleMeet), "google-meet");
  EXPECT_EQ(platform_id(MeetingPlatform::Zoom), "zoom");
  EXPECT_EQ(platform_id(MeetingPlatform::Teams), "teams");
  EXPECT_EQ(loggable_address("https://app.zoom.us/wc/1/join?pwd=secret"),
            "https://app.zoom.us/wc/1/join");
  // The cut is at whichever of "?" and "#" comes first. Here the fragment precedes the question
  // mark, so cutting only at "?" would leave "#tok=1" in the log.
  EXPECT_EQ(loggable_address("https://x.test/a#tok=1?b"), "https://x.test/a");
  EXPECT_EQ(loggable_address("https://x.test/a"), "https://x.test/a");
}

}  // namespace
}  // namespace murmurscope::platform::tabs
