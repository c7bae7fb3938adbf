/*
 * Checks the order, pid, visibility and title of the windows read from an X server. The fixture
 * starts a private server and creates windows over its own connection, while the list under test
 * is given only the display name. Every change must therefore have reached the server before the
 * list is read, which the fixture ensures with a round trip.
 */
#include "os/processes/linux/x11_window_list.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "support/xvfb/xvfb_server.h"

namespace murmurscope::os::processes {
namespace {

// Plays the desktop's clients (and, where asked, its window manager) on a private X server.
class X11WindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test_support::XvfbServer::start();
    ASSERT_TRUE(server) << server.error();
    xvfb = std::move(*server);
    c = xcb_connect(xvfb->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  // This also runs when SetUp fails part way, hence the null check. The server is a member and so
  // outlives the connection closed here.
  void TearDown() override {
    if (c) xcb_disconnect(c);
  }

  // The zero argument lets the server create an atom that does not exist yet. The reply is
  // allocated by xcb and must be freed by the caller.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
  }
  // Without a pid the property is left off, and the list then reports 0. The title goes into
  // either the UTF-8 property or the older WM_NAME.
  xcb_window_t window(std::optional<std::uint32_t> pid, const char* title, bool map,
                      bool utf8_title = true) {
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                          1, &*pid);
    }
    auto length = static_cast<std::uint32_t>(std::strlen(title));
    if (utf8_title) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                          length, title);
    } else {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length,
                          title);
    }
    if (map) xcb_map_window(c, w);
    sync();
    return w;
  }
  // Waiting for any reply flushes the queued requests, and the server handles one connection's
  // requests in order, so all earlier ones are done by then.
  void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  std::unique_ptr<test_support::XvfbServer> xvfb;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
};

TEST_F(X11WindowListTest, WithoutAWindowManagerTheMappedChildrenComeFrontToBack) {
  auto back = window(100, "Back \xe2\x80\x94 Chrome", true);
  auto hidden = window(101, "Hidden", false);
  auto front = window(std::nullopt, "Legacy title", true, false);
  // X puts each new window on top of its siblings, so the result is the reverse of the creation
  // order. The unmapped window is listed too, marked as not visible.
  auto windows = X11WindowList(xvfb->display()).top_level_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0], (TopLevelWindow{front, 0, true, "Legacy title"}));
  EXPECT_EQ(windows[1], (TopLevelWindow{hidden, 101, false, "Hidden"}));
  EXPECT_EQ(windows[2], (TopLevelWindow{back, 100, true, "Back \xe2\x80\x94 Chrome"}));
}

TEST_F(X11WindowListTest, TheWindowManagersStackingListIsReadTopFirst) {
  auto a = window(100, "A", true);
  auto minimised = window(100, "Minimised", false);
  window(102, "Not managed", true);
  // The property runs from bottom to top, so the result is reversed. A window absent from it is
  // left out even if mapped, and the unmapped one in it still counts as visible.
  std::uint32_t bottom_to_top[] = {minimised, a};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST_STACKING"),
                      XCB_ATOM_WINDOW, 32, 2, bottom_to_top);
  sync();
  auto windows = X11WindowList(xvfb->display()).top_level_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], (TopLevelWindow{a, 100, true, "A"}));
  EXPECT_EQ(windows[1], (TopLevelWindow{minimised, 100, true, "Minimised"}));
}

TEST(X11WindowList, NoDisplayGivesNoWindows) {
  // A failed connection yields an empty list.
  EXPECT_TRUE(X11WindowList(":999999").top_level_windows().empty());
}

}  // namespace
}  // namespace murmurscope::os::processes
