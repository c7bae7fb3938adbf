// The tray icon of the GTK backend, driven through its menu as a StatusNotifier host would.
#include "shell/gtk/gtk_tray.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/gtk/gtk_test_app.h"
#include "shell/gtk/image_file.h"
#include "support/log_capture/log_capture.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

// Keeps tray events in order of arrival for the tests to compare; the other callbacks give fixed
// answers and record nothing.
class RecordingHost : public BackendHost {
 public:
  std::optional<PageBridge> on_page_load(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void on_page_message(PageMessage) override {}
  bool on_close_requested(std::string_view) override { return true; }
  void on_window_destroyed(std::string_view) override {}
  void on_window_focus_changed(std::string_view, bool) override {}
  void on_tray_event(const TrayEvent& event) override { events.push_back(event); }
  std::vector<TrayEvent> events;
};

// Finds an item by its position among the menu's children, separators included. An index past the
// end gives null, which the tests use to prove that nothing follows. Only the list is freed, as
// the widgets belong to the menu.
GtkMenuItem* menu_item(GtkMenu* menu, std::size_t index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* item = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
  g_list_free(children);
  return item != nullptr && GTK_IS_MENU_ITEM(item) ? GTK_MENU_ITEM(item) : nullptr;
}

TEST(GtkTray, ItsOwnMenuItemIsTheLeftClickAndItsImageIsAFile) {
  test_support::process_xvfb();
  TempFolder temp;
  auto backend =
      GtkBackend::create({"com.murmurscope.tray-test", "Murmurscope", nullptr, temp.path()});
  ASSERT_TRUE(backend) << backend.error();
  RecordingHost host;
  (*backend)->attach(&host);

  // Four pixels of four bytes, 2 × 2 × 4 = 16, with last bytes 255, 128, 0 and 255. The comparison
  // after reading the file back therefore also covers partly and fully transparent pixels, whose
  // colours must survive.
  Image image{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255}, 2, 2};
  auto created = (*backend)->create_tray({"murmurscope-tray-icon", image, std::nullopt});
  ASSERT_TRUE(created) << created.error().display();
  auto tray = std::dynamic_pointer_cast<GtkTray>(*created);
  ASSERT_TRUE(tray);

