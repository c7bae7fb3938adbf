// Run events, exit and restart codes through the exit hooks, the main loop, windows, the tray
// and dialogs on the headless backend.
#include <thread>

#include <gtest/gtest.h>

#include "shell/core/app/app_core.h"
#include "shell/core/app/tray.h"
#include "shell/headless/headless_app_fixture.h"

namespace murmurscope::shell {
namespace {

using nlohmann::json;
using test_support::HeadlessApp;

// Records run events as text lines, so a test can compare their order and codes against one
// vector. The handler captures this, so a log must stay in place for as long as its handler can
// still be called.
struct RunLog {
  std::vector<std::string> events;
  // Read at each request, not when the handler is made, so a test can flip it between two requests
  // and keep the same handler.
  bool prevent = false;
  RunEventHandler handler() {
    return [this](const AppHandle&, RunEvent& event) {
      if (std::holds_alternative<run_event::Ready>(event)) events.push_back("ready");
      // The code is optional: request_exit(3) is logged as "exit requested 3", a request that
      // carries no code as "exit requested none".
      if (auto* request = std::get_if<run_event::ExitRequested>(&event)) {
        events.push_back("exit requested " +
                         (request->code() ? std::to_string(*request->code()) : "none"));
        // The handler returns nothing, so the refusal travels back inside the event, which is why
        // the event comes by non-const reference.
        if (prevent) request->prevent();
      }
      if (auto* exit = std::get_if<run_event::Exit>(&event))
        events.push_back("exit " + std::to_string(exit->code));
    };
  }
};

// The first request is refused and must leave no trace but its log line: no exit code and the
// window still open. The second, with code 3, goes through and produces the Exit event and the
// recorded code.
TEST(RunEvents, AnExitRequestEndsTheProcessWithItsCodeUnlessPrevented) {
  HeadlessApp fixture;
  RunLog log;
  log.prevent = true;
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(), log.handler());
  fixture.open_page(app, "main");
  app.request_exit(1);
  fixture.backend->run_until_idle();
  EXPECT_EQ(log.events, (std::vector<std::string>{"ready", "exit requested 1"}));
  EXPECT_TRUE(fixture.codes().empty());
  EXPECT_TRUE(app.get_window("main"));

  log.prevent = false;
  // The main thread sits in join() here and drives no loop, so request_exit has to return without
  // waiting for it. The request is handled by the run_until_idle that follows.
  std::thread([&] { app.request_exit(3); }).join();  // any thread
  fixture.backend->run_until_idle();
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"ready", "exit requested 1", "exit requested 3", "exit 3"}));
  EXPECT_EQ(fixture.codes(), std::vector<int>{3});
  EXPECT_FALSE(app.get_window("main"));  // windows closed before the end
  EXPECT_TRUE(fixture.backend->loop_quit());

  // After the end nothing reaches the main loop any more, and a late request ends at once.
  EXPECT_EQ(app.run_on_main([] {}).error().kind, ShellError::Kind::kMainLoopClosed);
  // The loop has quit, so nothing is driven before the check. The recorded codes stay {3}: the
  // late 5 does not become a second end.
  app.request_exit(5);
  EXPECT_EQ(fixture.codes(), std::vector<int>{3});
}

// A restart passes through the same two run events as an exit, there with the code 2147483647,
// while the process itself ends with 0. A handler therefore tells a restart by the event's code,
// not by the process code.
TEST(RunEvents, ARestartReleasesTheSingleInstanceThenStartsTheNewProcess) {
  HeadlessApp fixture;
  RunLog log;
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(), log.handler());
  std::vector<std::string> order;
  app.on_before_restart([&] {
    order.push_back("release");
    // The order is checked from inside the hook, because once the loop is idle both steps are done
    // and their order could no longer be seen.
    EXPECT_EQ(fixture.replacements_started.load(), 0);
  });
  app.request_restart();
  fixture.backend->run_until_idle();
  EXPECT_EQ(order, std::vector<std::string>{"release"});
  EXPECT_EQ(fixture.replacements_started.load(), 1);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"ready", "exit requested 2147483647", "exit 2147483647"}));
  EXPECT_EQ(fixture.codes(), std::vector<int>{0});
}

