// An application with the store and updater plugins over temporary folders, a local HTTPS
// service for the manifests and the package, signatures by the real minisign tool, and an update
// manager whose probes the test sets. The test thread is the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "net/http_client/http_client.h"
#include "shell/core/app/window.h"
#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/support/plugin_app.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support/http_server/test_http_server.h"
#include "support/minisign_tool/minisign_tool.h"
#include "support/test_tls/test_tls.h"
#include "update_manager/update_manager.h"

namespace murmurscope::update_manager {}
namespace murmurscope::test_support {
using namespace murmurscope::update_manager;

inline constexpr std::string_view kFallbackPath = "/builds/latest.json";
inline constexpr std::string_view kSignedInPath = "/api/v1/desktop/update-manifest";
inline constexpr std::string_view kPackagePath = "/pkg/murmurscope-2.4.0";

class UpdateFixture {
 public:
  UpdateFixture()
      : server(test_support::TestHttpServer::Options{
            .scheme = test_support::TestHttpServer::Scheme::Https}) {
    net::HttpClientOptions options;
    options.ca_file = test_support::test_certificates().ca_file.string();
    http = *net::make_http_client(options);
  }

  // Starts the application running `version`; `installer` installs the packages.
  shell::AppHandle start(
      std::string version = "2.3.6",
      std::shared_ptr<shell::plugins::updater::UpdateInstaller> installer = nullptr) {
    auto builder = plugin_app.builder();
    builder.plugin(std::make_unique<shell::plugins::store::StorePlugin>());
    builder.plugin(std::make_unique<shell::plugins::updater::UpdaterPlugin>(
        shell::plugins::updater::UpdaterOptions{http, std::move(installer), "linux-x86_64"}));
    auto context = test_support::PluginApp::context();
    context.version = std::move(version);
    context.plugin_settings["updater"] = {{"endpoints", {server.url(kFallbackPath)}},
                                          {"pubkey", tool.public_key_base64()}};
    app = plugin_app.start(std::move(builder), std::move(context));
    return app;
  }

  // A manager over the test's probes; with a manifest address unless `fallback_only`.
  UpdateManager make_manager(bool fallback_only = false) {
    auto manager = UpdateManager(app, kCheckInterval, kInitialDelay, [this] {
                     return recording.load();
                   }).with_upload_pending_check([this] { return uploads_pending.load(); });
    if (fallback_only) return manager;
    return std::move(manager).build_update_manifest_url(server.url("/api/v1/"),
                                                        [this]() -> std::optional<std::string> {
                                                          std::lock_guard lock(token_mutex);
                                                          return token;
                                                        });
  }

  void sign_in(std::string session_token) {
    std::lock_guard lock(token_mutex);
    token = std::move(session_token);
  }

  // A release description for "linux-x86_64" pointing at the package; `extra` adds members.
  nlohmann::json release(std::string version, nlohmann::json extra = nlohmann::json::object(),
                         std::string signature = {}) {
    if (signature.empty()) signature = base::base64_encode(tool.sign(package, true));
    nlohmann::json out = {
        {"version", std::move(version)},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url(kPackagePath)}, {"signature", signature}}}}}};
    if (extra.is_object()) out.update(extra);
    return out;
  }

  void serve_package() {
    server.route("GET", std::string(kPackagePath),
                 test_support::ScriptedResponse{.status = 200, .body = package});
  }
  void serve(std::string_view path, test_support::ScriptedResponse response) {
    server.route("GET", std::string(path), std::move(response));
  }
  void serve_release(std::string_view path, const nlohmann::json& release) {
    serve(path, test_support::ScriptedResponse::json(200, release.dump()));
  }

  std::vector<test_support::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<test_support::RecordedRequest> out;
    for (auto& request : server.requests())
      if (request.path == path) out.push_back(request);
    return out;
  }

  // Runs `task` on the app's runtime and waits for it (bounded).
  template <typename T>
  T run(runtime::Task<T> task) {
    auto future = app.runtime().spawn_future(std::move(task));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return future.get();
  }

  // Runs the main loop until nothing is queued; the update window, if any.
  std::shared_ptr<shell::headless::HeadlessWindow> update_window() {
    plugin_app.headless.backend->run_until_idle();
    return plugin_app.headless.backend->window("update-manager");
  }

  test_support::TestHttpServer server;
  test_support::MinisignTool tool;
  std::shared_ptr<net::HttpClient> http;
  std::string package = "#!/bin/sh\necho 'Murmurscope 2.4.0'\n";
  std::atomic<bool> recording{false};
  std::atomic<bool> uploads_pending{false};
  std::mutex token_mutex;
  std::optional<std::string> token;
  test_support::PluginApp plugin_app;
  shell::AppHandle app;
};

}  // namespace murmurscope::test_support
