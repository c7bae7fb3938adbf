/*
 * Runs a scripted HTTP, HTTPS and websocket server as Asio coroutines on one thread. The
 * constructor binds and listens before it starts that thread; an accept coroutine then starts one
 * coroutine per connection, which hands its stream to serve_requests. There a request is parsed,
 * recorded, matched to a script by answer_for and written back, with scripted waits done by timers
 * so that other connections go on meanwhile. Scripts and recordings are shared with the test's
 * threads under mutex_. Open sockets are listed under a mutex of their own, so that stop() can
 * close them and let the coroutines end.
 */
#include "support/http_server/test_http_server.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/test_tls/test_tls.h"

namespace murmurscope::test_support {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The size check comes first because std::equal reads as many characters of `b` as `a` has. The
// casts matter too: std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns a copy of the value. A header that is absent gives nullopt, one sent with no value gives
// an empty string.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct TestHttpServer::Impl {
  asio::io_context io;
  // Built from `io`, so it has to be declared after it.
  tcp::acceptor acceptor{io};
  // Stays empty for Http; the connection code takes the TLS path when it is set.
  std::optional<asio::ssl::context> tls;
  std::mutex sockets_mutex;
  // Not owned: each pointer leads into the stream of a running connection coroutine, and is valid
  // only while its Registration lives.
  std::set<tcp::socket*> sockets;
};

