// The clipboard's image reaches a page through the clipboard plugin: the test process owns the
// clipboard (it answers from the loop the test pumps) or an X client that never answers does.
#include "shell/gtk/gtk_clipboard.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "shell/gtk/gtk_test_app.h"
#include "shell/plugins/clipboard/clipboard_plugin.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

// One pixel with 8 bits per channel and no alpha.
struct Pixel {
  guchar r, g, b;
};
// Indexed by row, then column. The six colours all differ, so swapped rows, columns or channels
// show up: {18, 52, 86} with red and blue exchanged would read {86, 52, 18}.
constexpr Pixel kPixels[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                 {{255, 255, 255}, {0, 0, 0}, {18, 52, 86}}};

// The caller owns the returned reference and has to release it.
GdkPixbuf* three_by_two() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  for (int y = 0; y < 2; ++y) {
    // Rows may be padded: three pixels take 9 bytes, but the next row can start later, for
    // instance at 12. Going by the rowstride keeps the second row in place.
    guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < 3; ++x) {
      row[x * 3] = kPixels[y][x].r;
      row[x * 3 + 1] = kPixels[y][x].g;
      row[x * 3 + 2] = kPixels[y][x].b;
    }
  }
  return pixbuf;
}

// Reports a failed start with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and then gives null. Callers must check the pointer before using it.
std::unique_ptr<TestApp> app_with_clipboard() {
  TestAppOptions options;
  options.extend = [](Builder& builder) {
    builder.plugin(std::make_unique<plugins::clipboard::ClipboardPlugin>());
  };
  auto app = TestApp::start(std::move(options));
  EXPECT_TRUE(app) << app.error();
  return app ? std::move(*app) : nullptr;
}

// Wraps both outcomes in an object, so a resolved null arrives as {"value": null} and cannot be
// confused with a rejection.
constexpr const char* kReadImage = R"(
  try { return {value: await window.__MURMURSCOPE_BRIDGE__.invoke("plugin:clipboard-manager|read_image")}; }
  catch (error) { return {error}; })";

TEST(GtkClipboard, APageReadsTheClipboardsImageAsPngBytes) {
  auto app = app_with_clipboard();
  ASSERT_TRUE(app);
  auto window = app->open_window("main", false);
  ASSERT_TRUE(window) << window.error();
  WebKitWebView* view = (*window)->web_view();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);

  GdkPixbuf* source = three_by_two();
  gtk_clipboard_set_image(clipboard, source);
  // The clipboard holds its own reference to the image, so ours can go before the page asks for
  // it.
  g_object_unref(source);
  auto answer = run_js(view, kReadImage);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->contains("value")) << answer->dump();
  ASSERT_TRUE((*answer)["value"].is_array()) << answer->dump().substr(0, 200);
  std::vector<guchar> png;
  for (const auto& byte : (*answer)["value"]) png.push_back(byte.get<guchar>());
  // Guards the comparison below, which reads the first 8 bytes, the PNG signature.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  // Closing ends the decoding and reports a truncated image. The pixbuf fetched next belongs to
  // the loader, so the loader is released after the last pixel has been read.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* read = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(read), 3);
  ASSERT_EQ(gdk_pixbuf_get_height(read), 2);
  // The encoded image may come back with an alpha channel, so the step between pixels is taken
  // from the result, 3 or 4, instead of being fixed at 3.
  int channels = gdk_pixbuf_get_n_channels(read);
  for (int y = 0; y < 2; ++y) {
    const guchar* row = gdk_pixbuf_get_pixels(read) + y * gdk_pixbuf_get_rowstride(read);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(row[x * channels], kPixels[y][x].r) << x << "," << y;
      EXPECT_EQ(row[x * channels + 1], kPixels[y][x].g) << x << "," << y;
      EXPECT_EQ(row[x * channels + 2], kPixels[y][x].b) << x << "," << y;
    }
  }
  g_object_unref(loader);

  // Text on the clipboard is no image: null, not a failure.
  gtk_clipboard_set_text(clipboard, "just words", -1);
  auto text = run_js(view, kReadImage);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (nlohmann::json{{"value", nullptr}}));

  // The text commands stay refused.
  auto refused = run_js(view, R"(
    try { await window.__MURMURSCOPE_BRIDGE__.invoke("plugin:clipboard-manager|read_text"); return "resolved"; }
    catch (error) { return error; })");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, "clipboard-manager is not available on this platform");
}

TEST(GtkClipboard, AnOwnerThatNeverAnswersIsGivenUpAfterTheBound) {
  auto app = app_with_clipboard();
  ASSERT_TRUE(app);
  // A second X client takes the clipboard and never reads its events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  ::Window owner = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(silent, "CLIPBOARD", False);
  XSetSelectionOwner(silent, clipboard, owner, CurrentTime);
  // Xlib buffers requests. The sync sends them and waits until the server has handled them, so the
  // ownership is real before GTK is asked about it.
  XSync(silent, False);
  ASSERT_EQ(XGetSelectionOwner(silent, clipboard), owner);
  // GTK sees the new owner once its own connection hears of it.
  pump_until(
      [] { return gtk_clipboard_get_owner(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) == nullptr; },
      2s);

  // Shared with the callback, because a failed assertion can leave this test while the request is
  // still pending, and a reference to a local would then dangle. The outer optional tells "not
  // called yet" from a call that brought an error.
  auto outcome = std::make_shared<std::optional<ClipboardPng>>();
  request_clipboard_png([outcome](ClipboardPng png) { *outcome = std::move(png); }, 300ms);
  // The 300ms bound should end the request. The 20s is just the test's own patience and is much
  // longer, so a slow machine does not fail here.
  ASSERT_TRUE(pump_until([&] { return outcome->has_value(); }, 20s));
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error(), "the clipboard's owner did not hand over its image in time");
  XCloseDisplay(silent);
  // Lets GTK handle what the closed connection causes, such as the loss of the clipboard's owner,
  // before the app is torn down.
  pump_for(100ms);
}

}  // namespace
}  // namespace murmurscope::test_support
