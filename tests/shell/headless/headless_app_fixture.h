// A headless application for tests: a headless backend, a small runtime, exit hooks that record
// the codes instead of ending the process, and helpers to start an app and open pages.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/app/window.h"
#include "shell/headless/headless_backend.h"

namespace murmurscope::shell {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;

// A grant of `key` to the windows `labels` (local pages only).
inline void grant(ResolvedTables& tables, const std::string& key, std::vector<std::string> labels) {
  CommandGrant grant;
  grant.windows = std::move(labels);
  tables.allowed[key].push_back(std::move(grant));
}

class HeadlessApp {
 public:
  HeadlessApp() : runtime(std::make_shared<murmurscope::runtime::Runtime>(2, 1, "test-runtime")) {}
  ~HeadlessApp() {
    app.reset();
    runtime->shutdown();
  }

  Builder builder() {
    Builder builder;
    builder.backend(backend).runtime(runtime).exit_hooks(hooks());
    return builder;
  }

  ExitHooks hooks() {
    return ExitHooks{[this](int code) {
                       std::lock_guard lock(mutex);
                       exit_codes.push_back(code);
                     },
                     [this](const ProcessHandover& handover) -> std::expected<void, std::string> {
                       ++replacements_started;
                       {
                         std::lock_guard lock(mutex);
                         handovers.push_back(handover);
                       }
                       if (replacement_failure) return std::unexpected(*replacement_failure);
                       return {};
                     }};
  }

  static Context context(ResolvedTables tables = {}) {
    Context context;
    context.product_name = "Murmurscope";
    context.version = "2.3.6";
    context.identifier = "com.murmurscope.lumivex";
    context.authority =
        std::make_shared<const RuntimeAuthority>(PluginPermissionTable{}, std::move(tables));
    return context;
  }

  // Builds, starts and runs the loop until idle.
  AppHandle start(Builder builder, Context context = HeadlessApp::context(),
                  RunEventHandler handler = {}) {
    auto built = builder.build(std::move(context));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
    if (!built) return {};
    app.emplace(std::move(*built));
    app->start(std::move(handler));
    backend->run_until_idle();
    return app->handle();
  }

  // A window with a page of the shell's own origin (hidden, like the declared windows).
  headless::FakePage& open_page(const AppHandle& handle, const std::string& label,
                                const std::string& url = "index.html") {
    WindowConfig config;
    config.label = label;
    config.url = url;
    config.visible = false;
    auto window = handle.create_window(config);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().display());
    return *backend->page(label);
  }

  std::vector<int> codes() {
    std::lock_guard lock(mutex);
    return exit_codes;
  }

  std::shared_ptr<headless::HeadlessBackend> backend =
      std::make_shared<headless::HeadlessBackend>();
  std::shared_ptr<murmurscope::runtime::Runtime> runtime;
  std::optional<App> app;
  std::mutex mutex;
  std::vector<int> exit_codes;
  std::atomic<int> replacements_started{0};
  std::vector<ProcessHandover> handovers;  // guarded by mutex
  std::optional<std::string> replacement_failure;
};

// A JSON text of a string.
inline std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace murmurscope::test_support

namespace murmurscope::shell {
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.ok ? "resolved " : "rejected ") << reply.json;
}
}  // namespace murmurscope::shell