namespace {

// Serves one connection until it closes, fails or the server stops. Works on plain and TLS streams
// alike. The parameters are references held across suspensions, so the caller must co_await this
// to its end. The two callbacks reach members of the server that are private to it.
template <typename Stream>
asio::awaitable<void> serve_requests(
    Stream& stream, TestHttpServer* server, const std::function<void(RecordedRequest&)>& on_request,
    const std::function<ScriptedResponse(const RecordedRequest&)>& answer,
    const std::vector<std::string>& cors_origins, std::uint16_t port, std::atomic<bool>& stopping) {
  // Outlives the single request: a read may take in bytes of the next one, which the following
  // round needs.
  beast::flat_buffer buffer;
  while (!stopping.load()) {
    // A parser handles one message only, hence a new one each round.
    http::request_parser<http::string_body> parser;
    // 64 MiB, well above Beast's default for requests, so that large uploads get through. A larger
    // body makes the read fail and ends the connection without an answer.
    parser.body_limit(64u * 1024u * 1024u);
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    // Also the normal way out, when the client closes a kept-alive connection or stop() closes the
    // socket.
    if (ec) co_return;
    auto& message = parser.get();

    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // For "/a?b=1" the mark is at 2, giving path "/a" and query "b=1". Without a mark, find
    // returns npos and the path is the whole target. Routes are looked up by path, so the query
    // plays no part in the match.
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    request.local_port = port;

    if (beast::websocket::is_upgrade(message)) {
      // A copy, so a later websocket() call for this path does not change a connection already
      // open. An upgrade to a path with no script falls through and is answered like an ordinary
      // request.
      auto script = server->websocket_script(request.path);
      if (script) {
        on_request(request);
        // Wraps the stream by reference; the caller still owns it and its registration.
        beast::websocket::stream<Stream&> socket(stream);
        boost::system::error_code ws_error;
        // The upgrade request has been read already, so it is passed in rather than read again.
        co_await socket.async_accept(message, asio::redirect_error(asio::use_awaitable, ws_error));
        if (ws_error) co_return;
        for (const auto& text : script->greeting) {
          co_await socket.async_write(asio::buffer(text),
                                      asio::redirect_error(asio::use_awaitable, ws_error));
          if (ws_error) co_return;
        }
        while (!stopping.load()) {
          beast::flat_buffer frame;
          co_await socket.async_read(frame, asio::redirect_error(asio::use_awaitable, ws_error));
          if (ws_error) co_return;
          std::string text = beast::buffers_to_string(frame.data());
          // Recorded before any reply goes out, so a client that has the reply can count on the
          // text being in websocket_texts().
          server->record_websocket_text(request.path, text);
          if (!script->reply) continue;
          for (const auto& answer_text : script->reply(text)) {
            co_await socket.async_write(asio::buffer(answer_text),
                                        asio::redirect_error(asio::use_awaitable, ws_error));
            if (ws_error) co_return;
          }
        }
        // The connection has left HTTP and cannot go back to the request loop.
        co_return;
      }
    }

    std::optional<std::string> origin = request.header("Origin");
    // Origins must match exactly, including scheme, port and letter case.
    bool cors = origin &&
                std::find(cors_origins.begin(), cors_origins.end(), *origin) != cors_origins.end();

    http::response<http::string_body> reply;
    reply.version(message.version());
    reply.keep_alive(message.keep_alive());

    // An OPTIONS request that lacks either header is no preflight and goes on to the routes.
    if (request.method == "OPTIONS" && origin && request.header("Access-Control-Request-Method")) {
      // A preflight is answered by the server itself and not recorded as a service call.
      reply.result(cors ? http::status::no_content : http::status::forbidden);
      if (cors) {
        // The origin is echoed rather than answered with "*", because browsers refuse the wildcard
        // for requests with credentials.
        reply.set("Access-Control-Allow-Origin", *origin);
        reply.set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        reply.set("Access-Control-Allow-Headers",
                  request.header("Access-Control-Request-Headers").value_or("*"));
        reply.set("Access-Control-Allow-Credentials", "true");
        reply.set("Access-Control-Max-Age", "600");
        // The answer depends on the origin, so a cache must not give it to another one.
        reply.set("Vary", "Origin");
      }
      reply.prepare_payload();
      co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !reply.keep_alive()) co_return;
      continue;
    }

    // Recorded before the answer is worked out, so wait_for_requests() also sees requests whose
    // answer is delayed, gated or never sent.
    on_request(request);
    ScriptedResponse scripted = answer(request);

    auto executor = co_await asio::this_coro::executor;
    // Checked first, so it wins over never_answer, the delay and the gate.
    if (scripted.close_without_answer) co_return;
    if (scripted.never_answer) {
      // Silent until the server stops (stop() closes the socket, which ends this read).
      asio::steady_timer idle(executor);
      // No read is pending here; the loop wakes every 20 ms to look at the stop flag.
      while (!stopping.load()) {
        idle.expires_after(std::chrono::milliseconds(20));
        co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return;
    }
    if (scripted.delay.count() > 0) {
      // In short steps, so that stop() never waits for a long scripted delay.
      auto until = std::chrono::steady_clock::now() + scripted.delay;
      asio::steady_timer timer(executor);
      while (std::chrono::steady_clock::now() < until && !stopping.load()) {
        // A 25 ms delay is waited in steps of about 10, 10 and 5 ms.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (stopping.load()) co_return;
    }
    // Comes after the delay, so a response with both waits for the delay first and then for the
    // gate.
    if (scripted.gate) {
      asio::steady_timer poll(executor);
      while (!scripted.gate->is_open() && !stopping.load()) {
        poll.expires_after(std::chrono::milliseconds(2));
        co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (stopping.load()) co_return;
    }

    reply.result(static_cast<unsigned>(scripted.status));
    // insert keeps repeated names, such as two Set-Cookie headers. The CORS lines below use set,
    // which replaces a scripted header of the same name.
    for (const auto& [name, value] : scripted.headers) reply.insert(name, value);
    if (cors) {
      reply.set("Access-Control-Allow-Origin", *origin);
      reply.set("Access-Control-Allow-Credentials", "true");
      reply.set("Vary", "Origin");
    }
    // These statuses carry no body; HTTP/1.1 would misread one.
    bool bodiless = scripted.status == 204 || scripted.status == 304 || scripted.status < 200;
    // A body scripted for such a status is dropped, while its headers are still sent.
    if (!bodiless) reply.body() = std::move(scripted.body);
    // Sets the length header from the body, so it must follow the body.
    reply.prepare_payload();
    co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !reply.keep_alive()) co_return;
  }
}

}  // namespace

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

// When this returns, the port is known and clients can connect. A failure to open, bind or listen,
// such as a given port already in use, throws from here before any thread exists.
TestHttpServer::TestHttpServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (options_.scheme == Scheme::Https) {
    const TestCertificates& certificates =
        options_.certificates ? *options_.certificates : test_certificates();
    impl_->tls.emplace(certificates.server_context());
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options_.port);
  impl_->acceptor.open(endpoint.protocol());
  // Lets a given port be bound again soon after an earlier server on it has closed.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Read back from the socket, because with port 0 the system picks the number at bind.
  port_ = impl_->acceptor.local_endpoint().port();

