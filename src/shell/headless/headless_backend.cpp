/*
 * Stands in for a desktop toolkit: windows, trays, menus and dialogs are kept as records, and a
 * queue of functions plays the main loop. post() adds to the queue, step() runs the oldest entry,
 * and run_until_idle(), run_until() and run_loop() are built on step(). One mutex guards the
 * queue, the quit flag and the loop's thread id; the records are used without it. Callbacks of
 * popups and async dialogs go through the queue too, so they run from the loop and not inside the
 * call that opened them.
 */
#include "shell/headless/headless_backend.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::shell::headless {
namespace {
constexpr std::string_view kTarget = "Murmurscope::shell::headless";
}

Monitor make_monitor(std::string name, PhysicalPosition position, PhysicalSize size, double scale,
                     std::uint32_t taskbar) {
  Monitor monitor;
  monitor.name = std::move(name);
  monitor.position = position;
  monitor.size = size;
  // A screen 1080 high with a bar of 40 leaves 1040; a bar as tall as the screen leaves 0.
  monitor.work_area = {position, {size.width, size.height > taskbar ? size.height - taskbar : 0}};
  monitor.scale_factor = scale;
  return monitor;
}

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {
  set_monitors({make_monitor("headless-1", {0, 0}, {1920, 1080}, 1.0, 40)}, 0);
}

HeadlessBackend::~HeadlessBackend() = default;

bool HeadlessBackend::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the push, so nothing can enter the queue after quit_loop() has
    // emptied it.
    if (quit_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

bool HeadlessBackend::step() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs with the mutex free, because the work may call post() or quit_loop(), which lock it.
  work();
  return true;
}

// Work posted by the work it runs counts too, so max_tasks is what ends a chain that keeps posting
// itself. A result equal to max_tasks can mean that work is left.
std::size_t HeadlessBackend::run_until_idle(std::size_t max_tasks) {
  std::size_t ran = 0;
  while (ran < max_tasks && step()) ++ran;
  return ran;
}

bool HeadlessBackend::run_until(const std::function<bool()>& done,
                                std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    while (step()) {
      // Asked after each piece of work, so whatever is queued behind the one that met the
      // condition stays queued.
      if (done()) return true;
    }
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 10 ms at a time, because done() may turn true through something that never
    // touches the queue.
    wake_.wait_until(
        lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
        [&] { return !queue_.empty(); });
  }
}

bool HeadlessBackend::loop_quit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void HeadlessBackend::run_loop() {
  {
    std::lock_guard lock(mutex_);
    // The thread that runs the loop becomes the main thread, even if another one built the
    // backend.
    main_thread_ = std::this_thread::get_id();
  }
  auto deadline = std::chrono::steady_clock::now() + run_loop_bound_;
  while (true) {
    while (step()) {
    }
    std::unique_lock lock(mutex_);
    if (quit_) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      log::error(kTarget, "The headless loop ran {} ms without being quit; stopping it",
                 run_loop_bound_.count());
      return;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty() || quit_; });
  }
}

