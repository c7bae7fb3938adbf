/*
 * Runs a whole application on a GtkBackend inside the test process and drives it by turning the
 * default main context by hand. start() joins the generated context, the backend and the builder,
 * then pumps until the Ready event; open_window() creates a window through the application's
 * handle and pumps until its page has loaded. run_js() hands a script to a page and pumps until
 * the engine's callback has filled a shared result. As the waits rest on pump_until(), unrelated
 * callbacks that fall due meanwhile also run inside these calls.
 */
#include "shell/gtk/gtk_test_app.h"

#include <atomic>

#include <fmt/format.h>

#include "config/generated_context.h"
#include "config/shell_context.h"
#include "lib/greet.h"
#include "shell/core/app/window.h"
#include "shell/core/assets/brotli_fixture.h"
#include "shell/core/assets/interface_assets.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::shell::gtk {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::gtk;

TestAppOptions one_page(std::string_view index_html) {
  // The table refers to its builder's storage: both live as long as the options' assets.
  struct Held {
    TableBuilder builder;
    EmbeddedFiles files;
  };
  TableBuilder builder;
  builder.file("/index.html", index_html);
  // The builder reaches its final place on the heap before build() runs, because moving it
  // afterwards could leave the table referring to the old storage.
  auto held = std::make_shared<Held>(Held{std::move(builder), {}});
  held->files = held->builder.build();
  TestAppOptions options;
  // This pointer addresses the table but shares ownership of the whole Held, so the builder lives
  // until the last copy of the assets is gone.
  options.assets = std::shared_ptr<const EmbeddedFiles>(held, &held->files);
  return options;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition gets a last look at the deadline, so even a zero timeout tests it before
    // giving up.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // The iteration does not block, since a blocking one could sleep past the deadline. The 2 ms
    // pause comes only when nothing was dispatched, which keeps busy loops fast and idle ones
    // cheap.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

std::expected<nlohmann::json, std::string> run_js(WebKitWebView* view, const std::string& body,
                                                  std::chrono::milliseconds timeout) {
  struct Outcome {
    bool done = false;
    std::expected<nlohmann::json, std::string> value = std::unexpected("no answer");
  };
  auto outcome = std::make_shared<Outcome>();
  // The callback owns a reference of its own: after a timeout run_js() has returned, yet a late
  // answer still writes into a living Outcome.
  auto* keep = new std::shared_ptr<Outcome>(outcome);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the reference back from the raw pointer, so it is released on the error return as
        // well as at the end.
        std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        auto& out = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        out.done = true;
        if (value == nullptr) {
          out.value = std::unexpected(error != nullptr ? error->message : "unknown error");
          if (error != nullptr) g_error_free(error);
          return;
        }
        // A script without a return value gives undefined, which has no JSON form; callers receive
        // null for it.
        if (jsc_value_is_undefined(value)) {
          out.value = nlohmann::json(nullptr);
        } else {
          char* text = jsc_value_to_json(value, 0);
          // With exceptions turned off, malformed text becomes a discarded JSON value instead of
          // an exception thrown through GLib's C frames.
          out.value = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
      },
      keep);
  if (!pump_until([&] { return outcome->done; }, timeout))
    return std::unexpected("the page did not answer in time");
  return outcome->value;
}