  auto on_request = [this](RecordedRequest& request) { record(request); };
  auto answer = [this](const RecordedRequest& request) { return answer_for(request); };

  // Spawned before the thread starts: run() returns at once when the context has no work.
  asio::co_spawn(
      impl_->io,
      [this, on_request, answer]() -> asio::awaitable<void> {
        while (!stopping_.load()) {
          boost::system::error_code ec;
          tcp::socket socket =
              co_await impl_->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
          // Closing the acceptor in stop() fails the pending accept and ends the loop here.
          if (ec) co_return;
          // Counted before the TLS handshake, so a client that rejects the certificate counts as
          // well.
          connections_.fetch_add(1);
          asio::co_spawn(
              impl_->io,
              [this, socket = std::move(socket), on_request,
               answer]() mutable -> asio::awaitable<void> {
                // Registered for stop(), which closes every socket still open.
                struct Registration {
                  Impl* impl;
                  tcp::socket* socket;
                  Registration(Impl* i, tcp::socket* s) : impl(i), socket(s) {
                    std::lock_guard lock(impl->sockets_mutex);
                    impl->sockets.insert(socket);
                  }
                  ~Registration() {
                    std::lock_guard lock(impl->sockets_mutex);
                    impl->sockets.erase(socket);
                  }
                };
                try {
                  if (impl_->tls) {
                    asio::ssl::stream<beast::tcp_stream> stream(
                        beast::tcp_stream(std::move(socket)), *impl_->tls);
                    // Must be declared after the stream: it is then destroyed first, and stop()
                    // cannot meet a pointer to a socket that is gone.
                    Registration registration(impl_.get(),
                                              &beast::get_lowest_layer(stream).socket());
                    boost::system::error_code handshake_error;
                    co_await stream.async_handshake(
                        asio::ssl::stream_base::server,
                        asio::redirect_error(asio::use_awaitable, handshake_error));
                    if (!handshake_error) {
                      co_await serve_requests(stream, this, on_request, answer,
                                              options_.cors_origins, port_, stopping_);
                    }
                  } else {
                    beast::tcp_stream stream(std::move(socket));
                    Registration registration(impl_.get(), &stream.socket());
                    co_await serve_requests(stream, this, on_request, answer, options_.cors_origins,
                                            port_, stopping_);
                    boost::system::error_code ignored;
                    // The error is ignored because the client or stop() may have closed the socket
                    // already.
                    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                  }
                } catch (const std::exception& error) {
                  // An exception from a request handler ends up here and costs only its own
                  // connection.
                  std::fprintf(stderr, "test http server connection: %s\n", error.what());
                }
              },
              asio::detached);
        }
      },
      asio::detached);

  thread_ = std::thread([this] {
    try {
      impl_->io.run();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "test http server: %s\n", error.what());
    }
  });
}

TestHttpServer::~TestHttpServer() { stop(); }