TEST(RunEvents, ARestartWhoseNewProcessCannotStartEndsWithCodeOne) {
  HeadlessApp fixture;
  // A non-empty text makes the fixture's start of the replacement fail. The old process still
  // ends, with 1 in place of the 0 of a successful restart.
  fixture.replacement_failure = "posix_spawn failed: No such file or directory";
  auto app = fixture.start(fixture.builder());
  app.request_restart();
  fixture.backend->run_until_idle();
  EXPECT_EQ(fixture.codes(), std::vector<int>{1});
}

TEST(RunEvents, AHandlerThatEndsTheProcessItselfGetsNoExitEvent) {
  HeadlessApp fixture;
  RunLog log;
  // Kept as a value of its own so the handler below can log the event first and then act on the
  // request.
  auto handler = log.handler();
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(),
                           [&](const AppHandle& running, RunEvent& event) {
                             handler(running, event);
                             if (auto* request = std::get_if<run_event::ExitRequested>(&event)) {
                               // Both calls are needed: prevent() takes the requested 7 out of
                               // play, and exit_process(0) supplies the one code that is recorded.
                               // The log ends at the request, since this way out sends no Exit
                               // event.
                               request->prevent();
                               running.exit_process(0);  // flush and end, as the quit check does
                             }
                           });
  app.request_exit(7);
  fixture.backend->run_until_idle();
  EXPECT_EQ(log.events, (std::vector<std::string>{"ready", "exit requested 7"}));
  EXPECT_EQ(fixture.codes(), std::vector<int>{0});
}

TEST(RunEvents, TheLastWindowGoingAwayIsAnExitRequestWithoutCode) {
  HeadlessApp fixture;
  RunLog log;
  // Refusing the request keeps the log at "exit requested none"; otherwise an exit line would
  // follow it.
  log.prevent = true;
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(), log.handler());
  fixture.open_page(app, "main");
  fixture.open_page(app, "search");
  // One of two windows goes and "main" is still open, so the log must not grow. Only the second
  // destroy() leaves no window and raises the request.
  ASSERT_TRUE(app.get_window("search")->destroy());
  fixture.backend->run_until_idle();
  EXPECT_EQ(log.events, std::vector<std::string>{"ready"});
  ASSERT_TRUE(app.get_window("main")->destroy());
  fixture.backend->run_until_idle();
  EXPECT_EQ(log.events, (std::vector<std::string>{"ready", "exit requested none"}));
}

TEST(RunEvents, TheSetUpHookRunsInTheLoopBeforeReadyAndItsFailureIsFatal) {
  HeadlessApp fixture;
  RunLog log;
  bool ran_on_main = false;
  auto builder = fixture.builder();
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    ran_on_main = app.is_main_thread();
    log.events.push_back("setup");
    return std::unexpected("Failed to load tray icon: missing");
  });
  // Built by hand instead of through fixture.start, because the test has to look between build and
  // start to show that build alone does not run the hook.
  auto built = builder.build(HeadlessApp::context());
  ASSERT_TRUE(built);
  // The app is moved into the fixture's own slot, where the other tests also find it, before it is
  // started.
  fixture.app.emplace(std::move(*built));
  EXPECT_TRUE(log.events.empty());  // not before the loop runs
  ::testing::internal::CaptureStderr();
  // The hook runs in the loop, so its failure cannot come back as a result of build. It shows as
  // the text on stderr and the exit code 101, which is why stderr is captured around start and the
  // loop.
  fixture.app->start(log.handler());
  fixture.backend->run_until_idle();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(log.events, std::vector<std::string>{"setup"});  // no Ready
  EXPECT_EQ(fixture.codes(), std::vector<int>{101});
  EXPECT_NE(err.find("Failed to set up the application: Failed to load tray icon: missing\n"),
            std::string::npos)
      << err;
}

