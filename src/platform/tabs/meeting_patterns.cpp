#include "platform/tabs/meeting_patterns.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace murmurscope::platform::tabs {
namespace {

std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

// The whole address must be the pattern's: an address that only holds a meeting address (a
// search, a redirect's parameter) is no meeting. What follows the meeting's own part is a path,
// a query or a fragment (kTail), as browsers show them.
pcre2_code* compile(const std::string& pattern, const char* failure) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr);
  if (!code) {
    std::fprintf(stderr, "%s\n", failure);
    std::abort();
  }
  return code;
}

// After the meeting's part: nothing, or a "/", "?" or "#" and anything after it.
constexpr std::string_view kTail = "(?:[/?#].*)?";

}  // namespace

struct MeetingUrlMatcher::Patterns {
  // In the order of the test: an address that fits two is the first one's.
  std::array<std::pair<MeetingPlatform, pcre2_code*>, 3> in_order{};
  ~Patterns() {
    for (auto& [platform, code] : in_order) pcre2_code_free(code);
  }
};

std::string_view platform_id(MeetingPlatform platform) {
  switch (platform) {
    case MeetingPlatform::GoogleMeet:
      return "google-meet";
    case MeetingPlatform::Zoom:
      return "zoom";
    case MeetingPlatform::Teams:
      return "teams";
  }
  return "";
}

MeetingUrlMatcher::MeetingUrlMatcher(const MeetingHosts& hosts)
    : patterns_(std::make_unique<Patterns>()) {
  patterns_->in_order = {{
      {MeetingPlatform::GoogleMeet,
       compile(
           "https://" + literal(hosts.meet) + "/([a-z]{3}-[a-z]{4}-[a-z]{3})" + std::string(kTail),
           "Invalid Google Meet regex")},
      {MeetingPlatform::Zoom,
       compile("https://" + literal(hosts.zoom_web) + "/wc/([0-9]+)/join" + std::string(kTail),
               "Invalid Zoom regex")},
      {MeetingPlatform::Teams,
       compile("https://" + literal(hosts.teams_personal) + "/v2/meet/(?:.*)?",
               "Invalid Teams regex")},
  }};
}

MeetingUrlMatcher::~MeetingUrlMatcher() = default;

std::optional<MeetingPlatform> MeetingUrlMatcher::match_meeting_url(
    std::string_view address) const {
  for (const auto& [platform, code] : patterns_->in_order) {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) continue;
    int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(address.data()), address.size(), 0,
                            0, data, nullptr);
    pcre2_match_data_free(data);
    if (found >= 0) return platform;
  }
  return std::nullopt;
}

std::string_view loggable_address(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace murmurscope::platform::tabs
