/*
 * Drives the websocket client against a scripted server, over TLS and over plain TCP. A session is
 * written as a coroutine on the fixture's strand, and run() blocks the test thread until it ends
 * and returns its result. The coroutines report by returning text, "ok" or the step that failed,
 * because gtest's ASSERT macros contain a plain return, which a coroutine may not have. What the
 * server saw is then read from its records, which are indexed in order of connection.
 */
#include "net/websocket/websocket_client.h"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "support/realtime_server/realtime_server.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::net::websocket {
namespace {

using namespace std::chrono_literals;
using test_support::RealtimeServer;
using Records = std::vector<test_support::RealtimeConnectionRecord>;
namespace asio = boost::asio;

TEST(WebsocketUrlParse, Table) {
  // Without a port, wss gives 443. A query straight after the host gets the path "/", so "?q"
  // becomes "/?q", and the brackets of an IPv6 host are removed. The refused addresses have a
  // wrong scheme, no host, user information or a port above 65535.
  auto a = parse_websocket_url("wss://example.com/v3/ws?x=1");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->tls);
  EXPECT_EQ(a->host, "example.com");
  EXPECT_EQ(a->port, "443");
  EXPECT_EQ(a->target, "/v3/ws?x=1");
  auto b = parse_websocket_url("ws://[::1]:8080?q");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->host, "::1");
  EXPECT_EQ(b->port, "8080");
  EXPECT_EQ(b->target, "/?q");
  for (const char* bad :
       {"http://x/", "wss://", "wss://user@host/", "ws://host:99999/", "ws://:80/"}) {
    EXPECT_FALSE(parse_websocket_url(bad)) << bad;
  }
}