std::expected<std::unique_ptr<TestApp>, std::string> TestApp::start(TestAppOptions options) {
  test_support::process_xvfb();
  auto app = std::unique_ptr<TestApp>(new TestApp());
  if (options.data_home) {
    app->data_home_ = *options.data_home;
  } else {
    app->temp_ = std::make_unique<TempFolder>("murmurscope-gtk");
    app->data_home_ = app->temp_->path() / "data";
  }
  auto generated = config::build_generated_context(embedded_interface_files());
  if (!generated) return std::unexpected(generated.error().display());
  Context context = config::to_shell_context(std::move(*generated));
  if (options.assets) context.assets = options.assets;
  // Copied now because the context is moved into build() below, and open_window() looks labels up
  // here later.
  app->declared_ = context.windows;

  std::filesystem::path local_data = app->data_home_ / context.identifier;
  GtkBackend::Options backend_options{context.identifier, context.product_name, context.assets,
                                      local_data};
  backend_options.cache_dir = app->data_home_ / "cache" / context.identifier;
  backend_options.pages = context.pages;
  auto backend = GtkBackend::create(std::move(backend_options));
  if (!backend) return std::unexpected(backend.error());
  app->backend_ = *backend;

  auto data_home = app->data_home_.string();
  // The exit hook shares the vector rather than pointing at the TestApp, and records the code
  // instead of ending the process.
  auto codes = app->exit_codes_;
  Builder builder;
  builder.backend(app->backend_)
      .invoke_handler(options.invoke_handler ? options.invoke_handler : InvokeHandler(&lib::greet))
      .exit_hooks(
          ExitHooks{[codes](int code) { codes->push_back(code); },
                    [](const ProcessHandover&) { return std::expected<void, std::string>{}; }})
      .environment([data_home](std::string_view name) -> std::optional<std::string> {
        // Only this name is answered from the test's folder, so path lookups agree with the
        // backend's folders above; other names come from the real environment.
        if (name == "XDG_DATA_HOME") return data_home;
        return PathResolver::process_environment(name);
      });
  // Runs after the defaults are set and before build(), so a test can add to the builder or
  // replace what it holds.
  if (options.extend) options.extend(builder);
  auto built = builder.build(std::move(context));
  if (!built) return std::unexpected(built.error().display());
  app->app_.emplace(std::move(*built));
  // Shared because the event callback stays with the application after start() has returned.
  auto ready = std::make_shared<bool>(false);
  app->app_->start([ready](const AppHandle&, RunEvent& event) {
    if (std::holds_alternative<run_event::Ready>(event)) *ready = true;
  });
  if (!pump_until([&] { return *ready; }, 10s))
    return std::unexpected("the application did not get ready");
  return app;
}

TestApp::~TestApp() {
  // The application goes first, then 50 ms of pumping lets work it left in the main loop run while
  // the backend is still held. A temporary data folder outlasts both, since temp_ is destroyed
  // after this body. After a failed start app_ may be empty, and the reset does nothing.
  app_.reset();
  pump_for(50ms);
  backend_.reset();
}

bool TestApp::wait_loaded(GtkNativeWindow& window, std::chrono::milliseconds timeout) {
  return pump_until(
      [&] {
        // A view that has not begun its first load also reports that it is not loading, so a URI
        // is required too. The view is fetched again on each pass and may be null at first.
        WebKitWebView* view = window.web_view();
        return view != nullptr && !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_uri(view) != nullptr;
      },
      timeout);
}

std::expected<std::shared_ptr<GtkNativeWindow>, std::string> TestApp::open_window(
    const std::string& label, bool show) {
  for (const auto& config : declared_) {
    if (config.label == label) return open_window(config, show);
  }
  return std::unexpected(fmt::format("no declared window {}", label));
}

std::expected<std::shared_ptr<GtkNativeWindow>, std::string> TestApp::open_window(
    WindowConfig config, bool show) {
  auto created = handle().create_window(config);
  if (!created) return std::unexpected(created.error().display());
  auto native = std::dynamic_pointer_cast<GtkNativeWindow>((*created)->native());
  if (!native) return std::unexpected("not a GTK window");
  if (show) {
    if (auto shown = (*created)->show(); !shown) return std::unexpected(shown.error().display());
  }
  // The wait comes after the optional show, so both shown and hidden windows are returned only
  // once loading has ended.
  if (!wait_loaded(*native)) return std::unexpected("the page did not load");
  return native;
}

}  // namespace murmurscope::test_support