TEST(RunEvents, DeclaredWindowsMarkedCreateExistBeforeReady) {
  HeadlessApp fixture;
  Context context = HeadlessApp::context();
  WindowConfig shown;
  shown.label = "main";
  WindowConfig later;
  later.label = "tray-coachmark";
  // The window is declared but not created at start, so only "main" is in the list when Ready
  // arrives.
  later.create = false;
  context.windows = {shown, later};
  std::vector<std::string> at_ready;
  // The returned handle is not needed: Ready has already been delivered when start returns, so
  // at_ready can be checked without driving the loop again.
  fixture.start(fixture.builder(), std::move(context), [&](const AppHandle& app, RunEvent& event) {
    if (std::holds_alternative<run_event::Ready>(event)) {
      for (const auto& window : app.windows()) at_ready.push_back(window->label());
    }
  });
  EXPECT_EQ(at_ready, std::vector<std::string>{"main"});
}

// RunLog serves here only as a type that was never put under management. Its qualified name is
// part of the expected text, so renaming the struct or its namespace means changing the check
// below.
TEST(RunEvents, AMissingStateOnTheMainThreadIsAFatalStopNamingTheType) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  ::testing::internal::CaptureStderr();
  // The task is only queued here, so the handle is captured by copy. The lookup fails later,
  // inside the loop, where no caller can catch it, and the process stops with 101.
  ASSERT_TRUE(app.run_on_main([app] { app.state<RunLog>(); }));
  fixture.backend->run_until_idle();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixture.codes(), std::vector<int>{101});
  EXPECT_NE(err.find("murmurscope::shell::(anonymous namespace)::RunLog"), std::string::npos)
      << err;
}

TEST(MainLoop, RunOnMainSyncRunsInlineOnMainAndWaitsElsewhere) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  // Called on the main thread, this must run the function in place: queueing it and waiting would
  // block the very thread that has to run it.
  auto here = app.run_on_main_sync([&] { return app.is_main_thread(); });
  EXPECT_EQ(here.value(), true);

  std::optional<ShellResult<bool>> from_worker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    from_worker = app.run_on_main_sync([&] { return app.is_main_thread(); });
    // Set after the result is stored, so the loop below stops only when the worker has its answer.
    // The result itself is read after join().
    done = true;
  });
  // The loop must be driven before the join. Joining first would block the main thread while the
  // worker waits for it, and the call would run into its time limit.
  ASSERT_TRUE(fixture.backend->run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(from_worker->value(), true);

  // Nobody drives the loop: the wait ends at its bound.
  std::optional<ShellResult<int>> unanswered;
  // Here the main thread goes straight to join(), so the 20 ms pass without an answer and the call
  // returns kMainThreadTimeout. The function captures nothing, so it refers to no local of this
  // test if it is still queued.
  std::thread waiting(
      [&] { unanswered = app.run_on_main_sync([] { return 1; }, std::chrono::milliseconds(20)); });
  waiting.join();
  EXPECT_EQ(unanswered->error().kind, ShellError::Kind::kMainThreadTimeout);
}

