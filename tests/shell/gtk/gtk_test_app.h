// Test helpers for the GTK backend: an application built from the compiled-in configuration on
// a real GtkBackend under the test process's Xvfb, pumping of the main loop with bounds, and
// JavaScript run in a window's page. Everything runs on the test's main thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/core/app/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_native_window.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;

using namespace std::chrono_literals;

// Iterates the main context until `done` holds or `timeout` passes; the last answer of `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_for(std::chrono::milliseconds duration);

// Runs `body` as the body of an async function in the page (it may `await` and `return`) and
// gives the returned value as JSON, or the page's error text.
std::expected<nlohmann::json, std::string> run_js(WebKitWebView* view, const std::string& body,
                                                  std::chrono::milliseconds timeout = 10s);

// A fresh folder under the system's temporary folder, removed with the object.

struct TestAppOptions {
  std::optional<std::filesystem::path> data_home;  // default: a fresh temporary folder
  std::shared_ptr<const EmbeddedFiles> assets;     // default: the embedded interface
  InvokeHandler invoke_handler;                    // default: the library's `greet`
  std::function<void(Builder&)> extend;            // e.g. extra plugins
};

// Options whose one asset, in place of the interface, is the page `index_html` at "/index.html".
TestAppOptions one_page(std::string_view index_html);

class TestApp {
 public:
  // Starts Xvfb (once per process), GTK, the backend and the application, and waits for Ready.
  static std::expected<std::unique_ptr<TestApp>, std::string> start(TestAppOptions options = {});
  ~TestApp();

  AppHandle handle() const { return app_->handle(); }
  GtkBackend& backend() const { return *backend_; }
  const std::vector<int>& exit_codes() const { return *exit_codes_; }
  const std::filesystem::path& data_home() const { return data_home_; }

  // Creates the declared window `label` (from the configuration), optionally shown, and waits
  // until its page has loaded.
  std::expected<std::shared_ptr<GtkNativeWindow>, std::string> open_window(const std::string& label,
                                                                           bool show);
  std::expected<std::shared_ptr<GtkNativeWindow>, std::string> open_window(WindowConfig config,
                                                                           bool show);
  static bool wait_loaded(GtkNativeWindow& window, std::chrono::milliseconds timeout = 15s);

 private:
  TestApp() = default;
  std::unique_ptr<TempFolder> temp_;
  std::filesystem::path data_home_;
  std::shared_ptr<GtkBackend> backend_;
  std::optional<App> app_;
  std::vector<WindowConfig> declared_;
  std::shared_ptr<std::vector<int>> exit_codes_ = std::make_shared<std::vector<int>>();
};

}  // namespace murmurscope::test_support
