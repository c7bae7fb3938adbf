// A child process for the storage test: starts the application on the GTK backend with the
// XDG_DATA_HOME it was given, then either writes a value into local storage from one window,
// reads it from another and writes a second value right before quitting ("write <value>": prints
// "other-window=<value>"), or reads both after a restart ("read": prints "restored=<value>" and
// "last=<value>"). It ends the way the application ends: an exit request, the windows closed,
// then _Exit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shell/gtk/gtk_test_app.h"

using namespace murmurscope::test_support;

namespace {

constexpr const char* kKey = "murmurscope-storage-test";
// Written right before the exit request: nothing may be lost on the way out.
constexpr const char* kLastKey = "murmurscope-storage-last";

std::string read_value(murmurscope::shell::gtk::GtkNativeWindow& window, const char* key = kKey) {
  auto value =
      run_js(window.web_view(), fmt::format("return window.localStorage.getItem(\"{}\");", key));
  if (!value) return "error:" + value.error();
  return value->is_string() ? value->get<std::string>() : std::string("none");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  auto app = TestApp::start({std::filesystem::path(data_home), nullptr, {}, {}});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 3;
  }
  auto main_window = (*app)->open_window("main", false);
  if (!main_window) return 4;
  if (mode == "write" && argc == 3) {
    auto written = run_js(
        (*main_window)->web_view(),
        fmt::format("window.localStorage.setItem(\"{}\", \"{}\"); return true;", kKey, argv[2]));
    if (!written) return 5;
    auto other = (*app)->open_window("tray-coachmark", false);
    if (!other) return 6;
    std::printf("other-window=%s\n", read_value(**other).c_str());
    auto last = run_js((*other)->web_view(),
                       fmt::format("window.localStorage.setItem(\"{}\", \"{}\"); return true;",
                                   kLastKey, argv[2]));
    if (!last) return 5;
  } else if (mode == "read") {
    std::printf("restored=%s\n", read_value(**main_window).c_str());
    std::printf("last=%s\n", read_value(**main_window, kLastKey).c_str());
  } else {
    return 2;
  }
  std::fflush(stdout);
  (*app)->handle().request_exit(0);
  if (!pump_until([&] { return !(*app)->exit_codes().empty(); }, 10s)) return 7;
  std::_Exit((*app)->exit_codes().front());
}