TEST(Windows, AreFoundByLabelAndOperatedFromAnyThread) {
  HeadlessApp fixture;
  // A scale of 2.0 makes logical and physical units differ, so a missing conversion would show:
  // logical (964, 584) becomes physical (1928, 1168).
  fixture.backend->set_monitors({headless::make_monitor("wide", {0, 0}, {2560, 1440}, 2.0)});
  auto app = fixture.start(fixture.builder());
  fixture.open_page(app, "main", "index.html?page=main");
  WindowConfig duplicate;
  duplicate.label = "main";
  // Both refusals come back as error values with their own kind: a label in use is
  // kWindowLabelTaken, a label with a space is kInvalidWindowLabel.
  EXPECT_EQ(app.create_window(duplicate).error().kind, ShellError::Kind::kWindowLabelTaken);
  WindowConfig bad;
  bad.label = "bad label";
  EXPECT_EQ(app.create_window(bad).error().kind, ShellError::Kind::kInvalidWindowLabel);

  auto window = app.get_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url().value(), "app://localhost/index.html?page=main");
  std::atomic<bool> done{false};
  ShellResult<> moved;
  std::thread worker([&] {
    moved = window->set_position(LogicalPosition{964, 584});
    (void)window->show();
    (void)window->set_focus();
    done = true;
  });
  // The main thread drives the loop while the worker operates the window, and joins it only after
  // done is set.
  ASSERT_TRUE(fixture.backend->run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(moved);
  auto native = fixture.backend->window("main");
  EXPECT_EQ(native->position, (PhysicalPosition{1928, 1168}));
  EXPECT_TRUE(native->visible);
  EXPECT_EQ(window->scale_factor().value(), 2.0);
  EXPECT_EQ(window->current_monitor().value()->name, "wide");
  // The point lies outside the only monitor, 2560 by 1440 at the origin. That is a successful
  // answer holding nullopt, not an error.
  EXPECT_EQ(window->monitor_from_point({5000, 5000}).value(), std::nullopt);

  // Makes the fake window's show fail, to check that the backend's text reaches the caller
  // unchanged.
  native->fail(headless::Operation::kShow, "the window cannot be shown");
  EXPECT_EQ(window->show().error().display(), "the window cannot be shown");

  ASSERT_TRUE(window->destroy());
  // The handle outlives its window. Using it afterwards gives kWindowNotFound instead of touching
  // a window that is gone.
  EXPECT_EQ(window->show().error().kind, ShellError::Kind::kWindowNotFound);
  EXPECT_FALSE(app.get_window("main"));
}

TEST(Windows, ACloseRequestGoesToAListeningPageWhichDecides) {
  HeadlessApp fixture;
  ResolvedTables tables;
  // The page's listen call is itself a command under permission, so "main" needs this grant before
  // it can subscribe below.
  test_support::grant(tables, "plugin:event|listen", {"main"});
  auto app = fixture.start(fixture.builder(), HeadlessApp::context(std::move(tables)));
  auto& main = fixture.open_page(app, "main");
  fixture.open_page(app, "search");
  auto id = main.listen(kCloseRequestedEvent);
  ASSERT_TRUE(id);

  // With a listener present, close() only sends the event: the window is still there once the loop
  // is idle, and the page has received exactly one request.
  ASSERT_TRUE(app.get_window("main")->close());
  fixture.backend->run_until_idle();
  EXPECT_TRUE(app.get_window("main"));
  EXPECT_EQ(main.events_named(kCloseRequestedEvent).size(), 1u);
  // The user's own close goes the same way.
  EXPECT_FALSE(fixture.backend->host()->on_close_requested("main"));
  // The return value says whether the close may go ahead: false for "main", which has a listener,
  // true for "search", which has none. The call only answers; "search" still exists on the next
  // line.
  EXPECT_TRUE(fixture.backend->host()->on_close_requested("search"));

  ASSERT_TRUE(app.get_window("search")->close());  // nobody listens: closed
  EXPECT_FALSE(app.get_window("search"));
}

