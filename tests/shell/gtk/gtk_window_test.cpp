// Windows, dialogs and rendering on the GTK backend under Xvfb.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "os/processes/proc_files.h"
#include "shell/core/app/window.h"
#include "shell/gtk/gtk_test_app.h"
#include "shell/gtk/image_file.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

struct Expected {
  const char* label;
  PhysicalSize size;
  bool resizable;
  bool decorated;
  bool deletable;
  bool skip_taskbar;
  const char* title;
};

// A page of our own, plain and colourful: what it shows and whether it asks to decide on a
// close do not depend on the interface's sign-in state.
TestAppOptions plain_page() {
  return one_page(
      "<!DOCTYPE html><html><body style=\"margin:0;background:#2a6fdb\">"
      "<h1 style=\"color:#ffd400;font-size:64px\">Murmurscope renders</h1>"
      "<div style=\"height:120px;background:linear-gradient(90deg,#e11,#1e1,#11e)\">"
      "</div></body></html>");
}

TEST(GtkWindows, DeclaredWindowsGetTheirSettingsAndStayHiddenUntilShown) {
  auto app = TestApp::start(plain_page());
  ASSERT_TRUE(app) << app.error();
  const Expected table[] = {
      {"main", {1024, 700}, true, true, true, false, "Murmurscope"},
      {"meeting-detected", {400, 400}, false, false, false, false, "Meeting detected"},
      {"tray-coachmark", {300, 88}, false, false, false, true, "Tray Coachmark"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.label);
    auto window = (*app)->open_window(row.label, false);
    ASSERT_TRUE(window) << window.error();
    GtkWindow* gtk_window = (*window)->gtk_window();
    EXPECT_FALSE((*window)->is_visible().value());
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(gtk_window)));
    EXPECT_EQ((*window)->inner_size().value(), row.size);
    EXPECT_EQ(gtk_window_get_resizable(gtk_window) != FALSE, row.resizable);
    EXPECT_EQ(gtk_window_get_decorated(gtk_window) != FALSE, row.decorated);
    EXPECT_EQ(gtk_window_get_deletable(gtk_window) != FALSE, row.deletable);
    EXPECT_EQ(gtk_window_get_skip_taskbar_hint(gtk_window) != FALSE, row.skip_taskbar);
    EXPECT_EQ(gtk_window_get_skip_pager_hint(gtk_window) != FALSE, row.skip_taskbar);
    EXPECT_STREQ(gtk_window_get_title(gtk_window), row.title);
    EXPECT_EQ((*window)->scale_factor().value(), 1.0);
  }

  auto handle = (*app)->handle();
  auto main = handle.get_window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->show());
  auto native = std::dynamic_pointer_cast<GtkNativeWindow>(main->native());
  EXPECT_TRUE(pump_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(native->gtk_window())) != FALSE; }, 5s));
  EXPECT_TRUE(main->is_visible().value());

  // The minimum size holds against a smaller request.
  ASSERT_TRUE(main->set_size(LogicalSize{500, 400}));
  EXPECT_TRUE(pump_until(
      [&] {
        return main->inner_size().value() == PhysicalSize{840, 600};
      },
      3s))
      << main->inner_size().value().width << "x" << main->inner_size().value().height;
  ASSERT_TRUE(main->set_size(PhysicalSize{900, 650}));
  EXPECT_TRUE(pump_until([&] { return main->inner_size().value() == PhysicalSize{900, 650}; }, 3s));

  ASSERT_TRUE(main->set_position(LogicalPosition{120, 80}));
  EXPECT_TRUE(pump_until(
      [&] {
        return main->outer_position().value() == PhysicalPosition{120, 80};
      },
      3s));
  auto monitor = main->current_monitor().value();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->size, (PhysicalSize{1920, 1080}));

  ASSERT_TRUE(main->hide());
  EXPECT_FALSE(main->is_visible().value());

  // The user closes a window whose page does not ask to decide: it goes, and the shell hears of it.
  gtk_window_close(native->gtk_window());
  EXPECT_TRUE(pump_until([&] { return handle.get_window("main") == nullptr; }, 5s));
  EXPECT_EQ(native->gtk_window(), nullptr);
  EXPECT_EQ(main->is_visible().error().kind, ShellError::Kind::kWindowNotFound);
  EXPECT_TRUE(handle.get_window("tray-coachmark"));
}

