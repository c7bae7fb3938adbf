// The headless backend's own behaviour that other tests lean on: placement and scale, monitors
// and their failures, the image reader, the scripted dialogs, facilities and the loop's bound.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/headless/headless_app_fixture.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell::headless {
namespace {

// Configured sizes and logical positions are multiplied by a monitor's scale, while the position
// and size fields hold physical pixels.
TEST(HeadlessWindow, PlacesWindowsInPhysicalPixelsOfTheirMonitor) {
  test_support::HeadlessApp fixture;
  // The index 1 makes "right" the primary monitor, counting from zero.
  fixture.backend->set_monitors({make_monitor("left", {-1920, 0}, {1920, 1080}, 1.25),
                                 make_monitor("right", {0, 0}, {2560, 1440}, 2.0)},
                                1);
  auto app = fixture.start(fixture.builder());
  WindowConfig config;
  config.label = "tray-coachmark";
  config.width = 300;
  config.height = 88;
  config.center = true;
  config.visible = false;
  ASSERT_TRUE(app.create_window(config));
  auto window = fixture.backend->window("tray-coachmark");
  // 300 by 88 at scale 2.0 is 600 by 176. Centring uses that physical size: (2560 - 600) / 2 = 980
  // and (1440 - 176) / 2 = 632.
  EXPECT_EQ(window->size, (PhysicalSize{600, 176}));
  EXPECT_EQ(window->position, (PhysicalPosition{980, 632}));
  EXPECT_FALSE(window->visible);

  ASSERT_TRUE(
      window->set_position(LogicalPosition{-1536, 0}));  // the right monitor's scale applies
  // The scale is taken from where the window was before the move: -1536 * 2.0 = -3072, while the
  // left monitor's 1.25 would have given -1920.
  EXPECT_EQ(window->position, (PhysicalPosition{-3072, 0}));
  window->position = {-1900, 10};
  EXPECT_EQ(window->current_monitor().value()->name, "left");
  EXPECT_EQ(window->scale_factor().value(), 1.25);
  window->position = {9000, 9000};
  // Being on no monitor is a successful answer that holds nothing, not an error.
  EXPECT_EQ(window->current_monitor().value(), std::nullopt);
  EXPECT_EQ(window->scale_factor().value(), 2.0);  // the primary's when on no monitor
  window->monitor_override = std::optional<Monitor>();
  window->scale_override = 3.0;
  // 3.0 is the scale of neither monitor, so it can only come from the override.
  EXPECT_EQ(window->scale_factor().value(), 3.0);
}

TEST(HeadlessBackend, ReportsMonitorsCursorAndInjectedFailures) {
  HeadlessBackend backend;
  // The last argument of make_monitor takes 40 pixels off the work area's height, 1080 - 40 =
  // 1040. With nullopt there is no primary, although one monitor is listed.
  backend.set_monitors({make_monitor("only", {0, 0}, {1920, 1080}, 1.0, 40)}, std::nullopt);
  EXPECT_EQ(backend.primary_monitor().value(), std::nullopt);
  EXPECT_EQ(backend.available_monitors().value()[0].work_area.size, (PhysicalSize{1920, 1040}));
  backend.set_cursor({12, 34});
  EXPECT_EQ(backend.cursor_position().value(), (PhysicalPosition{12, 34}));
  // An injected failure stays until it is cleared with nullopt, after which the call succeeds
  // again.
  backend.fail(headless::Operation::kCursorPosition, "no pointer");
  EXPECT_EQ(backend.cursor_position().error().display(), "no pointer");
  backend.fail(headless::Operation::kCursorPosition, std::nullopt);
  EXPECT_TRUE(backend.cursor_position());
}

TEST(HeadlessBackend, ReadsOnlyPngImages) {
  HeadlessBackend backend;
  const test_support::TempFolder root("murmurscope-headless-image");
  const auto& folder = root.path();
  // 24 bytes: the 8-byte PNG signature, then the header chunk's length 13, its type, and a width
  // and height of 32, high byte first. There is no pixel data, so the reader must manage with the
  // header.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                               'I',  'H', 'D', 'R', 0,    0,    0,    32,   0, 0, 0, 32};
  std::ofstream(folder / "icon.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  std::ofstream(folder / "text.png") << "not an image";
  auto image = backend.load_image(folder / "icon.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(image->rgba.size(), 4096u);
  EXPECT_FALSE(backend.load_image(folder / "text.png"));
  EXPECT_FALSE(backend.load_image(folder / "missing.png"));
}

TEST(HeadlessBackend, RecordsFacilitiesAndEndsAnUnquitLoopAtItsBound) {
  HeadlessBackend backend;
  auto& opener = backend.recording_opener();
  EXPECT_TRUE(opener.open_url("https://example.com"));
  opener.fail_with("no browser");
  EXPECT_EQ(opener.open_path("/tmp/x").error(), "no browser");
  // The refused call is recorded as well as the successful one; the deep link registrations below
  // behave alike.
  EXPECT_EQ(opener.calls().size(), 2u);

  std::vector<std::string> schemes = {"murmurscope", "lumivex"};
  backend.recording_deep_links().fail_with("no desktop database");
  EXPECT_FALSE(backend.deep_link_registrar().register_schemes(schemes));
  EXPECT_EQ(backend.recording_deep_links().registrations(),
            std::vector<std::vector<std::string>>{schemes});

  std::vector<std::string> received;
  auto role = backend.single_instance().acquire(
      "com.murmurscope.lumivex", {}, "/",
      [&](std::vector<std::string> args, std::string) { received = args; });
  EXPECT_EQ(role.value(), SingleInstance::Role::kPrimary);
  // notify plays a later launch. The result is compared right after it without waiting, so the
  // callback has to run inside the call, and it reaches nobody once release has been called.
  EXPECT_TRUE(backend.fake_single_instance().notify({"exe", "murmurscope://x"}, "/"));
  EXPECT_EQ(received, (std::vector<std::string>{"exe", "murmurscope://x"}));
  backend.single_instance().release();
  EXPECT_FALSE(backend.fake_single_instance().notify({"exe"}, "/"));

  // Nothing quits this loop, so the 30 ms bound is what lets run_loop return. The posted task must
  // still have run by then.
  backend.set_run_loop_bound(std::chrono::milliseconds(30));
  int ran = 0;
  backend.post([&] { ++ran; });
  backend.run_loop();
  EXPECT_EQ(ran, 1);
  backend.quit_loop();
  EXPECT_FALSE(backend.post([] {}));
}

}  // namespace
}  // namespace murmurscope::shell::headless