TEST(Tray, DeliversEventsToItsHandlerOnTheMainThreadAndReportsItsRect) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  std::vector<TrayEvent> seen;
  bool on_main = false;
  auto tray = app.create_tray(TrayConfig{"murmurscope-tray-icon", std::nullopt, std::nullopt,
                                         [&](const AppHandle& handle, const TrayEvent& event) {
                                           on_main = handle.is_main_thread();
                                           seen.push_back(event);
                                         }});
  ASSERT_TRUE(tray);
  TrayConfig again;
  again.id = "murmurscope-tray-icon";
  // A second tray with the same id is refused, and the lookup still returns the first one.
  EXPECT_EQ(app.create_tray(again).error().kind, ShellError::Kind::kTrayIdTaken);
  EXPECT_EQ(app.tray_by_id("murmurscope-tray-icon"), *tray);
  EXPECT_FALSE(app.tray_by_id("other"));

  auto fake = fixture.backend->tray("murmurscope-tray-icon");
  // An unknown position is a value, nullopt; a failing backend is an error. The three checks keep
  // these cases apart from a known rect.
  EXPECT_EQ((*tray)->rect().value(), std::nullopt);
  fake->icon_rect = Rect{PhysicalPosition{3000, 2100}, PhysicalSize{48, 48}};
  EXPECT_EQ((*tray)->rect().value(), fake->icon_rect);
  fake->fail(headless::Operation::kRect, "no tray host");
  EXPECT_EQ((*tray)->rect().error().display(), "no tray host");

  TrayEvent click;
  click.kind = TrayEvent::Kind::kClick;
  // The test sets no id on the event, yet the handler must see the id of the tray it was injected
  // into.
  fake->inject(click);
  fixture.backend->run_until_idle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, "murmurscope-tray-icon");
  EXPECT_TRUE(on_main);
}

TEST(Dialogs, BlockingOnesNeedTheMainThreadAndAsyncOnesAnswerThere) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  MessageDialog dialog;
  dialog.title = "Quit Murmurscope";
  dialog.text = "Upcoming meetings won't be captured.";
  dialog.buttons = MessageDialog::OkCancelCustom{"Quit", "Cancel"};
  // Queued answers are used up one by one: the first dialog takes this true, the second finds the
  // queue empty and counts as cancelled.
  fixture.backend->queue_dialog_answer(true);
  EXPECT_EQ(app.message_blocking(dialog).value(), true);
  EXPECT_EQ(app.message_blocking(dialog).value(), false);  // nothing queued: the cancel button
  std::optional<ShellResult<bool>> off_main;
  // The call must refuse at once with kNotOnMainThread. Waiting for the main thread would never
  // end, because that thread is in join().
  std::thread([&] { off_main = app.message_blocking(dialog); }).join();
  EXPECT_EQ(off_main->error().kind, ShellError::Kind::kNotOnMainThread);

  std::optional<bool> answer;
  fixture.backend->queue_dialog_answer(true);
  app.message(dialog, [&](bool accepted) { answer = accepted; });
  fixture.backend->run_until_idle();
  EXPECT_EQ(answer, true);
  // Three dialogs were shown: two blocking ones and the async one. The call from the other thread
  // was refused before anything appeared.
  ASSERT_EQ(fixture.backend->shown_dialogs().size(), 3u);
  EXPECT_EQ(fixture.backend->shown_dialogs()[0].title, "Quit Murmurscope");
}

TEST(State, ManageKeepsTheFirstValueThroughTheHandle) {
  HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  EXPECT_TRUE(app.manage(std::make_shared<std::string>("first")));
  EXPECT_FALSE(app.manage(std::make_shared<std::string>("second")));
  EXPECT_EQ(*app.state<std::string>(), "first");
  EXPECT_EQ(app.try_state<int>(), nullptr);
  // Called directly from the test, the missing state is an exception the caller can catch; the
  // fatal stop arises only when it escapes a task in the loop.
  EXPECT_THROW(app.state<int>(), MissingStateError);
}

