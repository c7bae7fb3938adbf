/*
 * Checks how default-device changes reach a callback, using a simulated audio system in place of
 * the real one. The first two tests call the notification client directly and move a simulated
 * clock, so the 500 ms debounce and the flow filter are checked without waiting. The fixture tests
 * go through DeviceWatcher: create prepares the thread, register_watcher subscribes a callback,
 * and a device change made on the simulator comes back through it. Captured log lines and the
 * simulator's call list and thread balance show the steps that return nothing to the caller.
 */
#include "platform/audio/device_watcher/device_watcher.h"

#include <atomic>

#include <gtest/gtest.h>

#include "os/audio/sim/sim_audio_system.h"
#include "support/log_capture/log_capture.h"

namespace murmurscope::platform::audio::device_watcher {
namespace {

using os::audio::Flow;
using os::audio::Role;
using os::audio::SimAudioSystem;
using os::audio::SimFault;
using os::audio::SimOp;
using Kind = DeviceWatcherError::Kind;
using std::chrono::milliseconds;

// The 500 ms window is measured from the last accepted change, not from the last one seen, so a
// steady trickle of changes cannot hold the callback back forever.
TEST(DeviceNotificationClient, DebounceKeepsTheFirstOfAQuickSeries) {
  struct Case {
    const char* label;
    std::vector<int> at_ms;
    std::size_t accepted;
  };
  // In {0, 400, 800} the change at 400 is dropped, and 800 is then compared with 0, so two are
  // accepted. In the last case 2499 is 499 ms after 2000 and is dropped, while 2500 is exactly 500
  // ms after it and counts, which makes four.
  const Case cases[] = {
      {"one change", {0}, 1},
      {"once per role, a few ms apart", {0, 2, 4}, 1},
      {"an ignored change does not move the mark", {0, 400, 800}, 2},
      {"exactly 500 ms apart", {0, 500}, 2},
      {"just under 500 ms", {0, 499}, 1},
      {"far apart", {0, 1000, 2000, 2499, 2500}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new simulator and client for each case, so no debounce mark carries over from the one
    // before.
    SimAudioSystem sim;
    std::size_t calls = 0;
    DeviceNotificationClient client(
        sim.clock(), [&] { ++calls; }, Flow::Render);
    int now_ms = 0;
    for (int at : c.at_ms) {
      // The table holds absolute times but the clock moves by steps, so the time already reached
      // is subtracted: going from 400 to 800 advances 400 ms.
      sim.sim_clock().advance(milliseconds(at - now_ms));
      now_ms = at;
      client.on_default_device_changed(Flow::Render, Role::Console, "speakers");
    }
    EXPECT_EQ(calls, c.accepted);
  }
}

TEST(DeviceNotificationClient, OnlyItsOwnFlowCounts) {
  struct Case {
    Flow client_flow;
    Flow changed_flow;
    bool accepted;
  };
  // The flows must match exactly. Flow::All is not treated as a wildcard and reaches neither kind
  // of client.
  const Case cases[] = {
      {Flow::Render, Flow::Render, true},   {Flow::Capture, Flow::Capture, true},
      {Flow::Capture, Flow::Render, false}, {Flow::Render, Flow::Capture, false},
      {Flow::Render, Flow::All, false},     {Flow::Capture, Flow::All, false},
  };
  for (const auto& c : cases) {
    SimAudioSystem sim;
    bool called = false;
    // The client is new and has accepted nothing yet, so a missing call can only come from the
    // flow filter and not from the debounce.
    DeviceNotificationClient client(
        sim.clock(), [&] { called = true; }, c.client_flow);
    client.on_default_device_changed(c.changed_flow, Role::Multimedia, "x");
    EXPECT_EQ(called, c.accepted) << static_cast<int>(c.client_flow) << " "
                                  << static_cast<int>(c.changed_flow);
  }
}

class DeviceWatcherTest : public ::testing::Test {
 protected:
  // Declared before sim, so it is constructed first and destroyed last, and covers the simulator's
  // whole life.
  test_support::LogCapture logs;
  SimAudioSystem sim;
};

TEST_F(DeviceWatcherTest, RenderChangesReachOnlyTheRenderWatcher) {
  auto render = DeviceWatcher::create(sim);
  auto capture = DeviceWatcher::create(sim);
  ASSERT_TRUE(render && capture);
  EXPECT_TRUE(logs.has(log::Level::Info, "Initialized Windows COM library functions."));
  std::atomic<int> render_calls = 0;
  std::atomic<int> capture_calls = 0;
  ASSERT_TRUE(render->register_watcher([&] { ++render_calls; }, Flow::Render));
  ASSERT_TRUE(capture->register_watcher([&] { ++capture_calls; }, Flow::Capture));
  EXPECT_EQ(logs.count_exact("Registered Windows endpoint notification callback successfully"), 2u);

  // One notification per role, as the system sends them.
  sim.set_default_render("headset");
  // The change arrives once per role, but the clock stands still between these notifications, so
  // the debounce lets a single call through.
  EXPECT_EQ(render_calls, 1);
  EXPECT_EQ(capture_calls, 0);
  // Moves past the render watcher's debounce window. Without this step, a microphone change
  // wrongly delivered to the render watcher would be swallowed by the debounce and the check below
  // would still pass.
  sim.sim_clock().advance(milliseconds(500));
  sim.set_default_input("mic");
  EXPECT_EQ(render_calls, 1);
  EXPECT_EQ(capture_calls, 1);
}

TEST_F(DeviceWatcherTest, RegisteringAgainReplacesTheRegistration) {
  auto watcher = DeviceWatcher::create(sim);
  ASSERT_TRUE(watcher);
  int first = 0;
  int second = 0;
  ASSERT_TRUE(watcher->register_watcher([&] { ++first; }, Flow::Render));
  // Forgets the calls of the first registration, so the list compared below holds the second one's
  // alone.
  sim.clear_calls();
  ASSERT_TRUE(watcher->register_watcher([&] { ++second; }, Flow::Render));
  // The old subscription is removed before the new one is made, so there is no moment when both
  // callbacks are subscribed.
  EXPECT_EQ(sim.calls(),
            (std::vector<std::string>{"unsubscribe", "create_enumerator", "subscribe"}));
  sim.set_default_render("headset", Role::Console);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(DeviceWatcherTest, UnregisteringTwiceIsQuietTheSecondTime) {
  auto watcher = DeviceWatcher::create(sim);
  ASSERT_TRUE(watcher);
  int calls = 0;
  ASSERT_TRUE(watcher->register_watcher([&] { ++calls; }, Flow::Render));
  ASSERT_TRUE(watcher->unregister_watcher());
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "Unregistered Windows endpoint notification callback successfully"));
  // Emptied so that the check below proves the second call logs nothing at all.
  logs.clear();
  ASSERT_TRUE(watcher->unregister_watcher());
  EXPECT_TRUE(logs.records().empty());
  sim.set_default_render("headset");
  EXPECT_EQ(calls, 0);
}

TEST_F(DeviceWatcherTest, Failures) {
  {
    // An injected fault hits one call by default: the create further down succeeds without the
    // fault being cleared.
    sim.inject(SimOp::InitThread, SimFault().with_text("no apartment"));
    auto watcher = DeviceWatcher::create(sim);
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error(),
              DeviceWatcherError(
                  Kind::InitFailed,
                  "Could not initialize COM windows library for current thread: no apartment"));
    EXPECT_TRUE(
        logs.has(log::Level::Error,
                 "Could not initialize COM windows library for current thread: no apartment"));
  }
  auto watcher = DeviceWatcher::create(sim);
  ASSERT_TRUE(watcher);
  sim.inject(SimOp::CreateEnumerator, SimFault().with_text("no enumerator"));
  auto no_enumerator = watcher->register_watcher([] {}, Flow::Render);
  ASSERT_FALSE(no_enumerator);
  EXPECT_EQ(no_enumerator.error(),
            DeviceWatcherError(Kind::SubscribeError,
                               "Failed to create MMDeviceEnumerator: no enumerator"));
  // A missing enumerator is reported through the returned error without a warning, unlike the
  // refused subscription below, which is both returned and logged.
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());

