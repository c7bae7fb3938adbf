// The one-shot loopback server of a Google sign-in: it listens on 127.0.0.1 (port 51789, else
// a free port) for the browser's GET "/callback", answers with a page that sends the browser
// on to the maker's site, and hands the first matching callback to the waiting command.
// One OAuthServer per sign-in, owned by the command's task; its server task and handlers run
// on the shell runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "log_pipeline/repeated_event.h"
#include "net/http_server/http_server.h"
#include "runtime/runtime.h"

namespace murmurscope::oauth {

inline constexpr std::uint16_t kPreferredPort = 51789;

struct OAuthCallbackResult {
  bool success = false;
  std::optional<std::string> code{};
  std::optional<std::string> state{};
  std::optional<std::string> error{};
  bool operator==(const OAuthCallbackResult&) const = default;
};

using ResultChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                         OAuthCallbackResult)>;

struct OAuthServerOptions {
  std::uint16_t preferred_port = kPreferredPort;
  std::string site_url{};  // the maker's web site (https), target of the answer pages
  // The callback is taken only when its "state" equals this one (a missing state counts as "").
  std::string expected_state{};
  std::chrono::milliseconds idle_timeout{10000};
};

// The callback's log lines of one server. Any page can call it thousands of times a second:
// each kind is logged once per interval and otherwise counted.
struct CallbackLogs {
  CallbackLogs();
  log_pipeline::RepeatedEvent received;
  log_pipeline::RepeatedEvent foreign_state;
  log_pipeline::RepeatedEvent failed;
  log_pipeline::RepeatedEvent not_sent;
};

// The handler of GET "/callback": `query` holds the last value of each key. Sends the result
// without waiting (a full or closed channel is logged and the result dropped) and returns the
// answer page.
net::ServerResponse oauth_callback(const std::map<std::string, std::string>& query,
                                   ResultChannel& results, const OAuthServerOptions& options,
                                   CallbackLogs& logs);

// The answer page that moves the browser to `{site_url}{path}` after 1 s.
std::string redirect_page(const std::string& site_url, std::string_view path);

class OAuthServer {
 public:
  // Binds the listener (kept until the server task ends). The error is the socket's text.
  static std::expected<std::unique_ptr<OAuthServer>, std::string> create(
      runtime::Runtime& runtime, OAuthServerOptions options);
  ~OAuthServer();

  std::uint16_t port() const { return port_; }
  bool running() const { return running_->load(); }

  // Spawns the server task. Error: "Server is already running".
  std::expected<void, std::string> start();
  // The first callback result, or "Server not started", "Timeout waiting for OAuth callback",
  // "Server channel closed unexpectedly". Stops the server in every case.
  runtime::Task<std::expected<OAuthCallbackResult, std::string>> wait_for_callback(
      std::chrono::steady_clock::duration limit);
  // Fires the graceful shutdown (once) and clears the running flag.
  void stop();

 private:
  OAuthServer(runtime::Runtime& runtime, OAuthServerOptions options,
              std::shared_ptr<net::HttpServer> http);

  runtime::Runtime& runtime_;
  OAuthServerOptions options_;
  std::shared_ptr<net::HttpServer> http_;  // bound; serving once started
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ResultChannel> results_;  // taken by the wait
  bool started_ = false;
  bool stop_fired_ = false;
  std::uint16_t port_ = 0;
};

// The server task: serves the router until the shutdown completes; a serving error is
// logged and closes the result channel, which ends the wait at once.
runtime::Task<void> run_oauth_server(std::shared_ptr<net::HttpServer> http,
                                     std::shared_ptr<ResultChannel> results,
                                     std::shared_ptr<std::atomic<bool>> running,
                                     OAuthServerOptions options);

}  // namespace murmurscope::oauth