TEST(Paths, TakeTheIdentifierFromTheContext) {
  HeadlessApp fixture;
  auto builder = fixture.builder();
  // Replaces the real environment, so the result does not depend on the machine. Only HOME is set,
  // so both directories below have to be derived from it.
  builder.environment([](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  });
  builder.resource_dir("/opt/murmurscope");
  auto app = fixture.start(std::move(builder));
  EXPECT_EQ(app.path().app_log_dir().value(), "/home/u/.local/share/com.murmurscope.lumivex/logs");
  EXPECT_EQ(app.path().app_data_dir().value(), "/home/u/.config/com.murmurscope.lumivex");
  EXPECT_EQ(app.path().resource_dir().value(), "/opt/murmurscope");
}

}  // namespace
}  // namespace murmurscope::shell

namespace murmurscope::shell {
namespace {

TEST(Handles, AWeakHandleReachesTheAppOnlyWhileItLivesAndKeepsNothingAlive) {
  test_support::HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  WeakAppHandle weak = app.downgrade();
  // A default-made weak handle belongs to no app; upgrading it gives an invalid handle rather than
  // a failure.
  EXPECT_FALSE(WeakAppHandle().upgrade().valid());
  ASSERT_TRUE(weak.upgrade().valid());
  EXPECT_TRUE(weak.upgrade().manage(std::make_shared<int>(7)));
  EXPECT_EQ(*app.state<int>(), 7);

  // A task that holds only the weak handle does not keep the application from ending.
  std::weak_ptr<detail::AppCore> core = app.core();
  // Two owners must let go before the core can expire: this handle and the app held by the
  // fixture. The weak handle stays alive throughout and must not count.
  app = {};
  fixture.app.reset();
  EXPECT_TRUE(core.expired());
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(weak.upgrade().valid());
}

TEST(Handles, ATaskStillWaitingOnAHandedInRuntimeAtTheEndGoesWithThatRuntime) {
  std::weak_ptr<detail::AppCore> core;
  {
    test_support::HeadlessApp fixture;
    auto app = fixture.start(fixture.builder());
    core = app.core();
    // The handle is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // so the sleeping task really owns a strong handle to the app.
    auto waiting = [](AppHandle held) -> runtime::Task<void> {
      co_await runtime::sleep_for(std::chrono::hours(1));
      EXPECT_TRUE(held.valid());
    };
    app.spawn(waiting(app));
    // Drops the test's own handle. What still holds the core is the fixture's app and the waiting
    // task, and both must be gone when the scope closes.
    app = {};
    // The fixture ends the App, then stops its runtime with the task still waiting.
  }
  EXPECT_TRUE(core.expired());
}

TEST(Handles, TheEndOfAnAppDetachesItFromTheBackendAndImagesGoThroughTheHandle) {
  test_support::HeadlessApp fixture;
  auto app = fixture.start(fixture.builder());
  EXPECT_NE(fixture.backend->host(), nullptr);

  auto image = app.load_image(std::filesystem::path(MURMURSCOPE_SOURCE_DIR) /
                              "resources/icons/tray-icon.png");
  ASSERT_TRUE(image.has_value()) << image.error().display();
  EXPECT_GT(image->width, 0u);
  // With the fault set, loading fails whatever the path, so "any.png" need not exist.
  fixture.backend->fail(headless::Operation::kLoadImage, "broken");
  EXPECT_FALSE(app.load_image("any.png").has_value());

  fixture.open_page(app, "main");
  app = {};
  fixture.app.reset();
  // The backend outlives the app, so the end of the app has to clear its host pointer; a stale one
  // would be used by the late window event below.
  EXPECT_EQ(fixture.backend->host(), nullptr);
  // A late toolkit event finds no shell and goes nowhere.
  fixture.backend->window_destroyed("main");
  fixture.backend->run_until_idle();

  // The backend serves the next App.
  auto again = fixture.start(fixture.builder());
  EXPECT_NE(fixture.backend->host(), nullptr);
  // The label "main" was used by the first app and must be free again for the next one.
  fixture.open_page(again, "main");
  EXPECT_TRUE(again.get_window("main"));
}

}  // namespace
}  // namespace murmurscope::shell