void HeadlessBackend::quit_loop() {
  // Work still queued never runs once the loop has quit; dropping it here also frees what it
  // holds, which can be the application itself.
  std::deque<std::function<void()>> dropped;
  {
    // The lock covers the swap only. The dropped functions are destroyed when the method returns,
    // so a destructor that calls post() gets false back instead of a deadlock.
    std::lock_guard lock(mutex_);
    quit_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

ShellResult<std::shared_ptr<NativeWindow>> HeadlessBackend::create_window(
    const WindowConfig& config, const std::string& page_url) {
  if (auto failure = this->failure(Operation::kCreateWindow)) return std::unexpected(*failure);
  auto window = std::make_shared<HeadlessWindow>(*this, config, page_url);
  // Registered before the page loads: navigate() calls the host at once, and the host can then
  // find the window by its label. A label used again replaces the map entry but is added to
  // created_ once more.
  windows_[config.label] = window;
  created_.push_back(config.label);
  // The page starts loading once the window exists, as with a real webview.
  window->page().navigate(page_url);
  return window;
}

void HeadlessBackend::window_destroyed(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  auto keep = found->second;  // the shell may still hold it; the map entry goes
  // Erased before the host is told, so a second call for the same window returns early and the
  // host hears of it once.
  windows_.erase(found);
  if (host_) host_->on_window_destroyed(label);
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

FakePage* HeadlessBackend::page(std::string_view label) const {
  auto found = window(label);
  return found ? &found->page() : nullptr;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors,
                                   std::optional<std::size_t> primary) {
  monitors_ = std::move(monitors);
  primary_ = primary;
}

ShellResult<std::vector<Monitor>> HeadlessBackend::available_monitors() {
  if (auto failure = this->failure(Operation::kAvailableMonitors)) return std::unexpected(*failure);
  return monitors_;
}

ShellResult<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  if (auto failure = this->failure(Operation::kPrimaryMonitor)) return std::unexpected(*failure);
  // set_monitors() does not check the index, so one past the end, such as 2 with two monitors,
  // counts as having no primary and not as an error.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

ShellResult<PhysicalPosition> HeadlessBackend::cursor_position() {
  if (auto failure = this->failure(Operation::kCursorPosition)) return std::unexpected(*failure);
  return cursor_;
}

ShellResult<std::shared_ptr<NativeTray>> HeadlessBackend::create_tray(
    const NativeTrayConfig& config) {
  if (auto failure = this->failure(Operation::kCreateTray)) return std::unexpected(*failure);
  auto tray = std::make_shared<FakeTray>(*this, config);
  trays_[config.id] = tray;
  return tray;
}

std::shared_ptr<FakeTray> HeadlessBackend::tray(std::string_view id) const {
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

namespace {

// Only the PNG header is read: enough to tell an image from anything else.
ShellResult<Image> read_png_header(std::string_view bytes, std::string_view what) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // A PNG has 8 signature bytes, then the first chunk's length at 8, its type at 12, the width at
  // 16 and the height at 20, hence at least 24 bytes.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") {
    return std::unexpected(ShellError::backend(fmt::format("{} is not a PNG image", what)));
  }
  auto read32 = [&](std::size_t at) {
    // Big-endian: 00 00 01 00 gives 256. The cast to an unsigned byte comes first because a
    // negative char would fill the upper bits with ones.
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  Image image;
  image.width = read32(16);
  image.height = read32(20);
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    return std::unexpected(ShellError::backend(fmt::format("{} has an unusable size", what)));
  }
  // Blank pixels, 4 bytes each: 2 by 3 gives 24. The 4096 limit above keeps this at 64 MiB or
  // less.
  image.rgba.assign(std::size_t(image.width) * image.height * 4, 0);
  return image;
}

}  // namespace

ShellResult<Image> HeadlessBackend::load_image(const std::filesystem::path& path) {
  if (auto failure = this->failure(Operation::kLoadImage)) return std::unexpected(*failure);
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::unexpected(ShellError::backend(fmt::format("failed to open {}", path.string())));
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return read_png_header(bytes, path.string());
}

ShellResult<Image> HeadlessBackend::decode_image(std::span<const std::uint8_t> bytes) {
  if (auto failure = this->failure(Operation::kDecodeImage)) return std::unexpected(*failure);
  return read_png_header(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "the data");
}

ShellResult<> HeadlessBackend::set_app_menu(std::optional<NativeMenu> menu,
                                            MenuActivation /*on_activate*/,
                                            std::string host_window) {
  if (auto failure = this->failure(Operation::kSetAppMenu)) return std::unexpected(*failure);
  app_menu_ = std::move(menu);
  app_menu_window_ = std::move(host_window);
  return {};
}

// Records the popup, then either holds it for close_popup() or finishes it at once with the next
// prepared pick. With no pick left it closes without a choice.
void HeadlessBackend::open_popup(const std::string& window, const NativeMenu& menu,
                                 std::optional<Position> at, MenuActivation on_activate,
                                 std::function<void()> on_closed) {
  popups_.push_back({window, menu, at});
  HeldPopup popup{menu, std::move(on_activate), std::move(on_closed)};
  if (hold_popups_) {
    held_.push_back(std::move(popup));
    return;
  }
  std::optional<std::string> pick;
  if (!picks_.empty()) {
    pick = std::move(picks_.front());
    picks_.pop_front();
  }
  finish_popup(std::move(popup), pick);
}

bool HeadlessBackend::close_popup(std::optional<std::string> item_id) {
  if (held_.empty()) return false;
  HeldPopup popup = std::move(held_.front());
  held_.pop_front();
  finish_popup(std::move(popup), item_id);
  return true;
}

void HeadlessBackend::finish_popup(HeldPopup popup, const std::optional<std::string>& item_id) {
  std::optional<std::uint64_t> token;
  // Looked up here because the popup is moved into the posted function below.
  if (item_id) token = find_menu_token(popup.menu, *item_id);
  // The choice first, then the close, as a toolkit reports them.
  post([popup = std::move(popup), token] {
    if (token && popup.on_activate) popup.on_activate(*token);
    if (popup.on_closed) popup.on_closed();
  });
}

bool HeadlessBackend::take_answer() {
  // With no answer prepared, a dialog counts as declined.
  if (dialog_answers_.empty()) return false;
  bool answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

bool HeadlessBackend::message_blocking(const MessageDialog& dialog) {
  dialogs_.push_back(dialog);
  return take_answer();
}

void HeadlessBackend::message_async(const MessageDialog& dialog, std::function<void(bool)> answer) {
  dialogs_.push_back(dialog);
  // Taken now and not in the posted work, so answers go to dialogs in the order they were opened,
  // even when a blocking one follows before the loop runs.
  bool accepted = take_answer();
  post([answer = std::move(answer), accepted] {
    if (answer) answer(accepted);
  });
}

}  // namespace murmurscope::shell::headless
