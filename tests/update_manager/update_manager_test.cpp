/*
 * Checks the pieces of the update manager that can be tested without a server: the manifest
 * address derived from the API base, the state shared by copies, the JSON shapes of a pending
 * install record, and the address and settings of the update window. The manager tests start a
 * headless application because the constructor takes its handle; the others call plain functions
 * on literal values.
 */
#include "update_manager/update_manager.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_app_fixture.h"
#include "support/log_capture/log_capture.h"
#include "update_manager/pending_install.h"
#include "update_manager/update_window.h"

namespace murmurscope::update_manager {
namespace {

TEST(UpdateManager, ManifestAddressFromTheApiBase) {
  const std::string expected =
      "https://api.example.com/api/v1/desktop/"
      "update-manifest?target={{target}}&arch={{arch}}&current_version={{current_version}}";
  // A base with no trailing slash, one or several must give the same address, with no doubled
  // slash before the path.
  for (const char* base : {"https://api.example.com/api/v1/", "https://api.example.com/api/v1",
                           "https://api.example.com/api/v1///"}) {
    EXPECT_EQ(update_manifest_url_text(base), expected) << base;
  }
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  auto manager = UpdateManager(app, kCheckInterval, kInitialDelay, [] {
                   return false;
                 }).build_update_manifest_url("https://api.example.com/api/v1/", [] {
    return std::string("t");
  });
  EXPECT_EQ(manager.manifest_url(), expected);
  EXPECT_EQ(manager.session_token(), "t");

  // Capture starts before the call because the bad base is reported through the log: a manager
  // still comes back, but with neither an address nor a token, even though a token source was
  // passed.
  test_support::LogCapture logs;
  auto invalid = UpdateManager(app, kCheckInterval, kInitialDelay, [] {
                   return false;
                 }).build_update_manifest_url("not a url", [] { return std::string("t"); });
  EXPECT_FALSE(invalid.manifest_url().has_value());
  EXPECT_EQ(invalid.session_token(), std::nullopt);
  EXPECT_TRUE(logs.contains("Invalid update manifest url not a url/desktop/update-manifest"));
}

TEST(UpdateManager, CopiesShareTheirState) {
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  // The probe captures this flag by reference, so it must outlive the managers that call it.
  bool recording = false;
  auto manager = UpdateManager(app, kCheckInterval, kInitialDelay, [&] { return recording; });
  EXPECT_FALSE(manager.uploads_pending());  // no upload check given
  auto copy = manager.clone();
  copy.set_signed_in(true);
  EXPECT_TRUE(manager.signed_in());
  recording = true;
  EXPECT_TRUE(copy.is_recording());
  EXPECT_EQ(manager.upload_wait_limit(), std::chrono::seconds(21600));
}

TEST(PendingInstall, RecordShapes) {
  // Unknown members are ignored, and a one-element array is read as the version. A non-string
  // version, a missing one, a second element or a bare string yields no record.
  EXPECT_EQ(read_pending_install(nlohmann::json{{"version", "2.4.0"}, {"x", 1}})->version, "2.4.0");
  EXPECT_EQ(read_pending_install(nlohmann::json::array({"2.4.0"}))->version, "2.4.0");
  EXPECT_FALSE(read_pending_install(nlohmann::json{{"version", 2}}).has_value());
  EXPECT_FALSE(read_pending_install(nlohmann::json::object()).has_value());
  EXPECT_FALSE(read_pending_install(nlohmann::json::array({"2.4.0", "x"})).has_value());
  EXPECT_FALSE(read_pending_install(nlohmann::json("2.4.0")).has_value());
}

TEST(UpdateWindow, PageAddressIsFormEncoded) {
  // A space is written as '+', so a literal '+' must become %2B or it would be read back as a
  // space.
  EXPECT_EQ(update_page_address(UpdateNotificationKind::kAvailable, "2.4.0 beta+1"),
            "update-manager.html?kind=available&version=2.4.0+beta%2B1");
  auto config = update_window_config("update-manager.html?kind=installed&version=2.3.6");
  EXPECT_EQ(config.label, "update-manager");
  EXPECT_FALSE(config.visible);
  EXPECT_EQ(config.x, -10000);
  EXPECT_EQ(config.width, 400);
  EXPECT_FALSE(config.focusable);
}

}  // namespace
}  // namespace murmurscope::update_manager