  EXPECT_EQ(tray->rect().value(), std::nullopt);
  ASSERT_FALSE(tray->icon_file().empty());
  auto written = read_image_file(tray->icon_file());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, image);

  GtkMenuItem* open = menu_item(tray->gtk_menu(), 0);
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(open), "Open Murmurscope");
  // Activation emits its signal synchronously, so the event can be checked without pumping the
  // main loop.
  gtk_menu_item_activate(open);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].kind, TrayEvent::Kind::kClick);
  EXPECT_EQ(host.events[0].button, MouseButton::kLeft);
  EXPECT_EQ(host.events[0].state, MouseButtonState::kUp);
  EXPECT_EQ(host.events[0].id, "murmurscope-tray-icon");
  EXPECT_EQ(host.events[0].rect, std::nullopt);

  // The shell's items come after our own one and report their tokens.
  std::vector<std::uint64_t> chosen;
  NativeMenuItem quit;
  // The callback receives this number, not the id or the text, so 41 is what must turn up in
  // `chosen`.
  quit.token = 41;
  quit.id = "quit";
  quit.text = "_Quit";
  quit.accelerator = Accelerator{true, false, false, false, "Q", "Ctrl+Q"};
  ASSERT_TRUE(
      tray->set_menu(NativeMenu{{quit}}, [&](std::uint64_t token) { chosen.push_back(token); }));
  EXPECT_STREQ(gtk_menu_item_get_label(menu_item(tray->gtk_menu(), 0)), "Open Murmurscope");
  // The first shell item sits at index 2, with one entry between it and our own. GTK returns the
  // label with its mnemonic underscore, so "_Quit" is compared unchanged.
  EXPECT_STREQ(gtk_menu_item_get_label(menu_item(tray->gtk_menu(), 2)), "_Quit");
  gtk_menu_item_activate(menu_item(tray->gtk_menu(), 2));
  EXPECT_EQ(chosen, std::vector<std::uint64_t>{41});
  // Still the one click from before: choosing a shell item reaches the menu's callback and is not
  // reported to the host as a tray event.
  EXPECT_EQ(host.events.size(), 1u);
  // Clearing the menu takes the entry between away too, leaving our own item alone.
  ASSERT_TRUE(tray->set_menu(std::nullopt, {}));
  EXPECT_EQ(menu_item(tray->gtk_menu(), 1), nullptr);

  // While the application has a menu, its About (deep in Help) follows our own item.
  NativeMenuItem about;
  about.kind = NativeMenuItem::Kind::kPredefined;
  about.predefined = PredefinedMenuItem::kAbout;
  about.token = 7;
  about.text = "About Murmurscope";
  NativeMenuItem help;
  help.kind = NativeMenuItem::Kind::kSubmenu;
  help.text = "&Help";
  // About is nested inside Help, so the tray has to search submenus to find it.
  help.items = {about};
  std::vector<std::uint64_t> app_chosen;
  ASSERT_TRUE((*backend)->set_app_menu(
      NativeMenu{{help}}, [&](std::uint64_t token) { app_chosen.push_back(token); }, "main"));
  // About stands directly at index 1, unlike the shell's items above, which begin at 2.
  ASSERT_NE(menu_item(tray->gtk_menu(), 1), nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(menu_item(tray->gtk_menu(), 1)), "About Murmurscope");
  gtk_menu_item_activate(menu_item(tray->gtk_menu(), 1));
  // The choice goes to the callback given with the application menu, carrying that menu's token 7.
  EXPECT_EQ(app_chosen, std::vector<std::uint64_t>{7});
  ASSERT_TRUE((*backend)->set_app_menu(std::nullopt, {}, "main"));
  EXPECT_EQ(menu_item(tray->gtk_menu(), 1), nullptr);

  // The path is copied first, because clearing the icon deletes the file and the name is needed to
  // check that.
  std::string old_file = tray->icon_file();
  ASSERT_TRUE(tray->set_icon(std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(old_file));
  // The very same pixels are set again, so a changed file name cannot be explained by changed
  // content.
  ASSERT_TRUE(tray->set_icon(image));
  std::string new_file = tray->icon_file();
  EXPECT_NE(new_file, old_file) << "the indicator's host caches images by name";
  tray->remove();
  EXPECT_FALSE(std::filesystem::exists(new_file));
  // Once removed, the tray refuses further changes with an error.
  EXPECT_FALSE(tray->set_visible(true));
}

TEST(GtkTray, TheEndOfTheProcessRemovesTheImagesStillShownAndReportsOnesThatCannotGo) {
  test_support::process_xvfb();
  TempFolder temp;
  auto backend =
      GtkBackend::create({"com.murmurscope.tray-test", "Murmurscope", nullptr, temp.path()});
  ASSERT_TRUE(backend) << backend.error();
  Image image{{255, 0, 0, 255}, 1, 1};
  auto first = (*backend)->create_tray({"first-icon", image, std::nullopt});
  auto second = (*backend)->create_tray({"second-icon", image, std::nullopt});
  ASSERT_TRUE(first && second);
  // Both paths are taken while the trays still show their images, since they are needed after the
  // release.
  std::string shown = std::dynamic_pointer_cast<GtkTray>(*first)->icon_file();
  std::string stuck = std::dynamic_pointer_cast<GtkTray>(*second)->icon_file();
  ASSERT_TRUE(std::filesystem::exists(shown));
  // Something that cannot be removed has taken the second image's place.
  std::filesystem::remove(stuck);
  // The child folder matters: a plain remove would delete an empty folder, but it fails on one
  // with something inside.
  std::filesystem::create_directories(std::filesystem::path(stuck) / "inside");

  // Capturing starts before the release so that its failure message is caught.
  test_support::LogCapture logs;
  (*backend)->release_before_exit();
  EXPECT_FALSE(std::filesystem::exists(shown));
  EXPECT_TRUE(logs.contains("Failed to remove the tray image " + stuck)) << logs.text();
  // The trays going afterwards find their images dealt with.
  (*first)->remove();
  (*second)->remove();
  // The folder still blocks the second path, so another attempt by remove() would fail and log
  // again; a count of one shows that none was reported.
  EXPECT_EQ(logs.count_containing("Failed to remove"), 1u) << logs.text();
  // The obstacle has to be cleared with its contents, as the tray no longer deals with that path.
  std::filesystem::remove_all(stuck);
}

}  // namespace
}  // namespace murmurscope::test_support