class WebsocketClientTest : public ::testing::Test {
 protected:
  // An exception that leaves the task is thrown again by get(). After the time-out a failure is
  // recorded, but get() still waits, so the locals the task refers to outlive it.
  template <typename T>
  T run(runtime::Task<T> task) {
    auto future = asio::co_spawn(strand_, std::move(task), asio::use_future);
    if (future.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "task did not finish";
    return future.get();
  }

  runtime::Runtime runtime_{2, 1, "ws-test"};
  // Declared after the runtime because it is built from the runtime's executor.
  asio::strand<asio::any_io_executor> strand_ = asio::make_strand(runtime_.executor());
};

TEST_F(WebsocketClientTest, TlsSessionWithHeadersFramesAndCloseWithoutPayload) {
  RealtimeServer server;
  ConnectOptions options;
  options.headers = {{"Authorization", "secret"}, {"Accept", "application/json"}};
  // The server's certificate comes from its own test authority, so the client must be told to
  // trust that one.
  options.ca_pem = server.ca_pem();
  options.timeout = 3s;
  const std::string url = server.url("/v3/ws?a=1");
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this statement. That is enough only because run() blocks until the task is done;
  // keeping the task for later would leave the captures dangling.
  auto outcome = run([&]() -> runtime::Task<std::string> {
    auto connection = co_await connect(co_await asio::this_coro::executor, url, options);
    if (!connection) co_return "connect: " + connection.error().message;
    auto& c = **connection;
    if (c.handshake_status() != 101) co_return "status";
    // The server speaks first, so its opening message has to be read before the exchange.
    Incoming begin = co_await c.read();
    if (begin.kind != Incoming::Kind::Text || begin.payload.find("Begin") == std::string::npos)
      co_return "begin";
    std::vector<std::uint8_t> bytes(5000, 7);
    if (!co_await c.send_binary(bytes)) co_return "binary";
    if (!co_await c.send_text("{\"type\":\"Terminate\"}")) co_return "text";
    if (auto closed = co_await c.send_close(2s); !closed)
      co_return "close: " + closed.error().message;
    co_return "ok";
  }());
  EXPECT_EQ(outcome, "ok");
  // The server may note the close a little after the client is done, so the record is read only
  // once it is there.
  ASSERT_TRUE(
      server.wait_until([](const Records& r) { return !r.empty() && r[0].close_received; }, 5s));
  auto record = server.records()[0];
  EXPECT_EQ(record.target, "/v3/ws?a=1");
  // The record's keys are lower case, although the header was given as "Authorization"; HTTP
  // header names ignore case.
  EXPECT_EQ(record.headers["authorization"], "secret");
  EXPECT_EQ(record.headers["accept"], "application/json");
  EXPECT_EQ(record.binary_sizes, std::vector<std::size_t>{5000});
  EXPECT_EQ(record.texts, std::vector<std::string>{"{\"type\":\"Terminate\"}"});
  // A close frame without a payload carries no status code.
  EXPECT_FALSE(record.close_code.has_value());
}

TEST_F(WebsocketClientTest, UntrustedCertificateIsRefused) {
  RealtimeServer server;
  auto other_ca = test_support::make_test_certificates({"localhost", "127.0.0.1"});
  ConnectOptions options;
  // The client trusts only an authority that did not sign the server's certificate, so the chain
  // cannot be verified.
  options.ca_pem = other_ca->ca_pem;
  options.timeout = 3s;
  const std::string url = server.url();
  auto outcome = run([&]() -> runtime::Task<std::string> {
    auto connection = co_await connect(co_await asio::this_coro::executor, url, options);
    co_return connection ? std::string("connected") : connection.error().message;
  }());
  EXPECT_TRUE(outcome.starts_with("tls handshake: ")) << outcome;
  // A record may exist, since TCP connects before TLS fails. What must not exist is a connection
  // that got as far as the upgrade.
  EXPECT_FALSE(server.records().empty() && server.records()[0].upgraded);
}

TEST_F(WebsocketClientTest, PlainPeerCloseAndDropComeBackAsItems) {
  RealtimeServer server(
      RealtimeServer::Options{.tls = false, .refuse_status = 401, .send_begin = false});
  ConnectOptions options;
  options.timeout = 3s;
  const std::string url = server.url();
  auto outcome = run([&]() -> runtime::Task<std::string> {
    auto executor = co_await asio::this_coro::executor;
    auto first = co_await connect(executor, url, options);
    if (!first) co_return "connect: " + first.error().message;
    // With send_begin off, this is the first message on the connection, so the next read must
    // return it.
    server.send_text(0, "hello");
    Incoming text = co_await (*first)->read();
    if (text.kind != Incoming::Kind::Text || text.payload != "hello") co_return "text";
    server.close(0, 4000);
    Incoming closed = co_await (*first)->read();
    if (closed.kind != Incoming::Kind::Close || !closed.close_frame ||
        closed.close_frame->code != 4000)
      co_return "close";
    // Answering a close that the peer began must succeed, not count as an error on a finished
    // connection.
    if (!co_await (*first)->send_close(1s)) co_return "close after peer close";

    auto second = co_await connect(executor, url, options);
    if (!second) co_return "reconnect";
    // Index 1 is the second connection, counted from zero. It is dropped without a close frame,
    // and depending on how the socket ends this may show as an end or as an error, so both are
    // accepted.
    server.drop(1);
    Incoming end = co_await (*second)->read();
    if (end.kind != Incoming::Kind::End && end.kind != Incoming::Kind::Error) co_return "end";
    co_return "ok";
  }());
  EXPECT_EQ(outcome, "ok");
}

TEST_F(WebsocketClientTest, RefusedAndStalledHandshakesFail) {
  RealtimeServer server;
  // One entry is used for each handshake that reaches the server. The attempt with the bad header
  // does not get that far, so Refuse and Stall fall to the two attempts in the loop.
  server.script_handshakes({RealtimeServer::Handshake::Refuse, RealtimeServer::Handshake::Stall});
  ConnectOptions options;
  options.ca_pem = server.ca_pem();
  options.timeout = 2s;  // room for the refused case's TLS handshake on a busy machine
  // CR LF inside the value would end the header line and begin another, so connect() has to refuse
  // it.
  options.headers = {{"Authorization", "a\r\nInjected: yes"}};
  const std::string url = server.url();
  auto outcome = run([&]() -> runtime::Task<std::vector<std::string>> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::string> errors;
    auto injected = co_await connect(executor, url, options);
    errors.push_back(injected ? "connected" : injected.error().message);
    options.headers.clear();
    for (int i = 0; i < 2; ++i) {
      auto connection = co_await connect(executor, url, options);
      errors.push_back(connection ? "connected" : connection.error().message);
    }
    co_return errors;
  }());
  ASSERT_EQ(outcome.size(), 3U);
  EXPECT_EQ(outcome[0], "invalid handshake header `Authorization`");
  EXPECT_NE(outcome[1].find("HTTP 401"), std::string::npos) << outcome[1];
  // The stalled attempt is already past TLS, so its time-out is reported under the websocket step.
  EXPECT_TRUE(outcome[2].starts_with("websocket handshake: ")) << outcome[2];
  EXPECT_EQ(server.connection_count(), 2U);  // the bad header never left the process
}

