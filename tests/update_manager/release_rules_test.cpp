// The release rules as tables: the flags read from a manifest, the mandatory rule and what counts
// as newer for a program running 2.3.6; the deferral while uploads are pending, on a fake clock.
#include "update_manager/release_rules.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_app_fixture.h"
#include "support/log_capture/log_capture.h"
#include "update_manager/update_manager.h"

namespace murmurscope::update_manager {
namespace {

using nlohmann::json;

TEST(ReleaseRules, FlagsComeOnlyFromMembersOfTheRightType) {
  struct Case {
    json manifest;
    ReleaseFlags flags;
  };
  const Case cases[] = {
      {json{{"critical", true}, {"minimumVersion", "2.4.0"}}, {true, "2.4.0"}},
      {json{{"critical", "true"}}, {false, std::nullopt}},
      {json{{"critical", 1}, {"minimumVersion", 3}}, {false, std::nullopt}},
      {json{{"version", "2.4.0"}}, {false, std::nullopt}},
      {json::array({json{{"critical", true}}}), {false, std::nullopt}},
      {json("critical"), {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_release_flags(c.manifest), c.flags) << c.manifest;
}

TEST(ReleaseRules, MandatoryAndNewerForTheRunningVersion) {
  struct Mandatory {
    ReleaseFlags flags;
    bool mandatory;
  };
  const Mandatory mandatory[] = {
      {{true, std::nullopt}, true},    {{false, "2.4.0"}, true},       {{false, "2.3.6"}, false},
      {{false, "2.3.7-beta.1"}, true}, {{false, "v2.4.0"}, false},     {{false, "2.4"}, false},
      {{false, "2.3.6+1"}, true},      {{false, std::nullopt}, false}, {{true, "1.0.0"}, true},
  };
  for (const auto& c : mandatory) {
    EXPECT_EQ(is_mandatory(c.flags, "2.3.6"), c.mandatory)
        << c.flags.critical << " " << c.flags.minimum_version.value_or("-");
  }

  struct Newer {
    const char* release;
    bool newer;
  };
  const Newer newer[] = {{"2.3.6", false},  {"2.3.7-beta.1", true}, {"2.3.6-rc.1", false},
                         {"2.3.6+1", true}, {"2.4.0", true},        {"2.3.5", false},
                         {"10.0.0", true},  {"2.10.0", true}};
  auto running = *base::SemVer::parse("2.3.6");
  for (const auto& c : newer)
    EXPECT_EQ(is_newer_release(running, *base::SemVer::parse(c.release)), c.newer) << c.release;
}

TEST(Deferral, OptionalUpdatesWaitForPendingUploadsUpToTheLimit) {
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  bool pending = false;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto manager = UpdateManager(app, kCheckInterval, kInitialDelay, [] {
                   return false;
                 }).with_upload_pending_check([&] {
                     return pending;
                   }).with_clock([&] { return now; });
  test_support::LogCapture logs;
  const std::string warning =
      "Transcript uploads have been pending for over 360 minutes; updating anyway";

  EXPECT_FALSE(manager.should_defer_update());  // nothing pending
  pending = true;
  EXPECT_TRUE(manager.should_defer_update());  // the clock starts
  now += std::chrono::seconds(21599);
  EXPECT_TRUE(manager.should_defer_update());
  EXPECT_EQ(logs.count_exact(warning), 0u);
  now += std::chrono::seconds(1);
  EXPECT_FALSE(manager.should_defer_update());
  EXPECT_FALSE(manager.should_defer_update());  // keeps its start: warned again
  EXPECT_EQ(logs.count_exact(warning), 2u);

  pending = false;
  EXPECT_FALSE(manager.should_defer_update());  // drained: the clock is cleared
  pending = true;
  now += std::chrono::hours(10);
  EXPECT_TRUE(manager.should_defer_update());  // pending again: six hours from now
  now += std::chrono::seconds(21599);
  EXPECT_TRUE(manager.should_defer_update());
  EXPECT_EQ(logs.count_exact(warning), 2u);
}

// Uploads queued before this start (their age says so) count from when they were queued, not
// from the first look after the start; a busy uploader (no age) leaves the clock as it is.
TEST(Deferral, UploadsQueuedBeforeTheStartCountFromTheirQueueing) {
  test_support::HeadlessApp harness;
  auto app = harness.start(harness.builder());
  std::optional<std::chrono::steady_clock::duration> age = std::chrono::hours(5);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
  auto manager = UpdateManager(app, kCheckInterval, kInitialDelay, [] { return false; })
                     .with_upload_pending_check([] { return true; })
                     .with_upload_pending_age([&] { return age; })
                     .with_clock([&] { return now; });
  EXPECT_TRUE(manager.should_defer_update());  // five of the six hours are gone
  age.reset();
  now += std::chrono::minutes(59);
  EXPECT_TRUE(manager.should_defer_update());
  now += std::chrono::minutes(1);
  EXPECT_FALSE(manager.should_defer_update());
}

}  // namespace
}  // namespace murmurscope::update_manager
