// The built interface in WebKitGTK: every page module loads from the embedded files, under the
// program's content security policy, without an error or a policy violation in its console; and the
// real program's first start with no saved session shows the main window with the sign-in page (a
// screenshot of the display is kept beside the test binary).
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "shell/core/app/plugin.h"
#include "shell/core/builtin/builtin_plugins.h"
#include "shell/gtk/gtk_test_app.h"
#include "support/xvfb/xvfb_server.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;
namespace {

// Records every console error and uncaught failure of a page from document start on.
class ConsoleCapturePlugin : public Plugin {
 public:
  std::string_view name() const override { return "console-capture"; }
  std::string page_script() const override {
    return R"js((function () {
      var errors = [];
      Object.defineProperty(window, "__consoleErrors", { value: errors });
      var original = console.error.bind(console);
      console.error = function () {
        errors.push(Array.prototype.map.call(arguments, String).join(" "));
        original.apply(null, arguments);
      };
      window.addEventListener("error", function (event) { errors.push("error: " + event.message); });
      window.addEventListener("unhandledrejection", function (event) {
        errors.push("unhandled: " + String(event.reason));
      });
      document.addEventListener("securitypolicyviolation", function (event) {
        errors.push("policy: " + event.violatedDirective + " " + event.blockedURI);
      });
    })();)js";
  }
};

// The application commands a signed-out page asks for at load.
bool signed_out_commands(Invoke& invoke) {
  if (invoke.command == "auth_get_state") {
    invoke.resolver.resolve(nlohmann::json{{"status", "anonymous"}});
    return true;
  }
  if (invoke.command == "auth_get_header") {
    invoke.resolver.resolve(nullptr);
    return true;
  }
  if (invoke.command == "get_monitor_bounds_from_window_bounds") {
    invoke.resolver.resolve(nlohmann::json::array({0, 0, 1920, 1080}));
    return true;
  }
  return false;
}

struct PageCase {
  std::string label;
  std::string url;
  std::string shown;  // data-page of the mounted page
};

TEST(InterfaceSmoke, EveryPageModuleLoadsWithoutAConsoleError) {
  TestAppOptions options;
  options.invoke_handler = &signed_out_commands;
  options.extend = [](Builder& builder) {
    builtin::register_builtin_plugins(builder);  // the window commands the pages use
    builder.plugin(std::make_unique<ConsoleCapturePlugin>());
  };
  auto app = TestApp::start(std::move(options));
  ASSERT_TRUE(app) << app.error();
  const std::vector<PageCase> cases = {
      {"main", "index.html", "auth"},
      {"meeting-detected", "index.html?page=meeting-detected", "meeting-detected"},
      {"tray-coachmark", "index.html?page=tray-coachmark", "tray-coachmark"},
      {"search", "index.html?page=search", "search"},
      {"feedback", "index.html?page=feedback", "feedback"},
      {"integrations", "index.html?page=integrations", "integrations"},
      {"update-manager", "update-manager.html", "update-manager"},
  };
  for (const auto& page : cases) {
    SCOPED_TRACE(page.label);
    WindowConfig config;
    config.label = page.label;
    config.url = page.url;
    config.visible = false;
    auto window = (*app)->open_window(config, false);
    ASSERT_TRUE(window) << window.error();
    WebKitWebView* view = (*window)->web_view();
    std::string shown;
    pump_until(
        [&] {
          auto value = run_js(view, R"(
            const page = document.querySelector("#root [data-page]");
            return page ? page.getAttribute("data-page") : "";)");
          shown = value && value->is_string() ? value->get<std::string>() : "";
          return shown == page.shown;
        },
        15s);
    EXPECT_EQ(shown, page.shown);
    auto errors = run_js(view, "return window.__consoleErrors;");
    ASSERT_TRUE(errors) << errors.error();
    EXPECT_EQ(*errors, nlohmann::json::array());
    // The policy is in force: a script the page did not bring is refused.
    auto injected = run_js(view, R"(
        const script = document.createElement("script");
        script.textContent = "window.__injected = true;";
        document.head.append(script);
        return window.__injected === true;)");
    ASSERT_TRUE(injected) << injected.error();
    EXPECT_EQ(*injected, false);
  }
}

// The top-level windows of the display that are mapped, with their sizes.
std::vector<std::pair<int, int>> viewable_window_sizes(Display* display) {
  std::vector<std::pair<int, int>> sizes;
  // A window of the other program may go between the two queries: its error is expected.
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  ::Window root = DefaultRootWindow(display);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) {
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return sizes;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      sizes.emplace_back(attributes.width, attributes.height);
    }
  }
  if (children != nullptr) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return sizes;
}

TEST(InterfaceSmoke, FirstStartWithoutASessionShowsTheSignInPage) {
  const auto& xvfb = test_support::process_xvfb();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempFolder root;
  std::vector<std::string> variables = {
      "DISPLAY=" + xvfb.display(),
      "GDK_BACKEND=x11",
      "NO_AT_BRIDGE=1",
      "HOME=" + root.path().string(),
      "XDG_DATA_HOME=" + (root.path() / "data").string(),
      "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
      "XDG_CACHE_HOME=" + (root.path() / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root.path() / "runtime").string(),
      "MURMURSCOPE_API_BASE=https://127.0.0.1:9/api/v1/",
      "MURMURSCOPE_ERROR_DSN=",
      "PATH=/usr/bin:/bin",
  };
  std::filesystem::create_directories(root.path() / "runtime");
  std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = MURMURSCOPE_PROGRAM;
  std::vector<char*> argv = {program.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Only the sign-in page gives the main window 1280 x 800 and shows it.
  auto sign_in_shown = [&] {
    for (auto [width, height] : viewable_window_sizes(display)) {
      if (width == 1280 && height == 800) return true;
    }
    return false;
  };
  bool shown = pump_until(sign_in_shown, 60s);

  // Wait for the page to paint, then keep a screenshot of the whole display.
  GdkWindow* screen = gdk_get_default_root_window();
  GdkPixbuf* shot = nullptr;
  auto painted = [&] {
    if (shot != nullptr) g_object_unref(shot);
    shot = gdk_pixbuf_get_from_window(screen, 0, 0, gdk_window_get_width(screen),
                                      gdk_window_get_height(screen));
    if (shot == nullptr) return false;
    std::set<std::uint32_t> colours;
    const guint8* pixels = gdk_pixbuf_read_pixels(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 8) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 8) {
        const guint8* p = pixels + y * stride + x * channels;
        colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
      }
    }
    return colours.size() > 8;
  };
  bool rendered = shown && pump_until(painted, 20s);
  if (shot != nullptr) {
    EXPECT_TRUE(gdk_pixbuf_save(shot, MURMURSCOPE_SCREENSHOT_PATH, "png", nullptr, nullptr));
    g_object_unref(shot);
  }

  ::kill(child, SIGTERM);
  int status = 0;
  bool ended = pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15s);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(shown) << "no window of the sign-in page's size appeared";
  EXPECT_TRUE(rendered) << "the sign-in page did not paint";
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace murmurscope::test_support
