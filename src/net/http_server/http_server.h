// A small HTTP/1.1 server on Boost.Beast for loopback use (the sign-in callback): a router of
// exact paths and methods, one listener that the caller binds first (so the port it learns is
// the port it keeps), idle connections timed out, and a graceful shutdown that really ends:
// no new connections, requests in progress finish (their answer says "Connection: close"),
// idle keep-alive connections are closed. All work runs on one strand of the given executor;
// the public members are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/runtime.h"

namespace murmurscope::net {

struct ServerRequest {
  std::string method;  // "GET", …
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without "?"
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

using RouteHandler = std::function<ServerResponse(const ServerRequest&)>;

class Router {
 public:
  void add(std::string method, std::string path, RouteHandler handler);
  // 404 for an unknown path, 405 (with "Allow") for a known path and another method.
  ServerResponse handle(const ServerRequest& request) const;

 private:
  std::map<std::string, std::map<std::string, RouteHandler>> routes_;  // path → method → handler
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  struct Options {
    std::chrono::milliseconds idle_timeout{10000};  // a connection silent this long is closed
    std::size_t max_request_bytes = 64 * 1024;
    // Beyond this many open connections the oldest idle one is closed, so a flood of silent
    // connections can neither exhaust descriptors nor lock a real request out.
    std::size_t max_connections = 128;
    // After an accept fails for lack of resources, the pause before accepting again.
    std::chrono::milliseconds accept_retry_pause{50};
  };

  // Binds and listens on `endpoint` (port 0: a free one). The error is the socket's text.
  static std::expected<std::shared_ptr<HttpServer>, std::string> bind(
      boost::asio::any_io_executor executor, const boost::asio::ip::tcp::endpoint& endpoint,
      Options options);
  static std::expected<std::shared_ptr<HttpServer>, std::string> bind(
      boost::asio::any_io_executor executor, const boost::asio::ip::tcp::endpoint& endpoint) {
    return bind(std::move(executor), endpoint, Options{});
  }

  boost::asio::ip::tcp::endpoint local_endpoint() const { return local_endpoint_; }
  std::uint16_t port() const { return local_endpoint_.port(); }

  // Serves until shutdown() has completed. An accept that fails for lack of resources (no free
  // descriptor, no memory) sheds the oldest idle connection, pauses and goes on; any other
  // accept failure ends the server with the error's text. Call once.
  runtime::Task<std::expected<void, std::string>> serve(Router router);
  // Starts the graceful shutdown (also before serve()); idempotent.
  void shutdown();

 private:
  struct Connection;
  HttpServer(boost::asio::strand<boost::asio::any_io_executor> strand, Options options);
  runtime::Task<std::expected<void, std::string>> serve_on_strand(Router router);
  runtime::Task<void> run_connection(std::shared_ptr<Connection> connection,
                                     std::shared_ptr<const Router> router);
  void close_idle_connections();
  // Closes the idle connection accepted first; false when none is idle.
  bool close_oldest_idle_connection();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Options options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint local_endpoint_;
  std::atomic<bool> shutting_down_{false};
  std::vector<std::weak_ptr<Connection>> connections_;  // on the strand
  std::size_t open_connections_ = 0;                    // on the strand
};

}  // namespace murmurscope::net