// Frames a client must refuse are reported by their cause, not by whatever the TLS layer says
// while the connection is torn down.
TEST_F(WebsocketClientTest, RefusedFramesNameTheirCause) {
  RealtimeServer server;
  // The lengths are given because some frames contain zero bytes, which would end a C string
  // early. The last case is a header alone: it announces 0x02000000 = 33554432 bytes, twice the
  // limit, so the refusal must come from the announced length, without waiting for a payload.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\x81\x02\xC3\x28", 4), "refused a text message that is not valid UTF-8"},
      {std::string("\x83\x00", 2), "refused a frame with a reserved opcode"},
      {std::string("\x81\x82\x01\x02\x03\x04\x69\x6B", 8),
       "refused a masked frame from the server"},
      {std::string("\x82\x7F\x00\x00\x00\x00\x02\x00\x00\x00", 10),
       "refused a message larger than 16777216 bytes"},
  };
  ConnectOptions options;
  options.ca_pem = server.ca_pem();
  options.timeout = 3s;
  const std::string url = server.url();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].second);
    auto outcome = run([&]() -> runtime::Task<std::string> {
      auto connection = co_await connect(co_await asio::this_coro::executor, url, options);
      if (!connection) co_return "connect: " + connection.error().message;
      Incoming begin = co_await (*connection)->read();
      if (begin.kind != Incoming::Kind::Text) co_return "begin";
      // Each case opens exactly one connection, so the case number is also the connection's index
      // at the server.
      server.send_raw(i, cases[i].first);
      Incoming refused = co_await (*connection)->read();
      if (refused.kind != Incoming::Kind::Error) co_return incoming_kind_name(refused.kind);
      co_return refused.error;
    }());
    EXPECT_EQ(outcome, cases[i].second);
  }
}

// A send to a peer that stopped reading ends at its bound and drops the connection.
TEST_F(WebsocketClientTest, ASendToAPeerThatStoppedReadingEndsAtItsBound) {
  RealtimeServer::Options server_options;
  // A small receive buffer fills up soon once the peer stops reading.
  server_options.receive_buffer_bytes = 4096;
  RealtimeServer server(server_options);
  server.script_handshakes({RealtimeServer::Handshake::Deaf});
  ConnectOptions options;
  options.ca_pem = server.ca_pem();
  options.timeout = 3s;
  options.send_timeout = 300ms;
  const std::string url = server.url();
  auto outcome = run([&]() -> runtime::Task<std::string> {
    auto connection = co_await connect(co_await asio::this_coro::executor, url, options);
    if (!connection) co_return "connect: " + connection.error().message;
    std::vector<std::uint8_t> frame(1 << 20, 1);
    for (int i = 0; i < 64; ++i) {  // far beyond what the kernel buffers hold
      // The first sends may succeed because the buffers take them in. Which one gets stuck is not
      // fixed, so the first error ends the loop; 64 frames of 1 MiB leave plenty of room for it to
      // come.
      auto sent = co_await (*connection)->send_binary(frame);
      if (!sent) co_return sent.error().message;
    }
    co_return "all sent";
  }());
  EXPECT_EQ(outcome, "send not finished within 300 ms; connection dropped");
}

}  // namespace
}  // namespace murmurscope::net::websocket
