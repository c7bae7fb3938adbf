/*
 * Accepts connections on a bound listener, reads one request at a time from each, and answers it
 * through a map of exact paths and methods. bind() opens the listener, serve() moves onto the
 * strand and runs the accept loop, and each accepted socket gets its own run_connection coroutine.
 * The connection list, the idle flags and the open count are plain data, so they may be touched
 * only on the strand; shutdown() therefore sets an atomic flag and dispatches the rest there.
 * Closing a socket is the signal that wakes a coroutine waiting to read from it.
 */
#include "net/http_server/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "log_pipeline/log.h"

namespace murmurscope::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr std::string_view kTarget = "Murmurscope::net::http_server";

// Accept failures that pass once descriptors or memory are freed again.
bool transient_accept_error(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  // The last two concern one peer whose connection failed before it was accepted, so the listener
  // itself is still good.
  return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
         error == errc::no_buffer_space || error == errc::not_enough_memory ||
         error == errc::connection_aborted || error == errc::protocol_error;
}

// Makes a pending read on the socket complete with an error, which is how a waiting run_connection
// learns that it must end. Errors are ignored because the peer may be gone or the socket already
// closed.
void close_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

// Adding the same path and method again replaces the earlier handler.
void Router::add(std::string method, std::string path, RouteHandler handler) {
  routes_[std::move(path)][std::move(method)] = std::move(handler);
}

// Path and method are compared exactly, with case and percent-escapes as sent. For a path with GET
// and POST handlers, a PUT gets 405 with "Allow: GET, POST", in the map's sorted order.
ServerResponse Router::handle(const ServerRequest& request) const {
  auto path = routes_.find(request.path);
  if (path == routes_.end()) return ServerResponse{.status = 404};
  auto method = path->second.find(request.method);
  if (method == path->second.end()) {
    std::string allow;
    for (const auto& [name, handler] : path->second) allow += (allow.empty() ? "" : ", ") + name;
    return ServerResponse{.status = 405, .headers = {{"Allow", allow}}};
  }
  return method->second(request);
}

// Owned by the coroutine that serves it; the server's list holds only weak pointers, so an expired
// entry means that the coroutine has ended.
struct HttpServer::Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool idle = true;  // waiting for the next request
};

// acceptor_ is built from the strand_ member, not from the moved-out parameter, so strand_ must
// stay declared before it.
HttpServer::HttpServer(asio::strand<asio::any_io_executor> strand, Options options)
    : strand_(std::move(strand)), options_(options), acceptor_(strand_) {}

std::expected<std::shared_ptr<HttpServer>, std::string> HttpServer::bind(
    asio::any_io_executor executor, const tcp::endpoint& endpoint, Options options) {
  std::shared_ptr<HttpServer> server(new HttpServer(asio::make_strand(executor), options));
  boost::system::error_code error;
  server->acceptor_.open(endpoint.protocol(), error);
  // On Linux SO_REUSEADDR only lets us bind over connections in TIME_WAIT (a second listener
  // on the port is still refused); SO_REUSEPORT, which would allow one, is never set.
  if (!error) server->acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) server->acceptor_.bind(endpoint, error);
  if (!error) server->acceptor_.listen(asio::socket_base::max_listen_connections, error);
  // Read back after binding, because with port 0 the system has only now chosen the port.
  if (!error) server->local_endpoint_ = server->acceptor_.local_endpoint(error);
  if (error) return std::unexpected(error.message());
  return server;
}

void HttpServer::shutdown() {
  // Only the first call goes on. The flag is set before the dispatch, so the loops can see it even
  // before the sockets are closed.
  if (shutting_down_.exchange(true)) return;
  // The captured pointer keeps the server alive until the strand has run this.
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->close_idle_connections();
  });
}

void HttpServer::close_idle_connections() {
  for (auto& weak : connections_) {
    if (auto connection = weak.lock(); connection && connection->idle) {
      close_socket(connection->stream.socket());
    }
  }
}

bool HttpServer::close_oldest_idle_connection() {
  for (auto& weak : connections_) {
    auto connection = weak.lock();
    // A connection shed earlier stays in the list, still marked idle, until its coroutine ends.
    // Without the open check it would be picked again and nothing new would be freed.
    if (connection && connection->idle && connection->stream.socket().is_open()) {
      close_socket(connection->stream.socket());
      return true;
    }
  }
  return false;
}

runtime::Task<std::expected<void, std::string>> HttpServer::serve(Router router) {
  // The accept loop and every connection run on the strand.
  co_return co_await asio::co_spawn(strand_, serve_on_strand(std::move(router)),
                                    asio::use_awaitable);
}