// The web processes among this process's children, by pid.
std::set<int> child_web_processes() {
  namespace processes = os::processes;
  std::set<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const auto stat = processes::read_proc_stat("/proc", pid);
    if (!stat || stat->parent != static_cast<processes::Pid>(getpid())) continue;
    if (processes::executable_file_name(entry.path() / "exe") == "WebKitWebProcess") {
      found.insert(pid);
    }
  }
  return found;
}

// Each web process costs tens of megabytes: the declared windows, all alive with their pages
// loaded, live in one.
TEST(GtkWindows, TheDeclaredWindowsShareOneWebProcess) {
  auto app = TestApp::start(plain_page());
  ASSERT_TRUE(app) << app.error();
  // Processes of an earlier application in this test program may still be ending.
  const std::set<int> before = child_web_processes();
  std::vector<std::shared_ptr<GtkNativeWindow>> windows;
  for (const char* label : {"main", "meeting-detected", "tray-coachmark"}) {
    auto window = (*app)->open_window(label, false);
    ASSERT_TRUE(window) << label << ": " << window.error();
    windows.push_back(*window);
  }
  std::set<int> started;
  for (int pid : child_web_processes()) {
    if (!before.contains(pid)) started.insert(pid);
  }
  EXPECT_EQ(started.size(), 1U) << fmt::format("{}", fmt::join(started, ", "));
}

NativeMenuItem menu_entry(std::uint64_t token, std::string text) {
  NativeMenuItem item;
  item.token = token;
  item.id = "item-" + std::to_string(token);
  item.text = std::move(text);
  return item;
}

GtkMenuItem* nth_item(GtkMenuShell* shell, guint index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* item = static_cast<GtkWidget*>(g_list_nth_data(children, index));
  g_list_free(children);
  return item != nullptr ? GTK_MENU_ITEM(item) : nullptr;
}

