/*
 * Receives the browser's redirect at the end of a sign-in and passes its outcome to the waiting
 * coroutine. A request is flattened into a key-value map, checked against the expected state and
 * put into a one-slot channel; the wait takes it from there or times out, then shuts the server
 * down. The server task shares the listener, the channel and the running flag through shared
 * pointers, so it can outlast the OAuthServer object. start() must precede wait_for_callback(),
 * and each of them works once per object.
 */
#include "oauth/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/html_text.h"
#include "log_pipeline/log.h"
#include "log_pipeline/outside_text.h"
#include "net/url/form.h"

namespace murmurscope::oauth {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "Murmurscope::oauth::server";

// An absent key gives nullopt, which stays distinct from a key present with an empty value.
std::optional<std::string> lookup(const std::map<std::string, std::string>& query,
                                  const char* key) {
  auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Both parts are escaped because they end up inside a quoted attribute, which a raw quote would
// close early.
std::string redirect_page(const std::string& site_url, std::string_view path) {
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<title>Redirecting\u2026</title>\n"
      "<meta http-equiv=\"refresh\" content=\"1; url={}{}\">\n</head>\n</html>\n",
      base::escape_html_attribute(site_url), base::escape_html_attribute(path));
}

CallbackLogs::CallbackLogs()
    : received(log::Level::Info, kTarget, "OAuth callbacks received"),
      foreign_state(log::Level::Error, kTarget, "OAuth callbacks of another sign-in"),
      failed(log::Level::Error, kTarget, "OAuth callbacks without a code"),
      not_sent(log::Level::Error, kTarget, "OAuth results not sent") {}

// Answers with status 200 whatever the outcome; the path of the page is what tells success from
// failure. A code takes precedence: when one is present, an `error` parameter is not looked at.
net::ServerResponse oauth_callback(const std::map<std::string, std::string>& query,
                                   ResultChannel& results, const OAuthServerOptions& options,
                                   CallbackLogs& logs) {
  logs.received.log("OAuth callback received");
  auto state = lookup(query, "state");
  auto code = lookup(query, "code");
  auto page = [&](std::string_view path) {
    return net::ServerResponse{.status = 200,
                               .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                               .body = redirect_page(options.site_url, path)};
  };

  // A callback that does not carry this sign-in's state was not started by it (any web page
  // can send the browser here); it must not end the sign-in.
  if (state.value_or("") != options.expected_state) {
    // Returning before the channel is touched leaves its single slot free for the genuine
    // callback.
    logs.foreign_state.log("OAuth callback state does not match this sign-in; ignored");
    return page("/auth/error");
  }

  OAuthCallbackResult result;
  result.state = state;
  if (code) {
    result.success = true;
    result.code = code;
  } else if (auto error = lookup(query, "error")) {
    // With error=access_denied and no description, the result's error reads "access_denied:
    // Unknown error".
    std::string description = lookup(query, "error_description").value_or("Unknown error");
    logs.failed.log("OAuth error: {} - {}", log_pipeline::outside_text(*error),
                    log_pipeline::outside_text(description));
    result.error = fmt::format("{}: {}", *error, description);
  } else {
    logs.failed.log("OAuth callback missing both code and error parameters");
    result.error = "Invalid callback parameters";
  }
  // try_send does not wait, so the handler can still answer the browser. While a first result sits
  // in the slot, a repeated callback is refused and the first one stands.
  if (!results.try_send(boost::system::error_code{}, result)) {
    logs.not_sent.log("Failed to send OAuth result: {}",
                      results.is_open() ? "channel is full" : "channel is closed");
  }
  return page(code ? "/auth/success" : "/auth/error");
}

// Tries the preferred port, then port 0, which lets the system choose a free one. If both fail,
// the error is that of the second attempt.
std::expected<std::unique_ptr<OAuthServer>, std::string> OAuthServer::create(
    runtime::Runtime& runtime, OAuthServerOptions options) {
  auto loopback = asio::ip::address_v4::loopback();
  net::HttpServer::Options server_options{.idle_timeout = options.idle_timeout};
  auto http =
      net::HttpServer::bind(runtime.executor(), {loopback, options.preferred_port}, server_options);
  if (!http) http = net::HttpServer::bind(runtime.executor(), {loopback, 0}, server_options);
  if (!http) return std::unexpected(http.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<OAuthServer>(
      new OAuthServer(runtime, std::move(options), std::move(*http)));
}

// port_ is read from the member http_, since the parameter has been moved from by then. This
// relies on http_ being declared before port_ in the class.
OAuthServer::OAuthServer(runtime::Runtime& runtime, OAuthServerOptions options,
                         std::shared_ptr<net::HttpServer> http)
    : runtime_(runtime),
      options_(std::move(options)),
      http_(std::move(http)),
      port_(http_->port()) {}

OAuthServer::~OAuthServer() {
  // Every path that leaves the command ends the server, started or not.
  if (!stop_fired_) {
    stop_fired_ = true;
    // The server task holds its own reference to the listener, so releasing http_ alone would not
    // end it.
    http_->shutdown();
  }
}

std::expected<void, std::string> OAuthServer::start() {
  // The running flag is set inside the spawned task, so started_ is what refuses a second start()
  // before that task has run, and also after it has ended.
  if (running_->load() || started_)
    return std::unexpected(std::string("Server is already running"));
  started_ = true;
  // The channel has to exist before the spawn, which copies the pointer. Its capacity of one keeps
  // a callback that arrives before the wait begins.
  results_ = std::make_shared<ResultChannel>(runtime_.executor(), 1);
  runtime_.spawn(run_oauth_server(http_, results_, running_, options_), "OAuth server");
  return {};
}

void OAuthServer::stop() {
  if (!stop_fired_) {
    stop_fired_ = true;
    log::info(kTarget, "OAuth server shutting down gracefully");
    http_->shutdown();
  }
  running_->store(false);
}

runtime::Task<std::expected<OAuthCallbackResult, std::string>> OAuthServer::wait_for_callback(
    std::chrono::steady_clock::duration limit) {
  // Taking the channel out of the member makes a second wait report "Server not started"; the
  // local pointer keeps it alive across the suspension.
  auto results = std::move(results_);
  if (!results) co_return std::unexpected(std::string("Server not started"));
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first operation to complete cancels the other. as_tuple returns errors as values: `||`
  // waits for a success, so an exception from a closed channel would leave the wait hanging until
  // the timer fired.
  auto outcome = co_await (results->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  stop();
  if (outcome.index() == 1)
    co_return std::unexpected(std::string("Timeout waiting for OAuth callback"));
  auto [error, result] = std::get<0>(std::move(outcome));
  // This is the case where run_oauth_server closed the channel after a serving error.
  if (error) co_return std::unexpected(std::string("Server channel closed unexpectedly"));
  co_return result;
}

// The parameters are taken by value so that they stay valid in this coroutine's frame even when
// the OAuthServer is destroyed first. The route's lambda likewise captures its own copies.
runtime::Task<void> run_oauth_server(std::shared_ptr<net::HttpServer> http,
                                     std::shared_ptr<ResultChannel> results,
                                     std::shared_ptr<std::atomic<bool>> running,
                                     OAuthServerOptions options) {
  net::Router router;
  auto logs = std::make_shared<CallbackLogs>();
  router.add("GET", "/callback", [results, options, logs](const net::ServerRequest& request) {
    std::map<std::string, std::string> query;
    for (auto& [key, value] : net::parse_form(request.query))
      query[key] = std::move(value);  // the last one counts
    return oauth_callback(query, *results, options, *logs);
  });
  running->store(true);
  log::info(kTarget, "OAuth server listening on http://{}:{}",
            http->local_endpoint().address().to_string(), http->port());
  auto served = co_await http->serve(std::move(router));
  if (!served) {
    log::error(kTarget, "OAuth server error: {}", served.error());
    results->close();
  }
  running->store(false);
}

}  // namespace murmurscope::oauth
