/*
 * Drives the application through exit requests, window creation and the ready event on a headless
 * backend, and checks the exit codes, dialogs, windows, log lines and updater file that result.
 * The tests start a MainApp and then let the backend's loop run until it is idle, a condition
 * holds or the application exits. A dialog's answer is queued before the request that opens the
 * dialog. ScriptedBackend steps in where a window has to fail or where work has to run inside an
 * open dialog. A pending install is written to disk before the start, because the start is what
 * reads and clears it.
 */
#include "main/run_events.h"

#include <fstream>

#include <gtest/gtest.h>

#include "main/main_app_fixture.h"
#include "main/quit.h"
#include "shell/core/app/path_resolver.h"
#include "support/log_capture/log_capture.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::main {
namespace {

using test_support::BoundReportingClient;
using test_support::LogCapture;
using test_support::MainApp;

// A headless backend that fails the creation of one window, or runs work while a dialog is open
// (as the real dialog's nested loop does).
class ScriptedBackend : public shell::headless::HeadlessBackend {
 public:
  shell::ShellResult<std::shared_ptr<shell::NativeWindow>> create_window(
      const shell::WindowConfig& config, const std::string& page_url) override {
    // The failure is returned without calling the base class, so no headless window exists under
    // that label. With the default empty label, named windows pass through.
    if (config.label == failing_label)
      return std::unexpected(shell::ShellError::backend("no room for " + config.label));
    return HeadlessBackend::create_window(config, page_url);
  }
  bool message_blocking(const shell::MessageDialog& dialog) override {
    // The hook is cleared before it is called, so a dialog opened from within it would not run it
    // again. It runs before the base class answers, while the caller still waits for its dialog.
    if (during_dialog) std::exchange(during_dialog, nullptr)();
    return HeadlessBackend::message_blocking(dialog);
  }
  std::string failing_label;
  std::function<void()> during_dialog;
};

const char* const kYesNo = "yes/no";

// One row of the exit table: how the exit is requested, whether a recording runs, and what must
// follow.
struct ExitCase {
  const char* name;
  bool restart;
  bool recording;
  // Empty means that no dialog may appear at all, which is not the same as the answer false.
  std::optional<bool> answer;  // the dialog's answer, when one is expected
  std::vector<int> codes;      // recorded exit codes (empty: the application goes on)
  bool flushed;
};

TEST(OnRunEvent, ExitRequestTable) {
  // A restart goes through without a question even while recording, and without a flush. A plain
  // exit asks only while recording, and flushes only if it really ends the application.
  const ExitCase cases[] = {
      {"restart while recording", true, true, std::nullopt, {0}, false},
      {"not recording", false, false, std::nullopt, {0}, true},
      {"recording, No", false, true, false, {}, false},
      {"recording, Yes", false, true, true, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reporting client and the application are built anew for each row, so no flush, dialog or
    // exit code carries over.
    BoundReportingClient reporting;
    MainApp main;
    auto app = main.start();
    main.set_recording(c.recording);
    if (c.answer) main.harness.backend->queue_dialog_answer(*c.answer);
    LogCapture logs;
    if (c.restart) {
      app.request_restart();
    } else {
      app.request_exit(0);
    }
    // In the "recording, No" row no code ever arrives, so this waits out the full 500 ms; the
    // other rows end as soon as a code is recorded.
    main.harness.backend->run_until([&] { return !main.harness.codes().empty(); },
                                    std::chrono::milliseconds(500));
    EXPECT_EQ(main.harness.codes(), c.codes);
    EXPECT_EQ(reporting.flushed(), c.flushed);
    EXPECT_EQ(main.harness.replacements_started.load(), c.restart ? 1 : 0);
    EXPECT_TRUE(logs.has(log::Level::Info, "Exit requested event received"));
    const auto& dialogs = main.harness.backend->shown_dialogs();
    // Rows without an expected answer end here, since there is no dialog to look at.
    if (!c.answer) {
      EXPECT_TRUE(dialogs.empty());
      continue;
    }
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Murmurscope");
    EXPECT_EQ(dialogs[0].text, "You are currently recording. Are you sure you want to quit?");
    EXPECT_TRUE(std::holds_alternative<shell::MessageDialog::YesNo>(dialogs[0].buttons));
    EXPECT_EQ(dialogs[0].kind, shell::MessageDialog::Kind::kInfo);
    // The cancel message must be there after No and absent after Yes, so its presence is compared
    // with the negated answer.
    EXPECT_EQ(logs.has(log::Level::Info, "User cancelled quit, preventing exit"), !*c.answer);
  }
  (void)kYesNo;
}

TEST(OnRunEvent, CancelledQuitAsksAgainNextTime) {
  MainApp main;
  auto app = main.start();
  main.set_recording(true);
  // No answer is queued for this request, and the headless dialog then counts as a refusal: the
  // application goes on. The second request must ask again, which makes two dialogs but a single
  // exit code.
  app.request_exit(0);
  main.harness.backend->run_until_idle();
  main.harness.backend->queue_dialog_answer(true);
  app.request_exit(0);
  ASSERT_TRUE(main.run_until_exit());
  EXPECT_EQ(main.harness.backend->shown_dialogs().size(), 2u);
  EXPECT_EQ(main.harness.codes(), std::vector<int>{0});
}

TEST(OnRunEvent, ARecordingThatIsStartingCountsAsRecording) {
  MainApp main;
  auto app = main.start();
  auto transcriber = transcriber::transcriber_state(app);
  {
    // set_recording is not called, so the held lock alone has to bring up the question. The loop
    // runs on this same thread, so an exit handler that waited for the lock would never return.
    auto held = transcriber->lock();  // a recording start holds the lock while its workers start
    app.request_exit(0);
    main.harness.backend->run_until_idle();
  }
  ASSERT_EQ(main.harness.backend->shown_dialogs().size(), 1u);
  EXPECT_TRUE(main.harness.codes().empty());
}

// A stopped recording's body that only memory holds (its file could not be written) is at stake
// as a recording is: both quit questions ask with the recording text.
TEST(OnRunEvent, ABodyHeldInMemoryOnlyAsksWithTheRecordingText) {
  MainApp main;
  auto app = main.start();
  auto uploader = transcript_uploader::transcript_uploader_state(app);
  // A plain file takes the place of the queue folder, so writing a body below it fails whatever
  // the user's permissions are. Anything already at that path is removed first.
  const auto queue = *app.path().app_data_dir() / transcript_uploader::kQueueFolderName;
  std::filesystem::remove_all(queue);
  std::filesystem::create_directories(queue.parent_path());
  std::ofstream(queue) << "not a folder";  // nothing can be written into it
  {
    // The guard lives in its own block, so the mutex is free again when the count is read and the
    // quit questions are asked.
    auto guard = uploader->mutex().try_lock();
    ASSERT_TRUE(guard);
    uploader->uploader().queue_front(transcript::TranscriptUpload{"capture-A", {}, std::nullopt});
  }
  // Makes sure the body really is held in memory only; otherwise the dialogs below would prove
  // nothing.
  ASSERT_EQ(uploader->unsaved_bodies_now(), 1u);

  main.harness.backend->queue_dialog_answer(false);
  app.request_exit(0);
  main.harness.backend->run_until_idle();
  main.harness.backend->queue_dialog_answer(false);
  // The first question came from an exit request, this one from calling confirm_quit directly.
  // Each gets its own queued No, so the application goes on both times.
  confirm_quit(app);
  const auto& dialogs = main.harness.backend->shown_dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const auto& dialog : dialogs)
    EXPECT_EQ(dialog.text, "You are currently recording. Are you sure you want to quit?");
  EXPECT_TRUE(main.harness.codes().empty());
}

TEST(OnRunEvent, NoSecondQuitDialogWhileOneIsOpen) {
  auto backend = std::make_shared<ScriptedBackend>();
  MainApp main(backend);
  auto app = main.start();
  main.set_recording(true);
  // Runs inside the first dialog. The nested run_until_idle delivers the second exit request while
  // quit_dialog_open() is still true, so that request has to be dropped without a dialog of its
  // own.
  backend->during_dialog = [&] {
    EXPECT_TRUE(quit_dialog_open());
    app.request_exit(0);  // a second request arrives through the dialog's nested loop
    backend->run_until_idle();
  };
  backend->queue_dialog_answer(false);
  app.request_exit(0);
  backend->run_until_idle();
  EXPECT_EQ(backend->shown_dialogs().size(), 1u);
  EXPECT_TRUE(main.harness.codes().empty());
  // The mark is gone once the dialog has closed.
  EXPECT_FALSE(quit_dialog_open());
}

TEST(StartupAfterReady, CreatesTheDeclaredWindowsHidden) {
  MainApp main;
  auto app = main.start();
  for (const char* label : {"main", "meeting-detected", "tray-coachmark"}) {
    auto window = main.harness.backend->window(label);
    ASSERT_NE(window, nullptr) << label;
    EXPECT_FALSE(window->visible) << label;
  }
  auto created = main.harness.backend->created_window_labels();
  // The labels come in order of creation, which the window failure test below relies on too.
  EXPECT_EQ(created, (std::vector<std::string>{"main", "meeting-detected", "tray-coachmark"}));
}

TEST(StartupAfterReady, ExistingWindowsAreLeftAlone) {
  MainApp main;
  auto app = main.start();
  auto main_window = main.harness.backend->window("main");
  // A window created by the start is hidden, so a visible one shows that it was not replaced.
  main_window->visible = true;
  ASSERT_TRUE(app.get_window("meeting-detected")->destroy().has_value());
  // Lets the loop deal with the destruction before the windows are created again.
  main.harness.backend->run_until_idle();
  ASSERT_TRUE(create_config_windows(app).has_value());
  EXPECT_EQ(main.harness.backend->window("main"), main_window);
  EXPECT_TRUE(main_window->visible);
  auto created = main.harness.backend->created_window_labels();
  EXPECT_EQ(created.back(), "meeting-detected");
  // Three windows from the start and the one made again: the destroyed window is the only one
  // created a second time.
  EXPECT_EQ(created.size(), 4u);
}

TEST(StartupAfterReady, WindowFailureEndsWithCodeOne) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->failing_label = "meeting-detected";
  BoundReportingClient reporting;
  LogCapture logs;
  MainApp main(backend);
  main.start(false);
  ASSERT_TRUE(main.run_until_exit());
  EXPECT_EQ(main.harness.codes(), std::vector<int>{1});
  EXPECT_TRUE(reporting.flushed());
  // Windows are created in turn, so "main" exists by the time "meeting-detected" fails, and
  // "tray-coachmark" is never reached.
  EXPECT_NE(backend->window("main"), nullptr);
  EXPECT_EQ(backend->window("tray-coachmark"), nullptr);
  EXPECT_TRUE(logs.has(log::Level::Error,
                       "Failed to create windows: no room for meeting-detected — exiting"));
  EXPECT_TRUE(backend->shown_dialogs().empty());
}