TEST(GtkWindows, FlagsLimitsMenusAndPopUps) {
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto window = (*app)->open_window("main", true);
  ASSERT_TRUE(window) << window.error();
  auto& main = **window;
  GtkWidget* widget = GTK_WIDGET(main.gtk_window());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget) != FALSE; }, 5s));

  // Xvfb runs no window manager, so maximize, minimize and fullscreen cannot be seen to happen.
  for (WindowFlag flag : {WindowFlag::kAlwaysOnTop, WindowFlag::kDecorations,
                          WindowFlag::kResizable, WindowFlag::kMaximizable,
                          WindowFlag::kMinimizable, WindowFlag::kClosable, WindowFlag::kShadow,
                          WindowFlag::kVisibleOnAllWorkspaces, WindowFlag::kIgnoreCursorEvents}) {
    SCOPED_TRACE(static_cast<int>(flag));
    bool before = main.flag(flag).value();
    ASSERT_TRUE(main.set_flag(flag, !before));
    EXPECT_EQ(main.flag(flag).value(), !before);
    ASSERT_TRUE(main.set_flag(flag, before));
    EXPECT_EQ(main.flag(flag).value(), before);
  }
  EXPECT_EQ(gtk_window_get_decorated(main.gtk_window()), TRUE);
  // Content protection is refused until there is a way to give it, never claimed.
  auto protected_window = main.set_flag(WindowFlag::kContentProtected, true);
  ASSERT_FALSE(protected_window);
  EXPECT_EQ(protected_window.error().display(),
            "keeping a window out of screen captures is not supported by this backend");
  EXPECT_EQ(main.flag(WindowFlag::kContentProtected).value(), false);
  EXPECT_TRUE(main.set_flag(WindowFlag::kContentProtected, false));

  ASSERT_TRUE(main.set_size_constraints({900, 650, std::nullopt, std::nullopt}));
  ASSERT_TRUE(main.set_size(LogicalSize{500, 400}));
  EXPECT_TRUE(pump_until([&] { return main.inner_size().value() == PhysicalSize{900, 650}; }, 3s));
  ASSERT_TRUE(main.set_size_constraints({}));
  ASSERT_TRUE(main.set_size(LogicalSize{500, 400}));
  EXPECT_TRUE(pump_until([&] { return main.inner_size().value() == PhysicalSize{500, 400}; }, 3s));

  // What the toolkit has, not what was asked for and is still on its way.
  auto shown_size = [&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(main.gtk_window(), &width, &height);
    return PhysicalSize{std::uint32_t(width), std::uint32_t(height)};
  };
  // A window the user cannot resize has the size it is given, below its limits too, and smaller
  // than its first size; the limits hold again once it can be resized.
  ASSERT_TRUE(main.set_size_constraints({900, 650, std::nullopt, std::nullopt}));
  ASSERT_TRUE(main.set_size(LogicalSize{1024, 700}));
  ASSERT_TRUE(pump_until([&] { return shown_size() == PhysicalSize{1024, 700}; }, 3s));
  ASSERT_TRUE(main.set_flag(WindowFlag::kResizable, false));
  ASSERT_TRUE(main.set_size(LogicalSize{600, 500}));
  EXPECT_TRUE(pump_until(
      [&] {
        return shown_size() == PhysicalSize{600, 500};
      },
      3s))
      << shown_size().width << "x" << shown_size().height;
  ASSERT_TRUE(main.set_flag(WindowFlag::kResizable, true));
  ASSERT_TRUE(main.set_size(LogicalSize{500, 400}));
  EXPECT_TRUE(pump_until([&] { return shown_size() == PhysicalSize{900, 650}; }, 3s));
  ASSERT_TRUE(main.set_size_constraints({}));

  // Centred right after a resize, before the resize has landed: on the size asked for.
  auto handle = (*app)->handle().get_window("main");
  ASSERT_TRUE(handle);
  ASSERT_TRUE(main.set_size(LogicalSize{1280, 800}));
  ASSERT_TRUE(handle->center());
  EXPECT_TRUE(pump_until(
      [&] {
        return shown_size() == PhysicalSize{1280, 800} &&
               main.outer_position().value() == PhysicalPosition{320, 140};
      },
      3s))
      << main.outer_position().value().x << "," << main.outer_position().value().y;
  EXPECT_EQ(main.title().value(), "Murmurscope");
  EXPECT_TRUE(main.theme().value().has_value());

  // The application's menu shows on "main" until the window gets one of its own.
  std::vector<std::uint64_t> chosen;
  auto record = [&](std::uint64_t token) { chosen.push_back(token); };
  NativeMenuItem file = menu_entry(1, "_File");
  file.kind = NativeMenuItem::Kind::kSubmenu;
  file.items = {menu_entry(2, "_New")};
  file.items[0].accelerator = Accelerator{true, false, false, false, "N", "Ctrl+N"};
  NativeMenuItem off = menu_entry(3, "Off");
  off.enabled = false;
  file.items.push_back(off);
  ASSERT_TRUE((*app)->backend().set_app_menu(NativeMenu{{file}}, record, "main"));
  ASSERT_NE(main.menu_bar(), nullptr);
  GtkMenuItem* file_item = nth_item(GTK_MENU_SHELL(main.menu_bar()), 0);
  EXPECT_STREQ(gtk_menu_item_get_label(file_item), "_File");
  auto* submenu = GTK_MENU_SHELL(gtk_menu_item_get_submenu(file_item));
  gtk_menu_item_activate(nth_item(submenu, 0));
  gtk_menu_item_activate(nth_item(submenu, 1));
  EXPECT_EQ(chosen, std::vector<std::uint64_t>{2}) << "a disabled item reports nothing";
  // The accelerator is bound on the window.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(widget), GDK_KEY_n, GDK_CONTROL_MASK));
  EXPECT_EQ(chosen, (std::vector<std::uint64_t>{2, 2}));

  ASSERT_TRUE(main.set_menu(NativeMenu{{menu_entry(7, "_Own")}}, record));
  EXPECT_STREQ(gtk_menu_item_get_label(nth_item(GTK_MENU_SHELL(main.menu_bar()), 0)), "_Own");
  ASSERT_TRUE(main.set_menu(std::nullopt, {}));
  EXPECT_STREQ(gtk_menu_item_get_label(nth_item(GTK_MENU_SHELL(main.menu_bar()), 0)), "_File");
  // The shell names the window that carries it.
  ASSERT_TRUE((*app)->backend().set_app_menu(NativeMenu{{file}}, record, "elsewhere"));
  EXPECT_EQ(main.menu_bar(), nullptr);
  // Its keys work in every window, also where its bar does not show.
  chosen.clear();
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(widget), GDK_KEY_n, GDK_CONTROL_MASK));
  EXPECT_EQ(chosen, std::vector<std::uint64_t>{2});
  ASSERT_TRUE((*app)->backend().set_app_menu(std::nullopt, {}, "main"));
  EXPECT_EQ(main.menu_bar(), nullptr);
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(widget), GDK_KEY_n, GDK_CONTROL_MASK));

  // A window the user cannot resize keeps its page at the size it was given when its menu bar
  // goes: the window shrinks, the page does not take the bar's place.
  auto page_size = [&] {
    GtkWidget* view = GTK_WIDGET(main.web_view());
    return PhysicalSize{std::uint32_t(gtk_widget_get_allocated_width(view)),
                        std::uint32_t(gtk_widget_get_allocated_height(view))};
  };
  ASSERT_TRUE(main.set_flag(WindowFlag::kResizable, false));
  ASSERT_TRUE((*app)->backend().set_app_menu(NativeMenu{{file}}, record, "main"));
  ASSERT_TRUE(main.set_size(LogicalSize{600, 500}));
  ASSERT_TRUE(pump_until(
      [&] {
        return page_size() == PhysicalSize{600, 500} && shown_size().height > 500;
      },
      3s))
      << page_size().width << "x" << page_size().height;
  ASSERT_TRUE((*app)->backend().set_app_menu(std::nullopt, {}, "main"));
  EXPECT_TRUE(pump_until(
      [&] {
        return page_size() == PhysicalSize{600, 500} && shown_size() == page_size();
      },
      3s))
      << "the page is " << page_size().width << "x" << page_size().height;
  ASSERT_TRUE(main.set_flag(WindowFlag::kResizable, true));

  // A pop-up reports the choice first and its end after.
  chosen.clear();
  std::vector<std::string> order;
  ASSERT_TRUE(main.popup_menu(
      NativeMenu{{menu_entry(11, "_Copy"), menu_entry(12, "_Paste")}}, LogicalPosition{20, 20},
      [&](std::uint64_t token) { order.push_back(fmt::format("chose {}", token)); },
      [&] { order.push_back("closed"); }));
  GList* menus = gtk_menu_get_for_attach_widget(widget);
  ASSERT_NE(menus, nullptr);
  auto* popup = GTK_MENU_SHELL(menus->data);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popup)));
  gtk_menu_shell_activate_item(popup, GTK_WIDGET(nth_item(popup, 1)), TRUE);
  ASSERT_TRUE(pump_until([&] { return order.size() >= 2; }, 3s));
  pump_for(100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"chose 12", "closed"}));

  // Asked for by a page's command, long after any event: it opens at the pointer, over the window.
  bool closed = false;
  ASSERT_TRUE(main.popup_menu(
      NativeMenu{{menu_entry(13, "_Undo")}}, std::nullopt, [](std::uint64_t) {},
      [&] { closed = true; }));
  GtkWidget* shown = nullptr;
  for (GList* item = gtk_menu_get_for_attach_widget(widget); item != nullptr; item = item->next)
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) shown = GTK_WIDGET(item->data);
  ASSERT_NE(shown, nullptr) << "no menu popped up";
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  EXPECT_TRUE(pump_until([&] { return closed; }, 3s));

  // Editing commands act on the page.
  ASSERT_TRUE(main.run_editing_command(EditingCommand::kSelectAll));
  EXPECT_TRUE(pump_until(
      [&] {
        auto selected = run_js(main.web_view(), "return window.getSelection().toString().length;");
        return selected && selected->is_number() && selected->get<int>() > 0;
      },
      3s));
}