runtime::Task<std::expected<void, std::string>> HttpServer::serve_on_strand(Router router) {
  auto self = shared_from_this();
  auto shared_router = std::make_shared<const Router>(std::move(router));
  std::expected<void, std::string> outcome;
  asio::steady_timer pause(strand_);
  bool starved = false;  // logged once per run of failed accepts
  while (!shutting_down_.load()) {
    boost::system::error_code error;
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // Closing the acceptor in shutdown() also fails the pending accept, so the flag is tested
    // before an error is treated as a real failure.
    if (error && !shutting_down_.load() && transient_accept_error(error)) {
      if (!starved) log::warn(kTarget, "HTTP server cannot accept for now: {}", error.message());
      starved = true;
      close_oldest_idle_connection();
      pause.expires_after(options_.accept_retry_pause);
      boost::system::error_code ignored;
      // Without this wait the loop would spin, since the next accept is likely to fail at once for
      // the same reason.
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    if (error) {
      if (!shutting_down_.load()) outcome = std::unexpected(error.message());
      break;
    }
    starved = false;
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    // The new connection is served even when no idle one could be closed, so the count can rise
    // above max_connections while all are busy.
    if (open_connections_ >= options_.max_connections) close_oldest_idle_connection();
    auto connection = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(connection);
    ++open_connections_;
    // run_connection uses the server's members, so the completion handler holds self to keep the
    // server alive. The handler runs after a normal end and after an exception alike, which keeps
    // the count right.
    asio::co_spawn(
        strand_, run_connection(connection, shared_router), [self](std::exception_ptr failure) {
          --self->open_connections_;
          if (failure)
            log::error(kTarget, "HTTP connection failed: {}", base::describe_exception(failure));
        });
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // After a failed accept nobody has called shutdown(), so the flag is set here to make the
  // remaining connections stop after their current answer.
  shutting_down_.store(true);
  close_idle_connections();
  // Requests in progress finish; the idle time-out bounds a connection that stalls.
  asio::steady_timer timer(strand_);
  // With the default time-out of 10 s this waits at most about 11 s; sockets still open after that
  // are closed below.
  auto deadline =
      std::chrono::steady_clock::now() + options_.idle_timeout + std::chrono::seconds(1);
  while (open_connections_ > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  for (auto& weak : connections_) {
    if (auto connection = weak.lock()) connection->stream.socket().close(ignored);
  }
  co_return outcome;
}

runtime::Task<void> HttpServer::run_connection(std::shared_ptr<Connection> connection,
                                               std::shared_ptr<const Router> router) {
  // Lives across requests because a read may take in bytes of the next one, which the following
  // pass must find here.
  beast::flat_buffer buffer;
  while (true) {
    // Stays true until a whole request has been read, so a half-received request counts as idle
    // and may be closed.
    connection->idle = true;
    if (shutting_down_.load()) break;
    // A parser holds a single message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(options_.max_request_bytes);
    parser.header_limit(static_cast<std::uint32_t>(options_.max_request_bytes));
    // The deadline is set once for the whole read, covering both the wait for a request and its
    // arrival.
    connection->stream.expires_after(options_.idle_timeout);
    boost::system::error_code error;
    co_await http::async_read(connection->stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, error));
    // Covers a peer that closed, the time-out, a malformed or oversized request and a socket
    // closed by the server; each ends the connection without an answer.
    if (error) break;
    connection->idle = false;
    auto& message = parser.get();

    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    auto question = request.target.find('?');
    // "/cb?code=1" gives path "/cb" and query "code=1". Without "?" the position is npos, so the
    // whole target is the path.
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());

    ServerResponse answer = router->handle(request);
    http::response<http::string_body> reply;
    reply.version(message.version());
    reply.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) reply.insert(name, value);
    reply.body() = std::move(answer.body);
    // Read after the handler has run, so a shutdown begun meanwhile still turns this answer into
    // the last one.
    bool keep_alive = message.keep_alive() && !shutting_down_.load();
    reply.keep_alive(keep_alive);
    // Sets the length header from the body, so it must follow the body assignment.
    reply.prepare_payload();
    // Gives the write its own full time-out instead of what the read left over.
    connection->stream.expires_after(options_.idle_timeout);
    co_await http::async_write(connection->stream, reply,
                               asio::redirect_error(asio::use_awaitable, error));
    if (error || !keep_alive) break;
  }
  close_socket(connection->stream.socket());
}

}  // namespace murmurscope::net