std::string TestHttpServer::base_url() const {
  if (options_.scheme == Scheme::Https) return "https://localhost:" + std::to_string(port_);
  return "http://127.0.0.1:" + std::to_string(port_);
}

// The handler returns a new copy for each request, because serve_requests moves the body out. The
// copies share one gate, so once opened it holds back none of the later answers.
void TestHttpServer::route(std::string method, std::string path, ScriptedResponse response) {
  route(std::move(method), std::move(path),
        RequestHandler([response](const RecordedRequest&) { return response; }));
}

// Replaces the standing answer only; answers still queued for the route are served first. Method
// and path are matched by letter case.
void TestHttpServer::route(std::string method, std::string path, RequestHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}].standing = std::move(handler);
}

void TestHttpServer::enqueue(std::string method, std::string path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}].queued.push_back(std::move(response));
}

// Queued answers go first, then the standing one, then the fallback, then 404. With a queued 500
// and a standing 200, the first request gets 500 and the next 200. A route whose queue has run out
// and that has no standing answer goes to the fallback too.
ScriptedResponse TestHttpServer::answer_for(const RecordedRequest& request) {
  std::optional<RequestHandler> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = routes_.find({request.method, request.path});
    if (found != routes_.end()) {
      if (!found->second.queued.empty()) {
        ScriptedResponse next = std::move(found->second.queued.front());
        found->second.queued.erase(found->second.queued.begin());
        return next;
      }
      handler = found->second.standing;
    }
  }
  // Called on a copy with mutex_ released, so a handler may use route(), requests() and the like
  // without deadlock. It runs on the server's only thread, so a handler that blocks holds up all
  // connections.
  if (handler) return (*handler)(request);
  std::optional<RequestHandler> fallback;
  {
    std::lock_guard lock(mutex_);
    fallback = fallback_;
  }
  if (fallback) return (*fallback)(request);
  ScriptedResponse missing;
  missing.status = 404;
  return missing;
}

void TestHttpServer::fallback(RequestHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void TestHttpServer::websocket(std::string path, WebSocketScript script) {
  std::lock_guard lock(mutex_);
  websockets_[std::move(path)] = std::move(script);
}

std::optional<WebSocketScript> TestHttpServer::websocket_script(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = websockets_.find(path);
  if (found == websockets_.end()) return std::nullopt;
  return found->second;
}

void TestHttpServer::record_websocket_text(const std::string& path, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    websocket_texts_[path].push_back(text);
  }
  recorded_.notify_all();
}

// A path that has received nothing gives an empty list.
std::vector<std::string> TestHttpServer::websocket_texts(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = websocket_texts_.find(path);
  return found == websocket_texts_.end() ? std::vector<std::string>{} : found->second;
}

// Notifies after the lock is released, so a woken waiter can take it at once.
void TestHttpServer::record(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  recorded_.notify_all();
}

// A snapshot; requests that arrive later do not show in it.
std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Counts what is recorded now, not what arrives during the call, so it returns true at once when
// enough are there. Preflights do not count.
bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Later waits count from zero again. Websocket texts and the connection count are kept.
void TestHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TestHttpServer::stop() {
  // Only the first call does the work; the destructor's call after an explicit stop() returns
  // here.
  if (stopping_.exchange(true)) return;
  // Posted so that the acceptor and sockets are touched on the server thread, which is using them.
  // Closing makes pending reads and writes fail, and their coroutines then return and take their
  // sockets off the list.
  asio::post(impl_->io, [this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    std::lock_guard lock(impl_->sockets_mutex);
    for (tcp::socket* socket : impl_->sockets) {
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
    }
  });
  // Connections end on their own once their sockets are closed; the bound covers a stuck one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The context counts as stopped once run() has no work left, that is, when the accept loop and
  // the connections have ended.
  while (!impl_->io.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Makes run() return even if a connection is still waiting, so that the join does not wait for
  // it.
  impl_->io.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace murmurscope::test_support