TEST(GtkImages, DecodesPngBytesLikeFiles) {
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  TempFolder temp;
  Image image{{10, 20, 30, 255, 40, 50, 60, 0}, 2, 1};
  ASSERT_TRUE(write_png(image, temp.path() / "icon.png"));
  std::ifstream file(temp.path() / "icon.png", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ((*app)->backend().decode_image(bytes).value(), image);
  EXPECT_EQ((*app)->backend().load_image(temp.path() / "icon.png").value(), image);
  EXPECT_FALSE((*app)->backend().decode_image(std::vector<std::uint8_t>{1, 2, 3}));
}

GtkMessageDialog* open_message_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST(GtkDialogs, ABlockingDialogKeepsTheLoopServingAndAnswersWithTheButton) {
  auto app = TestApp::start();
  ASSERT_TRUE(app) << app.error();
  auto handle = (*app)->handle();
  MessageDialog dialog{"Quit Murmurscope", "Upcoming meetings won't be captured.",
                       MessageDialog::Kind::kInfo, MessageDialog::OkCancelCustom{"Quit", "Cancel"},
                       std::nullopt};

  for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
    std::optional<bool> answer;
    std::string seen_title;
    bool served_inside = false;
    ASSERT_TRUE(handle.run_on_main([&] {
      // Posted before the dialog opens, so it can only run inside the dialog's own loop.
      ASSERT_TRUE(handle.run_on_main([&] {
        served_inside = true;
        pump_until([] { return open_message_dialog() != nullptr; }, 5s);
        GtkMessageDialog* open = open_message_dialog();
        ASSERT_NE(open, nullptr);
        seen_title = gtk_window_get_title(GTK_WINDOW(open));
        // Wide enough that a window manager's frame has room for the whole title.
        int width = 0;
        gtk_window_get_size(GTK_WINDOW(open), &width, nullptr);
        EXPECT_GE(width, 360);
        gtk_dialog_response(GTK_DIALOG(open), response);
      }));
      answer = handle.message_blocking(dialog).value();
    }));
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, 10s));
    EXPECT_TRUE(served_inside);
    EXPECT_EQ(seen_title, "Quit Murmurscope");
    EXPECT_EQ(*answer, response == GTK_RESPONSE_OK);
  }

  std::optional<bool> later;
  handle.message({"Murmurscope", "No update available", MessageDialog::Kind::kInfo,
                  MessageDialog::Ok{}, std::nullopt},
                 [&](bool accepted) { later = accepted; });
  ASSERT_TRUE(pump_until([] { return open_message_dialog() != nullptr; }, 5s));
  gtk_dialog_response(GTK_DIALOG(open_message_dialog()), GTK_RESPONSE_OK);
  ASSERT_TRUE(pump_until([&] { return later.has_value(); }, 5s));
  EXPECT_TRUE(*later);
}

