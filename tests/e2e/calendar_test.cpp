// A synced calendar's meeting gets its card shortly before it starts.
#include <string>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;

// Signed in with a calendar already connected: monitoring starts at once, without waiting for
// the user record's next refetch.
TEST_F(E2eTest, ASyncedCalendarsMeetingGetsItsCardAtOnce) {
  json user = this->user();
  user["has_synced_calendar"] = true;
  set_user(user);
  // A meeting a minute after each fetch: inside the minute before a start that raises its card.
  set_calendar_events([] {
    return json::array({{{"id", "event-1"},
                         {"name", "Design review"},
                         {"start", iso_time(60s)},
                         {"end", iso_time(1800s)},
                         {"url", "https://meet.google.com/abc-defg-hij"},
                         {"platform_name", "Google Meet"},
                         {"is_blocked_from_capture", false}}});
  });
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(element("meeting-detected", "button", "Join", 30s));
  EXPECT_NE(hook_->page("meeting-detected").value("text", "").find("Design review"),
            std::string::npos)
      << hook_->page("meeting-detected").dump();
  // This desktop has no compositor, so the window cannot be see-through: around the card is the
  // page's dark ground, not the web view's white.
  const auto cards = hook_->window("meeting-detected");
  ASSERT_TRUE(cards);
  const int left = cards->value("x", 0);
  const int top = cards->value("y", 0);
  EXPECT_TRUE(eventually("the ground around the card is dark", [&] {
    const auto corner = pixel(xvfb_->display(), left + 1, top + 1);
    return corner && ((*corner >> 16) & 0xFF) < 0x40 && ((*corner >> 8) & 0xFF) < 0x40 &&
           (*corner & 0xFF) < 0x40;
  }));
}

}  // namespace
}  // namespace murmurscope::e2e