// A quit that lands while a slow start is still creating windows (a log-out during autostart)
// is the exit it asked for, not a window failure.
TEST(StartupAfterReady, AQuitDuringTheStartIsNoWindowFailure) {
  LogCapture logs;
  MainApp main;
  auto app = main.start();
  // One window is taken away so that the startup run below has something left to create.
  ASSERT_TRUE(app.get_window("tray-coachmark")->destroy().has_value());
  main.harness.backend->run_until_idle();
  // The exit comes before startup_after_ready, which must then notice it instead of reporting that
  // a window could not be made.
  app.exit_process(0);
  auto started = app.runtime().spawn_future(startup_after_ready(app));
  // The wait is bounded, so a startup that hangs fails the test here instead of blocking in get().
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  started.get();
  // Only the requested 0 is recorded, not the 1 that a window failure ends with.
  EXPECT_EQ(main.harness.codes(), std::vector<int>{0});
  EXPECT_FALSE(logs.contains("Failed to create windows")) << logs.text();
  EXPECT_TRUE(logs.has(log::Level::Info, "Windows not created: the application is exiting"));
}

// Has to be called before the application starts. The record is pasted in as raw JSON, which lets
// the tests store either an object or an array.
void write_pending_install(const MainApp& main, const std::string& record) {
  auto folder = main.root / "config" / "com.murmurscope.lumivex";
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(folder / "updater.json") << R"({"pending_install": )" << record << "}";
}

