// A select's option list drawn by the GTK backend, under Xvfb: its items from the page's options
// and its look from the page's colour scheme.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/gtk/gtk_test_app.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

TestAppOptions select_page() {
  return one_page(
      "<!DOCTYPE html><html><body>"
      "<select id=\"s\" style=\"width:240px\">"
      "<option>One</option>"
      "<optgroup label=\"Group\"><option>Two</option><option disabled>Three</option>"
      "</optgroup>"
      "<option selected title=\"The fourth one\">Four</option>"
      "</select></body></html>");
}

// The shown menu attached to `window`, if any.
GtkWidget* shown_menu(GtkWidget* window) {
  for (GList* item = gtk_menu_get_for_attach_widget(window); item != nullptr; item = item->next)
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) return GTK_WIDGET(item->data);
  return nullptr;
}

// A key pressed and let go on the view, as GDK delivers it from the X server.
void press_key(GtkWidget* view, guint keyval) {
  GdkWindow* surface = gtk_widget_get_window(view);
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

struct Row {
  std::string label;
  bool sensitive = false;
  bool checked = false;
  std::string tooltip;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(GtkWidget* menu) {
  std::vector<Row> rows;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* entry = GTK_WIDGET(child->data);
    gchar* tooltip = gtk_widget_get_tooltip_text(entry);
    rows.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(entry)),
                    gtk_widget_get_sensitive(entry) != FALSE,
                    GTK_IS_CHECK_MENU_ITEM(entry) &&
                        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry)),
                    tooltip != nullptr ? tooltip : ""});
    g_free(tooltip);
  }
  g_list_free(children);
  return rows;
}

// Focuses the page's select in the colour scheme `scheme` and opens it with Space; the list shown.
GtkWidget* open_select(GtkNativeWindow& window, const std::string& scheme) {
  WebKitWebView* view = window.web_view();
  auto focused = run_js(view, fmt::format(R"(
    document.documentElement.style.colorScheme = "{}";
    const select = document.getElementById("s");
    select.focus();
    return document.activeElement === select && document.hasFocus();)",
                                          scheme));
  EXPECT_TRUE(focused && *focused == true) << (focused ? focused->dump() : focused.error());
  gtk_widget_grab_focus(GTK_WIDGET(view));
  press_key(GTK_WIDGET(view), GDK_KEY_space);
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  GtkWidget* menu = nullptr;
  pump_until([&] { return (menu = shown_menu(widget)) != nullptr; }, 5s);
  return menu;
}

// The select page in a shown window.
class GtkOptionMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestApp::start(select_page());
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
    auto opened = app_->open_window("main", true);
    ASSERT_TRUE(opened) << opened.error();
    window_ = std::move(*opened);
    widget_ = GTK_WIDGET(window_->gtk_window());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget_); }, 5s));
  }
  void TearDown() override {
    window_.reset();
    app_.reset();
  }

  std::unique_ptr<TestApp> app_;
  std::shared_ptr<GtkNativeWindow> window_;
  GtkWidget* widget_ = nullptr;
};

TEST_F(GtkOptionMenu, ListsThePagesOptionsInItsColourScheme) {
  struct Case {
    const char* scheme;
    bool dark;
  };
  // The test's GTK theme is a light one, so a page that allows both is light.
  for (const auto& [scheme, dark] : {Case{"dark", true}, Case{"light", false},
                                     Case{"light dark", false}, Case{"normal", false}}) {
    SCOPED_TRACE(scheme);
    GtkWidget* menu = open_select(*window_, scheme);
    ASSERT_NE(menu, nullptr) << "no list opened";
    EXPECT_EQ(rows_of(menu), (std::vector<Row>{{"One", true, false, ""},
                                               {"Group", false, false, ""},
                                               {"Two", true, false, ""},
                                               {"Three", false, false, ""},
                                               {"Four", true, true, "The fourth one"}}));
    EXPECT_EQ(gtk_style_context_has_class(gtk_widget_get_style_context(menu),
                                          "murmurscope-dark-options") != FALSE,
              dark);
    press_key(GTK_WIDGET(window_->web_view()), GDK_KEY_Escape);
    ASSERT_TRUE(pump_until([&] { return shown_menu(widget_) == nullptr; }, 5s));
  }
}

