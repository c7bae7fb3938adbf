/*
 * Tests the HTTP server over real loopback sockets: routing, keep-alive, shutdown, idle time-out
 * and a port already taken. The server runs on the fixture's runtime while the test thread drives
 * a blocking client with its own io_context, so waiting in the client does not hold up the server.
 * A serving test binds, spawns serve() as a future, talks to the server, calls shutdown() and then
 * waits on that future with a bound to see that serving ended.
 */
#include "net/http_server/http_server.h"

#include <future>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace murmurscope::net {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A plain keep-alive client on its own socket (blocking, with a receive time-out).
struct RawClient {
  explicit RawClient(std::uint16_t port) : socket(io) {
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  http::response<http::string_body> send(http::verb verb, std::string target) {
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.keep_alive(true);
    http::write(socket, request);
    http::response<http::string_body> response;
    // The read may take in bytes past the end of this response, so the buffer is a member and
    // keeps them for the next call.
    http::read(socket, buffer, response);
    return response;
  }
  // True when the server closed the connection (EOF) within the socket's time-out.
  bool closed_by_server() {
    // If a byte does arrive, the error stays clear and the result is false. A reset counts as
    // closed, just like an orderly end.
    char byte;
    boost::system::error_code error;
    socket.read_some(boost::asio::buffer(&byte, 1), error);
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }
  // Declared before the socket, whose constructor needs an io_context that already exists.
  boost::asio::io_context io;
  tcp::socket socket;
  beast::flat_buffer buffer;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port; tests learn it from port().
  std::shared_ptr<HttpServer> bind(HttpServer::Options options = {}) {
    auto server = HttpServer::bind(runtime_.executor(),
                                   {boost::asio::ip::address_v4::loopback(), 0}, options);
    EXPECT_TRUE(server.has_value());
    return *server;
  }
  std::future<std::expected<void, std::string>> serve(const std::shared_ptr<HttpServer>& server) {
    Router router;
    router.add("GET", "/hello", [](const ServerRequest& request) {
      return ServerResponse{.status = 200,
                            .headers = {{"Content-Type", "text/plain"}},
                            .body = "hi " + request.query};
    });
    return runtime_.spawn_future(server->serve(std::move(router)));
  }
  runtime::Runtime runtime_{2, 1, "test-runtime"};
};

TEST_F(HttpServerTest, RoutesByPathThenMethod) {
  auto server = bind();
  EXPECT_EQ(server->local_endpoint().address().to_string(), "127.0.0.1");
  auto served = serve(server);
  RawClient client(server->port());
  // The query takes no part in the route match, and the handler gets it without the question mark:
  // "x=1".
  auto ok = client.send(http::verb::get, "/hello?x=1");
  EXPECT_EQ(ok.result_int(), 200u);
  EXPECT_EQ(ok.body(), "hi x=1");
  // A known path with the wrong method gives 405, an unknown path 404.
  EXPECT_EQ(client.send(http::verb::post, "/hello").result_int(), 405u);
  EXPECT_EQ(client.send(http::verb::get, "/favicon.ico").result_int(), 404u);
  server->shutdown();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
}

TEST_F(HttpServerTest, ShutdownClosesIdleKeepAliveConnectionsAndEnds) {
  auto server = bind();
  auto served = serve(server);
  RawClient idle(server->port());
  EXPECT_EQ(idle.send(http::verb::get, "/hello").result_int(), 200u);  // now idle, kept alive
  server->shutdown();
  ASSERT_EQ(served.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(idle.closed_by_server());
  // Nobody listens any more.
  boost::asio::io_context io;
  tcp::socket probe(io);
  boost::system::error_code error;
  probe.connect({boost::asio::ip::address_v4::loopback(), server->port()}, error);
  EXPECT_EQ(error, boost::asio::error::connection_refused);
}

TEST_F(HttpServerTest, SilentConnectionsTimeOut) {
  // The client sends nothing at all, so only the 150 ms idle limit can close it.
  auto server = bind({.idle_timeout = 150ms});
  auto served = serve(server);
  RawClient silent(server->port());
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  server->shutdown();
  ASSERT_EQ(served.wait_for(3s), std::future_status::ready);
}

TEST_F(HttpServerTest, APortInUseIsAnError) {
  auto first = bind();
  // The first server never serves here; binding alone is enough to hold the port.
  auto second = HttpServer::bind(runtime_.executor(),
                                 {boost::asio::ip::address_v4::loopback(), first->port()});
  ASSERT_FALSE(second.has_value());
  EXPECT_FALSE(second.error().empty());
}

}  // namespace
}  // namespace murmurscope::net
