#include "os/ui_automation/linux/atspi_ui_automation.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <unistd.h>

#include "os/ui_automation/linux/atspi_reader.h"
#include "os/ui_automation/linux/reader_protocol.h"
#include "support/atspi/private_accessibility_bus.h"
#include "support/eventually/eventually.h"
#include "support/temp_folder/temp_folder.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::os::ui_automation {
namespace {

using namespace std::chrono_literals;
using processes::TopLevelWindow;
using Kind = EditSearchError::Kind;

// A loaded machine starts GTK programs slowly; the bounds of the backend itself are set per test.
constexpr auto kOnBusBound = 30s;

std::unique_ptr<AutomationSession> open(AtspiUiAutomation& automation) {
  auto session = automation.open();
  if (!session) ADD_FAILURE() << session.error().text;
  return session ? std::move(*session) : nullptr;
}

class AtspiDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = test_support::process_xvfb().display(); }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    if (!bus_) {
      auto started = test_support::PrivateAccessibilityBus::start();
      ASSERT_TRUE(started) << started.error();
      bus_ = std::move(*started);
    }
  }

  AtspiUiAutomation::Options options(std::chrono::milliseconds call_timeout = 2000ms,
                                     std::chrono::milliseconds session_bound = 20000ms) {
    return {
        {test_support::reader_program()}, bus_->environment(display_), call_timeout, session_bound};
  }

  // A test window that the accessibility bus lists with its window.
  test_support::TestProgram window(const test_support::TestWindowOptions& window_options) {
    auto started = test_support::start_test_window(window_options, bus_->environment(display_),
                                                   bus_->folder());
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    AtspiUiAutomation automation(options());
    auto pid = static_cast<processes::Pid>(started->pid());
    EXPECT_TRUE(test_support::eventually(
        [&] {
          auto session = automation.open();
          return session && !(*session)->windows_of(pid).empty();
        },
        kOnBusBound, 100ms))
        << "the test window did not show on the accessibility bus";
    return std::move(*started);
  }

  static inline std::string display_;
  static inline std::unique_ptr<test_support::PrivateAccessibilityBus> bus_;
};

TEST_F(AtspiDesktopTest, AWindowsEditControlsAreFoundByItsProcessAndTitle) {
  auto program = window({"Standup",
                         {{"Address and search bar", "meet.google.com/abc-defg-hij"},
                          {"Search", "hello"},
                          {"password:Password", "hunter2"},
                          {"Empty", ""}}});
  auto pid = static_cast<processes::Pid>(program.pid());
  // The reader built for tests, and the program itself as the product starts it.
  const std::vector<std::string> readers[] = {{test_support::reader_program()},
                                              {MURMURSCOPE_PROGRAM, std::string(kAtspiReaderFlag)}};
  for (const auto& command : readers) {
    auto reader_options = options();
    reader_options.reader = command;
    AtspiUiAutomation automation(reader_options);
    auto session = open(automation);
    ASSERT_TRUE(session) << command.front();

    auto programs = session->program_pids();
    EXPECT_NE(std::find(programs.begin(), programs.end(), pid), programs.end());
    auto listed = session->windows_of(pid);
    ASSERT_EQ(listed.size(), 1u) << command.front();
    EXPECT_EQ(listed.front(), (TopLevelWindow{reader::kListedWindowMark, pid, true, "Standup"}));

    // In tree order, the password field left out; the same for the window as the bus lists it
    // and for an X11 window whose title is spelt otherwise (the program has one titled window).
    const std::vector<std::optional<EditControl>> expected{
        EditControl{"Address and search bar", "meet.google.com/abc-defg-hij"},
        EditControl{"Search", "hello"}, EditControl{"Empty", std::nullopt}};
    for (const auto& target : {listed.front(), TopLevelWindow{0x400001, pid, true, "Standup"},
                               TopLevelWindow{0x400001, pid, true, "Standup - Chromium"}}) {
      auto edits = session->edit_controls(target);
      ASSERT_TRUE(edits) << edits.error().text;
      EXPECT_EQ(*edits, expected) << target.title << " " << command.front();
    }
  }
}

TEST_F(AtspiDesktopTest, AProgramThatIsNotOnTheBusShowsNothing) {
  AtspiUiAutomation automation(options());
  auto session = open(automation);
  ASSERT_TRUE(session);
  // This test program runs no accessibility bridge.
  auto edits = session->edit_controls({1, static_cast<processes::Pid>(::getpid()), true, "x"});
  ASSERT_FALSE(edits);
  EXPECT_EQ(edits.error().kind, Kind::NotExposed);
  EXPECT_TRUE(session->windows_of(static_cast<processes::Pid>(::getpid())).empty());
}