TEST(GtkRendering, TheMainPageRendersIntoItsWindow) {
  auto app = TestApp::start(plain_page());
  ASSERT_TRUE(app) << app.error();
  auto window = (*app)->open_window("main", true);
  ASSERT_TRUE(window) << window.error();
  GtkWidget* widget = GTK_WIDGET((*window)->gtk_window());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget) != FALSE; }, 5s));

  // Wait for the page to paint, then read the window's pixels back from the X server.
  GdkPixbuf* shot = nullptr;
  auto distinct_colours = [&] {
    if (shot != nullptr) g_object_unref(shot);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                      gdk_window_get_height(gdk_window));
    if (shot == nullptr) return 0;
    const guint8* pixels = gdk_pixbuf_read_pixels(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 4) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 4) {
        const guint8* p = pixels + y * stride + x * channels;
        colours.insert(static_cast<std::uint32_t>(p[0]) << 16 |
                       static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
      }
    }
    return static_cast<int>(colours.size());
  };
  // Text anti-aliasing alone gives many shades; a blank or black window gives one.
  EXPECT_TRUE(pump_until([&] { return distinct_colours() > 8; }, 15s));
  ASSERT_NE(shot, nullptr);
  // Kept beside the test binary for a person to look at.
  EXPECT_TRUE(gdk_pixbuf_save(shot, MURMURSCOPE_SCREENSHOT_PATH, "png", nullptr, nullptr));
  g_object_unref(shot);
}

}  // namespace
}  // namespace murmurscope::test_support