// Typing in the open list moves to the option that starts with what was typed.
TEST_F(GtkOptionMenu, TypedLettersGoToTheOptionThatStartsWithThem) {
  GtkWidget* view = GTK_WIDGET(window_->web_view());
  struct Case {
    const char* typed;
    const char* lands_on;
  };
  // "Four" is the select's option; "Three" is disabled and "Group" a group's label.
  for (const auto& [typed, lands_on] :
       {Case{"t", "Two"}, Case{"o", "One"}, Case{"on", "One"}, Case{"tt", "Two"}, Case{"F", "Four"},
        Case{"g", "Four"}, Case{"x", "Four"}}) {
    SCOPED_TRACE(typed);
    GtkWidget* menu = open_select(*window_, "light");
    ASSERT_NE(menu, nullptr) << "no list opened";
    for (const char* letter = typed; *letter != '\0'; ++letter)
      press_key(view, gdk_unicode_to_keyval(static_cast<guint32>(*letter)));
    GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    ASSERT_NE(selected, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(selected)), lands_on);
    press_key(view, GDK_KEY_Escape);
    ASSERT_TRUE(pump_until([&] { return shown_menu(widget_) == nullptr; }, 5s));
  }
}

// A page too busy to tell its colour scheme still gets its list, in the theme's look, and its
// answer when it comes at last changes nothing.
TEST_F(GtkOptionMenu, ABusyPageGetsItsListInTheThemesLook) {
  // Right after asking for its list, the page's thread is busy for far longer than the list waits.
  auto busy = run_js(window_->web_view(), R"(
    document.getElementById("s").addEventListener("keydown", () => setTimeout(() => {
      const end = Date.now() + 4000;
      while (Date.now() < end) {}
      document.title = "done";
    }, 0));
    return true;)");
  ASSERT_TRUE(busy) << busy.error();
  GtkWidget* menu = open_select(*window_, "dark");
  ASSERT_NE(menu, nullptr) << "no list opened";
  EXPECT_FALSE(
      gtk_style_context_has_class(gtk_widget_get_style_context(menu), "murmurscope-dark-options"));
  ASSERT_TRUE(pump_until(
      [&] {
        const char* title = webkit_web_view_get_title(window_->web_view());
        return title != nullptr && std::string(title) == "done";
      },
      10s));
  pump_for(200ms);
  EXPECT_EQ(shown_menu(widget_), menu);
  EXPECT_FALSE(
      gtk_style_context_has_class(gtk_widget_get_style_context(menu), "murmurscope-dark-options"));
  press_key(GTK_WIDGET(window_->web_view()), GDK_KEY_Escape);
  EXPECT_TRUE(pump_until([&] { return shown_menu(widget_) == nullptr; }, 5s));
}

// The engine's list must not outlive its page: a window that goes while its list shows takes the
// list along, and nothing of it is left to end later.
TEST_F(GtkOptionMenu, AWindowThatGoesTakesItsOpenListAlong) {
  ASSERT_NE(open_select(*window_, "dark"), nullptr) << "no list opened";
  const auto shown_lists = [] {
    int shown = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
      if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        ++shown;
    }
    g_list_free(toplevels);
    return shown;
  };
  ASSERT_EQ(shown_lists(), 1);
  ASSERT_TRUE(window_->destroy());
  window_.reset();
  EXPECT_TRUE(pump_until([&] { return shown_lists() == 0; }, 5s));
  pump_for(300ms);
}

}  // namespace
}  // namespace murmurscope::test_support
