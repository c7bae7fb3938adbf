// A backend without a display, for tests: a main loop that the test drives (step(),
// run_until_idle(), run_until()), in-memory windows with fake pages, configurable monitors and
// cursor, fake tray icons, scripted dialogs and recording facilities. The thread that constructs
// it (or that calls run_loop()) is the main thread; tests drive the loop from there. post() may
// be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/core/app/backend.h"
#include "shell/headless/fake_page.h"
#include "shell/headless/headless_facilities.h"
#include "shell/headless/headless_window.h"

namespace murmurscope::shell::headless {

class HeadlessBackend : public Backend, public FailureSwitches {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- Backend ----
  void attach(BackendHost* host) override { host_ = host; }
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override;
  void run_loop() override;
  void quit_loop() override;
  ShellResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config,
                                                           const std::string& page_url) override;
  ShellResult<std::vector<Monitor>> available_monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<PhysicalPosition> cursor_position() override;
  ShellResult<std::shared_ptr<NativeTray>> create_tray(const NativeTrayConfig& config) override;
  ShellResult<Image> load_image(const std::filesystem::path& path) override;
  bool message_blocking(const MessageDialog& dialog) override;
  void message_async(const MessageDialog& dialog, std::function<void(bool)> answer) override;
  Opener& opener() override { return opener_; }
  DeepLinkRegistrar& deep_link_registrar() override { return deep_links_; }
  SingleInstance& single_instance() override { return single_instance_; }
  Autostart& autostart() override { return autostart_; }
  ShellResult<Image> decode_image(std::span<const std::uint8_t> bytes) override;
  ShellResult<> set_app_menu(std::optional<NativeMenu> menu, MenuActivation on_activate,
                             std::string host_window) override;

  // ---- driving the loop (main thread) ----
  // Runs one queued task; false when there was none.
  bool step();
  // Runs queued tasks (also those they queue) until none is left; the number run.
  std::size_t run_until_idle(std::size_t max_tasks = 100000);
  // Runs tasks, waiting for more, until `done` holds or `bound` passes; whether it holds.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(5000));
  bool loop_quit() const;
  // run_loop() gives up (and returns) after this long without quit_loop(); default 60 s.
  void set_run_loop_bound(std::chrono::milliseconds bound) { run_loop_bound_ = bound; }

  // ---- windows and pages ----
  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;  // null when none
  FakePage* page(std::string_view label) const;                          // null when none
  std::vector<std::string> created_window_labels() const { return created_; }

  // ---- monitors and cursor ----
  // Failures: fail(Operation::kAvailableMonitors | kPrimaryMonitor | kCursorPosition |
  // kCreateWindow | kCreateTray | kLoadImage, text).
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  void set_cursor(PhysicalPosition position) { cursor_ = position; }
  const std::vector<Monitor>& monitors() const { return monitors_; }

  // ---- tray ----
  std::shared_ptr<FakeTray> tray(std::string_view id) const;

  // ---- dialogs: answers are taken in order; with none queued the answer is false ----
  void queue_dialog_answer(bool accept) { dialog_answers_.push_back(accept); }
  const std::vector<MessageDialog>& shown_dialogs() const { return dialogs_; }

  // ---- menus ----
  // Every pop-up shown, in order. A pop-up takes the next queued pick: the item with that id is
  // chosen (nothing: the menu is dismissed), then the menu closes, both through the main loop.
  // With popups held, a pop-up stays open until close_popup().
  // Failures: fail(Operation::kSetAppMenu | kDecodeImage, text); windows: kPopupMenu.
  struct Popup {
    std::string window;
    NativeMenu menu;
    std::optional<Position> at;
  };
  const std::vector<Popup>& popups() const { return popups_; }
  void queue_menu_pick(std::optional<std::string> item_id) { picks_.push_back(std::move(item_id)); }
  void hold_popups(bool hold) { hold_popups_ = hold; }
  // Closes the oldest held pop-up, choosing `item_id` first when given; false when none is open.
  bool close_popup(std::optional<std::string> item_id = std::nullopt);
  std::size_t open_popup_count() const { return held_.size(); }
  const std::optional<NativeMenu>& app_menu() const { return app_menu_; }
  // The window the shell named to carry it.
  const std::string& app_menu_window() const { return app_menu_window_; }

  // ---- facilities ----
  RecordingOpener& recording_opener() { return opener_; }
  RecordingDeepLinkRegistrar& recording_deep_links() { return deep_links_; }
  FakeSingleInstance& fake_single_instance() { return single_instance_; }
  FakeAutostart& fake_autostart() { return autostart_; }

  // Headless use.
  BackendHost* host() const { return host_; }
  void window_destroyed(const std::string& label);
  void open_popup(const std::string& window, const NativeMenu& menu, std::optional<Position> at,
                  MenuActivation on_activate, std::function<void()> on_closed);

 private:
  bool take_answer();
  struct HeldPopup {
    NativeMenu menu;
    MenuActivation on_activate;
    std::function<void()> on_closed;
  };
  void finish_popup(HeldPopup popup, const std::optional<std::string>& item_id);

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::chrono::milliseconds run_loop_bound_{60000};

  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::vector<std::string> created_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  PhysicalPosition cursor_;
  std::deque<bool> dialog_answers_;
  std::vector<MessageDialog> dialogs_;
  RecordingOpener opener_;
  RecordingDeepLinkRegistrar deep_links_;
  FakeSingleInstance single_instance_;
  FakeAutostart autostart_;
  std::vector<Popup> popups_;
  std::deque<std::optional<std::string>> picks_;
  bool hold_popups_ = false;
  std::deque<HeldPopup> held_;
  std::optional<NativeMenu> app_menu_;
  std::string app_menu_window_;
};

// One monitor of the given physical bounds and scale; the work area leaves `taskbar` pixels at
// the bottom.
Monitor make_monitor(std::string name, PhysicalPosition position, PhysicalSize size,
                     double scale = 1.0, std::uint32_t taskbar = 0);

}  // namespace murmurscope::shell::headless