  sim.inject(SimOp::Subscribe, SimFault().with_text("refused"));
  auto refused = watcher->register_watcher([] {}, Flow::Render);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DeviceWatcherError(Kind::SubscribeError, "refused"));
  EXPECT_EQ(refused.error().debug(), "SubscribeError(\"refused\")");
  EXPECT_TRUE(logs.has(log::Level::Warn,
                       "Failed to register Windows endpoint notification callback: refused"));

  // A live registration is needed here. Without one, unregister_watcher succeeds quietly and would
  // never reach the injected fault.
  ASSERT_TRUE(watcher->register_watcher([] {}, Flow::Render));
  sim.inject(SimOp::Unsubscribe, SimFault().with_text("stuck"));
  auto stuck = watcher->unregister_watcher();
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), DeviceWatcherError(Kind::UnsubscribeError, "stuck"));
  EXPECT_TRUE(logs.has(log::Level::Warn,
                       "Failed to unregister Windows endpoint notification callback: stuck"));
  // Both references were released anyway.
  EXPECT_TRUE(watcher->unregister_watcher());
}

TEST_F(DeviceWatcherTest, ReleaseBalancesTheThreadPreparation) {
  {
    auto watcher = DeviceWatcher::create(sim);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->register_watcher([] {}, Flow::Capture));
    // The watcher holds one thread preparation while it lives. Its destructor has to unregister
    // the callback and give the preparation back, which the checks after the scope confirm.
    EXPECT_EQ(sim.thread_init_balance(), 1);
  }
  EXPECT_EQ(sim.thread_init_balance(), 0);
  EXPECT_TRUE(logs.has(log::Level::Info,
                       "Unregistered Windows endpoint notification callback successfully"));

  logs.clear();
  {
    auto watcher = DeviceWatcher::create(sim);
    ASSERT_TRUE(watcher);
    // A refused subscription leaves nothing registered, so the destructor must not claim to have
    // unregistered anything, yet it still has to release the thread preparation.
    sim.inject(SimOp::Subscribe);
    ASSERT_FALSE(watcher->register_watcher([] {}, Flow::Capture));
  }
  EXPECT_EQ(sim.thread_init_balance(), 0);
  EXPECT_FALSE(logs.contains("Unregistered"));
}

}  // namespace
}  // namespace murmurscope::platform::audio::device_watcher