// A program stopped where it is keeps its place on the bus and answers nothing: asking it costs
// one call's timeout, and the session still answers for the others.
TEST_F(AtspiDesktopTest, AHungProgramCostsOneCallTimeoutAndHoldsNothingElse) {
  auto hung = window({"Hung", {{"Address bar", "https://hung.test/"}}});
  auto healthy = window({"Healthy", {{"Address bar", "https://healthy.test/"}}});
  hung.pause();
  AtspiUiAutomation automation(options(500ms, 20000ms));
  auto session = open(automation);
  ASSERT_TRUE(session);

  auto stalled = session->edit_controls({1, static_cast<processes::Pid>(hung.pid()), true, "Hung"});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Kind::Element) << stalled.error().text;
  auto again = session->edit_controls({1, static_cast<processes::Pid>(hung.pid()), true, "Hung"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "the program does not answer on the bus");

  auto edits =
      session->edit_controls({2, static_cast<processes::Pid>(healthy.pid()), true, "Healthy"});
  ASSERT_TRUE(edits) << edits.error().text;
  EXPECT_EQ(*edits, (std::vector<std::optional<EditControl>>{
                        EditControl{"Address bar", "https://healthy.test/"}}));
}

// A browser slow once (a page loading, a machine swapping) is left alone for a while, then asked
// again in the same session: its meetings keep their address.
TEST_F(AtspiDesktopTest, AProgramSlowOnceIsReadAgainLater) {
  auto slow = window({"Slow", {{"Address bar", "https://slow.test/"}}});
  const TopLevelWindow target{1, static_cast<processes::Pid>(slow.pid()), true, "Slow"};
  auto reader_options = options(500ms, 60000ms);
  reader_options.hung_retry = 1s;
  AtspiUiAutomation automation(reader_options);
  auto session = open(automation);
  ASSERT_TRUE(session);

  slow.pause();
  auto stalled = session->edit_controls(target);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Kind::Element) << stalled.error().text;
  auto left_alone = session->edit_controls(target);
  ASSERT_FALSE(left_alone);
  EXPECT_EQ(left_alone.error().text, "the program does not answer on the bus");

  slow.resume();
  std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edits;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        edits = session->edit_controls(target);
        return edits.has_value();
      },
      20s, 200ms))
      << edits.error().text;
  ASSERT_TRUE(edits);
  EXPECT_EQ(
      *edits,
      (std::vector<std::optional<EditControl>>{EditControl{"Address bar", "https://slow.test/"}}));
}

TEST(AtspiUiAutomation, WithoutAnAccessibilityBusNothingIsReadAndNoneIsStarted) {
  // A session bus on which the accessibility bus could be started, but is not running.
  auto session_only = test_support::PrivateAccessibilityBus::start_session_only(
      {.recorded_service = "org.a11y.Bus"});
  ASSERT_TRUE(session_only) << session_only.error();
  test_support::TempFolder empty_runtime;
  struct Case {
    std::vector<std::string> environment;
    std::string reason;
  };
  const Case cases[] = {
      {(*session_only)->environment(), "no accessibility bus runs"},
      {{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + empty_runtime.path().string()},
       "no session bus runs"},
  };
  for (const auto& c : cases) {
    AtspiUiAutomation automation(
        {{test_support::reader_program()}, c.environment, 1000ms, 10000ms});
    auto session = open(automation);
    ASSERT_TRUE(session);
    auto edits = session->edit_controls({1, 1, true, "x"});
    ASSERT_FALSE(edits);
    EXPECT_EQ(edits.error().kind, Kind::NotExposed);
    EXPECT_EQ(edits.error().text, c.reason);
    EXPECT_TRUE(session->program_pids().empty());
  }
  EXPECT_FALSE(std::filesystem::exists((*session_only)->activation_mark()));
}

// The session's bound holds for a reader that never starts and for one that stops answering:
// killed at the bound, and every later question is answered at once.
TEST(AtspiUiAutomation, AReaderThatDoesNotAnswerIsEndedAtTheSessionBound) {
  AtspiUiAutomation silent(
      {{"/bin/sh", "-c", "sleep 60", "sh"}, {"PATH=/usr/bin:/bin"}, 100ms, 500ms});
  auto never_started = silent.open();
  ASSERT_FALSE(never_started);
  EXPECT_EQ(never_started.error().stage, OpenError::Stage::Create);
  EXPECT_EQ(never_started.error().text, "the accessibility reader did not start within 500 ms");

  AtspiUiAutomation mute({{"/bin/sh", "-c", "echo '{\"bus\":true}'; sleep 60", "sh"},
                          {"PATH=/usr/bin:/bin"},
                          100ms,
                          500ms});
  auto session = open(mute);
  ASSERT_TRUE(session);
  for (int i = 0; i < 2; ++i) {
    auto edits = session->edit_controls({1, 1, true, "x"});
    ASSERT_FALSE(edits);
    EXPECT_EQ(edits.error().kind, Kind::Element);
    EXPECT_EQ(edits.error().text, "the accessibility bus did not answer within 500 ms");
  }
  EXPECT_TRUE(session->program_pids().empty());

  AtspiUiAutomation missing({{"/nonexistent/reader"}, {}, 100ms, 500ms});
  auto not_started = missing.open();
  ASSERT_FALSE(not_started);
  EXPECT_TRUE(not_started.error().text.starts_with("cannot start /nonexistent/reader"))
      << not_started.error().text;
}

}  // namespace
}  // namespace murmurscope::os::ui_automation
