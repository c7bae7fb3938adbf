// Starts that cannot succeed are told where the user asked: with the service down the search
// window says so (its recent meetings too) and stays, and both come back once the service does;
// without a microphone it says so, and the capture made for the start is completed.
#include <string>

#include "e2e/support/e2e_test.h"

namespace murmurscope::e2e {
namespace {

using test_support::ScriptedResponse;

using nlohmann::json;

constexpr const char* kNoMicrophone =
    "No microphone was found. Connect one, or choose it in your sound settings.";
constexpr const char* kUnreachable =
    "Couldn't start the capture: the service can't be reached. Check your connection and try "
    "again.";

ScriptedResponse dropped() {
  ScriptedResponse response;
  response.close_without_answer = true;
  return response;
}

TEST_F(E2eTest, WithTheServiceDownTheSearchWindowSaysSoAndStaysAndComesBackWithIt) {
  // The search key and the health check fail from the start, so the search window opened at the
  // end of onboarding meets the outage; everything onboarding needs still answers.
  service_->route("GET", "/api/v1/user/search_token", dropped());
  service_->route("GET", "/up", dropped());
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(element("search", "[role=\"status\"]", "The service can't be reached.", 60s));

  // The service returns: the recent meetings show by themselves.
  service_->route("GET", "/api/v1/user/search_token",
                  ScriptedResponse::json(200, R"({"token":"search-key"})"));
  service_->route("GET", "/up", ScriptedResponse::json(200, "{}"));
  ASSERT_TRUE(element("search", ".search-results li.search-item", "Weekly planning", 60s));
  EXPECT_FALSE(hook_->find("search", "[role=\"status\"]", "The service can't be reached."));

  // Down again at "New capture": the capture cannot be created, and the window says why.
  service_->route("POST", "/api/v1/captures", dropped());
  service_->route("GET", "/up", dropped());
  ASSERT_TRUE(click("search", "li.search-item", "New capture"));
  ASSERT_TRUE(element("search", ".toast", kUnreachable, 60s));
  EXPECT_TRUE(hook_->visible("search")) << "the search window hid after a failed start";
  EXPECT_FALSE(hook_->visible("main")) << "a failed start left the widget shown";
  EXPECT_FALSE(hook_->find("main", "[data-testid=\"recording-widget\"]"));
}

TEST_F(E2eTest, WithoutAMicrophoneNewCaptureSaysSoAndLeavesNoCaptureOpen) {
  sign_in_and_onboard();
  if (HasFatalFailure()) return;
  // The only microphone goes; the speakers' monitor is no microphone.
  ASSERT_TRUE(pulse_->pactl({"unload-module", "module-remap-source"}));
  ASSERT_TRUE(click("search", "li.search-item", "New capture", 60s));
  ASSERT_TRUE(element("search", ".toast", kNoMicrophone, 60s));
  EXPECT_TRUE(hook_->visible("search"));
  EXPECT_TRUE(eventually("the widget is gone", [&] { return !hook_->visible("main"); }));
  // The capture made for the start is completed at the service, as a stopped one is.
  EXPECT_TRUE(eventually("the capture is completed", [&] {
    for (const auto& patch : requests("PATCH", "/api/v1/captures/cap-1"))
      if (json::parse(patch.body, nullptr, false).contains("completed_at")) return true;
    return false;
  }));
  EXPECT_TRUE(requests("PUT", "/store/transcript").empty());
}

TEST_F(E2eTest, OnboardingWithoutAMicrophoneSaysSoFirst) {
  ASSERT_TRUE(pulse_->pactl({"unload-module", "module-remap-source"}));
  ASSERT_TRUE(launch_and_sign_in_by_link());
  ASSERT_TRUE(start_setup());
  ASSERT_TRUE(click("main", "[data-permission=\"microphone\"] button", "Grant access"));
  const auto said = element("main", "[data-permission=\"microphone\"] .permission-error");
  ASSERT_TRUE(said);
  EXPECT_TRUE(said->value("text", "").starts_with(kNoMicrophone)) << said->value("text", "");
}

}  // namespace
}  // namespace murmurscope::e2e