// Returns the whole file as text; a file that cannot be opened gives an empty string.
std::string read_updater_store(const MainApp& main) {
  std::ifstream file(main.root / "config" / "com.murmurscope.lumivex" / "updater.json");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(OnRunEvent, ReadyConfirmsThePendingInstall) {
  MainApp main;
  // The same version as the running program, so the install counts as having taken effect.
  write_pending_install(main, R"({"version": "2.3.6"})");
  auto app = main.start();
  // The card's window may appear only after start() has returned, so the loop runs until it
  // exists.
  main.harness.backend->run_until([&] { return app.get_window("update-manager") != nullptr; });
  auto card = main.harness.backend->window("update-manager");
  ASSERT_NE(card, nullptr);
  EXPECT_NE(card->page().url().find("update-manager.html?kind=installed&version=2.3.6"),
            std::string::npos);
  EXPECT_FALSE(card->visible);
  // The entry is used up, so the next start does not announce the same install again.
  EXPECT_EQ(read_updater_store(main).find("pending_install"), std::string::npos);
}

TEST(OnRunEvent, ReadyReportsAnUpdateThatDidNotTakeEffect) {
  MainApp main;
  // The array form of the record, naming a version other than the running 2.3.6. This leads to an
  // error in the log and no card, and the entry is removed all the same.
  write_pending_install(main, R"(["2.4.0"])");
  // Set up before the start, because the message is expected as soon as start() returns.
  LogCapture logs;
  auto app = main.start();
  EXPECT_TRUE(logs.has(log::Level::Error, "An update to 2.4.0 was installed but 2.3.6 is running"));
  EXPECT_EQ(app.get_window("update-manager"), nullptr);
  EXPECT_EQ(read_updater_store(main).find("pending_install"), std::string::npos);
}

}  // namespace
}  // namespace murmurscope::main
