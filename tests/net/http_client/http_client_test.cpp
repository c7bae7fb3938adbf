/*
 * Tests the HTTP client against local servers with scripted answers. Requests are coroutine tasks:
 * run() puts one on a runtime and blocks the test thread for its result, and the fixture's send()
 * wraps that for a single request. Most tests then check both ends, the result or error kind the
 * caller gets and the requests the server saw, because a refusal should often happen before
 * anything is sent. Later tests cover time limits, cancellation and a runtime that ends during a
 * transfer. The file closes with status texts and the test server's own CORS answers.
 */
#include "net/http_client/http_client.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/with_timeout.h"
#include "support/http_server/test_http_server.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::net {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Bridges coroutine code and a plain test: spawns the task, waits for its future and returns the
// value. The bound keeps a hung task from blocking the whole test run.
template <typename T>
T run(runtime::Runtime& runtime, runtime::Task<T> task, std::chrono::seconds bound = 20s) {
  auto future = runtime.spawn_future(std::move(task));
  // There is no T to return when the task is late, so the process is aborted once the failure has
  // been recorded.
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish within its bound";
    std::abort();
  }
  return future.get();
}

std::shared_ptr<HttpClient> client_with(HttpClientOptions options) {
  auto client = make_http_client(std::move(options));
  EXPECT_TRUE(client.has_value());
  return *client;
}

// Options for a client that accepts the test servers' default certificates. Tests that need an
// unknown issuer or another CA build their own options instead.
HttpClientOptions trusting_test_ca() {
  HttpClientOptions options;
  options.ca_file = test_support::test_certificates().ca_file.string();
  return options;
}

TEST(BodyText, ReadsTheBodyInTheCharsetOfItsContentType) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string text;
  };
  // The byte E9 is é in Latin-1 and becomes C3 A9 in UTF-8. Without a charset the body is read as
  // UTF-8, and the invalid byte FF turns into the replacement character EF BF BD. The literals
  // around "b" are split because a hex escape would otherwise take in the b as another digit. The
  // last row shows that the parameter name may be capitalised and its value quoted.
  const Case cases[] = {
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain;Charset=\"latin1\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    HttpResponse response{.status = 500, .body = c.body};
    if (c.content_type) response.headers.push_back({"content-type", *c.content_type});
    EXPECT_EQ(body_text(response), c.text) << c.content_type.value_or("no content type");
  }
}

// Gives each test its own runtime. A test makes its own servers and clients, so request counts
// start at zero in each.
class HttpClientTest : public ::testing::Test {
 protected:
  // Blocks until the request has finished, so the server's record can be read straight after it
  // returns.
  HttpResult send(const std::shared_ptr<HttpClient>& client, HttpRequest request) {
    return run(runtime_, client->request(std::move(request)));
  }
  runtime::Runtime runtime_{2, 1, "test-runtime"};
};

// Checks the exact headers of a POST without a body, including those the client must keep libcurl
// from adding.
TEST_F(HttpClientTest, SendsMergedHeadersAndEmptyPostBodyOverHttps) {
  TestHttpServer server({.scheme = TestHttpServer::Scheme::Https});
  server.route("POST", "/api/echo", ScriptedResponse::json(201, R"({"ok":true})"));
  auto options = trusting_test_ca();
  // The request below sends "x-client-name" in lower case. It must replace this default, so names
  // are matched without regard to case, while "Accept" is untouched and passes through.
  options.default_headers = {{"Accept", "application/json"}, {"X-Client-Name", "windows"}};
  auto client = client_with(options);

  auto result =
      send(client, {.method = HttpMethod::Post,
                    .url = server.url("/api/echo?x=1"),
                    .headers = {{"x-client-name", "override"}, {"Authorization", "Bearer t"}}});
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, R"({"ok":true})");
  EXPECT_EQ(result->header("content-type"), "application/json");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/echo?x=1");
  EXPECT_EQ(seen.body, "");
  // An empty POST still states its length, so the server need not guess whether a body follows.
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);  // libcurl's form type is suppressed
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("X-Client-Name"), "override");
  EXPECT_EQ(seen.header("Authorization"), "Bearer t");
  // libcurl can announce a body with "Expect: 100-continue" and then wait for a go-ahead; no such
  // header may be sent.
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
}

// The method name and the body must arrive unchanged. PUT and PATCH carry content, while DELETE
// and GET check that an empty body stays empty.
TEST_F(HttpClientTest, SendsBodiesWithEveryMethod) {
  TestHttpServer server;
  for (const char* method : {"PUT", "PATCH", "DELETE", "GET"})
    server.route(method, "/x", ScriptedResponse{});
  auto client = client_with({});
  struct Case {
    HttpMethod method;
    const char* name;
    std::string body;
  };
  for (const auto& c :
       {Case{HttpMethod::Put, "PUT", "payload"}, Case{HttpMethod::Patch, "PATCH", "{}"},
        Case{HttpMethod::Delete, "DELETE", ""}, Case{HttpMethod::Get, "GET", ""}}) {
    // Lets requests[0] below refer to this row's request alone.
    server.clear_requests();
    auto result = send(client, {.method = c.method, .url = server.url("/x"), .body = c.body});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
    EXPECT_EQ(result->status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.name);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// Checks the two halves of certificate verification apart from each other: first an unknown issuer
// with a matching name, then a known issuer with the wrong name.
TEST_F(HttpClientTest, TlsVerifiesTheIssuerAndTheHostName) {
  TestHttpServer trusted({.scheme = TestHttpServer::Scheme::Https});
  trusted.route("GET", "/", ScriptedResponse{});

  // The system store does not know the test CA.
  auto system_store = client_with({});
  auto untrusted = send(system_store, {.url = trusted.url("/")});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, HttpError::Kind::Tls) << untrusted.error().debug();

  // A certificate from a trusted CA for another name.
  auto other = test_support::make_test_certificates({"other.invalid"});
  TestHttpServer misnamed({.scheme = TestHttpServer::Scheme::Https, .certificates = other.get()});
  misnamed.route("GET", "/", ScriptedResponse{});
  HttpClientOptions options;
  // This client trusts the CA that signed the certificate, so the name "other.invalid" is the only
  // thing left to fail.
  options.ca_file = other->ca_file.string();
  auto result = send(client_with(options), {.url = misnamed.url("/")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::Tls) << result.error().debug();
  // The check belongs to the handshake, so the failure comes before any request data reaches the
  // server.
  EXPECT_EQ(misnamed.request_count(), 0u);
}

TEST_F(HttpClientTest, RedirectToAnotherHostDropsTheBearerHeader) {
  TestHttpServer landing({.scheme = TestHttpServer::Scheme::Https});
  landing.route("POST", "/landing", ScriptedResponse{});
  landing.route("GET", "/landing", ScriptedResponse{});
  TestHttpServer origin({.scheme = TestHttpServer::Scheme::Https});
  // The origin is reached as 127.0.0.1, the landing server as localhost: another host.
  origin.route("POST", "/start",
               ScriptedResponse{.status = 307, .headers = {{"Location", landing.url("/landing")}}});
  // A relative Location resolves against the current address, so host and port stay the same.
  origin.route("GET", "/same-host",
               ScriptedResponse{.status = 302, .headers = {{"Location", "/landing"}}});
  origin.route("GET", "/landing", ScriptedResponse{});
  auto client = client_with(trusting_test_ca());
  // Built by hand so that the request names the host by number, whatever name url() would use.
  std::string origin_base = "https://127.0.0.1:" + std::to_string(origin.port());

  auto result = send(client, {.method = HttpMethod::Post,
                              .url = origin_base + "/start",
                              .headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}}});
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(result->status, 200);
  auto landed = landing.requests();
  // A 307 keeps the method and leads here. The header checks read this one landed request.
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(landed[0].header("X-Keep"), "1");

  // On the same host the header stays.
  auto same = send(
      client, {.url = origin_base + "/same-host", .headers = {{"Authorization", "Bearer secret"}}});
  ASSERT_TRUE(same.has_value());
  auto seen = origin.requests();
  // The origin has now seen "/start", "/same-host" and then the redirected "/landing", so index 2
  // is the request sent after the redirect.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].path, "/landing");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer secret");
}

// A downgrade would send the request in clear text. It must end as a Redirect error, with the
// plain server never contacted.
TEST_F(HttpClientTest, RedirectFromHttpsToHttpIsRefused) {
  TestHttpServer plain;
  plain.route("GET", "/landing", ScriptedResponse{});
  TestHttpServer origin({.scheme = TestHttpServer::Scheme::Https});
  origin.route("GET", "/start",
               ScriptedResponse{.status = 302, .headers = {{"Location", plain.url("/landing")}}});
  auto result = send(client_with(trusting_test_ca()), {.url = origin.url("/start")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::Redirect) << result.error().debug();
  EXPECT_EQ(plain.request_count(), 0u);
}

// Checks that the address which is judged is also the address which is used. Spellings that URL
// readers may take differently are refused outright, and the redirect rule goes by the parsed
// scheme, not by how the text begins.
TEST_F(HttpClientTest, AddressIsReadOnceAndRedirectsFollowItsParsedScheme) {
  TestHttpServer plain;
  plain.route("PUT", "/landing", ScriptedResponse{});
  TestHttpServer origin({.scheme = TestHttpServer::Scheme::Https});
  origin.route("PUT", "/start",
               ScriptedResponse{.status = 307, .headers = {{"Location", plain.url("/landing")}}});
  auto client = client_with(trusting_test_ca());
  const std::string host_port = "127.0.0.1:" + std::to_string(origin.port());
  struct Case {
    std::string url;
    HttpError::Kind kind;
    bool reaches_origin;
  };
  // The first two rows are valid: an upper-case scheme is still https, and "/x/../start" reduces
  // to "/start". Both reach the origin and fail only at its redirect to http. The others, with
  // missing or backward slashes, user info, a tab or a line break, are rejected before a
  // connection is made.
  const Case cases[] = {
      {"HTTPS://" + host_port + "/start", HttpError::Kind::Redirect, true},
      {"https://" + host_port + "/x/../start", HttpError::Kind::Redirect, true},
      {"https:/" + host_port + "/start", HttpError::Kind::InvalidRequest, false},
      {"https:" + host_port + "/start", HttpError::Kind::InvalidRequest, false},
      {"https:\\\\" + host_port + "/start", HttpError::Kind::InvalidRequest, false},
      {"https://" + host_port + "\\start", HttpError::Kind::InvalidRequest, false},
      {"https://user@" + host_port + "/start", HttpError::Kind::InvalidRequest, false},
      {"https://" + host_port + "/st\tart", HttpError::Kind::InvalidRequest, false},
      {"https://" + host_port + "/start\r\nX-Injected: 1", HttpError::Kind::InvalidRequest, false},
  };
  // Running total of requests expected at the origin: 1 after the first row, 2 after the second,
  // and still 2 through the refused ones.
  std::size_t reached = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A 307 repeats the method and the body, so following it would have sent this text over plain
    // http.
    auto result = send(client, {.method = HttpMethod::Put, .url = c.url, .body = "transcript"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().debug();
    if (c.reaches_origin) ++reached;
    EXPECT_EQ(origin.request_count(), reached);
    EXPECT_EQ(plain.request_count(), 0u);
  }
  // A plain http address may still be sent on to https, never the other way.
  TestHttpServer secure_landing({.scheme = TestHttpServer::Scheme::Https});
  secure_landing.route("GET", "/landing", ScriptedResponse{});
  TestHttpServer plain_origin;
  plain_origin.route(
      "GET", "/start",
      ScriptedResponse{.status = 302, .headers = {{"Location", secure_landing.url("/landing")}}});
  // The rule works in one direction only: going from http to https is followed and succeeds.
  auto upgraded = send(client, {.url = plain_origin.url("/start")});
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error().debug();
  EXPECT_EQ(secure_landing.request_count(), 1u);
}

// A server that takes the request and never replies must not hold the caller past total_timeout,
// and the error texts must not contain the bearer value.
TEST_F(HttpClientTest, TotalTimeOutEndsASilentServerWithoutLeakingHeaders) {
  TestHttpServer server;
  server.route("POST", "/silent", ScriptedResponse{.never_answer = true});
  auto client = client_with({});
  auto started = std::chrono::steady_clock::now();
  auto result = send(client, {.method = HttpMethod::Post,
                              .url = server.url("/silent"),
                              .headers = {{"Authorization", "Bearer top-secret"}},
                              .total_timeout = 300ms});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout);
  EXPECT_THAT(result.error().display(), Not(HasSubstr("top-secret")));
  EXPECT_THAT(result.error().debug(), Not(HasSubstr("top-secret")));
  // The lower bound sits slightly under the 300 ms limit to allow for timer slack, and shows that
  // the client did wait. The upper bound is generous for slow machines.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 5s);
}

// Separates the connect limit from the total limit: here the TCP handshake itself stalls, so no
// request can be sent at all.
TEST_F(HttpClientTest, ConnectTimeOutAppliesWhenTheHandshakeNeverCompletes) {
  // A listener that never accepts, with its tiny backlog already filled: further SYNs are dropped.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero at this point, so the kernel picks a free one; getsockname below reads
  // it back for the fillers and the client.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a plain connect would hang the test itself on the handshakes that are
    // meant to stall.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  // Once the first filler is through the handshake the queue is full: later handshakes stall.
  pollfd first{.fd = fillers.front(), .events = POLLOUT, .revents = 0};
  // POLLOUT is raised once the connect attempt has finished. Going on earlier could let the client
  // under test take the free place in the queue.
  ASSERT_EQ(::poll(&first, 1, 5000), 1);

  // This limit belongs to the client and not to a single request, unlike total_timeout.
  auto client = client_with({.connect_timeout = 300ms});
  auto started = std::chrono::steady_clock::now();
  auto result =
      send(client, {.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  // A stalled handshake counts as Timeout; Connect is the kind expected for a refused connection.
  EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout) << result.error().debug();
  EXPECT_LT(elapsed, 5s);
  for (int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectError) {
  std::uint16_t port;
  {
    // The server lives only in this block. It supplies a port number and then shuts down, so by
    // the time of the request nothing should be listening there.
    TestHttpServer closed;
    port = closed.port();
  }
  auto result = send(client_with({}), {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::Connect) << result.error().debug();
}

// When the time limit wins, the transfer itself has to stop, not just the waiting for it. The
// elapsed time tells the two apart.
TEST_F(HttpClientTest, CancellationByTimeLimitAbortsTheTransfer) {
  TestHttpServer server;
  server.route("POST", "/silent", ScriptedResponse{.never_answer = true});
  server.route("GET", "/after", ScriptedResponse{});
  auto client = client_with({});
  auto started = std::chrono::steady_clock::now();
  // with_timeout waits for the cancelled branch, so a transfer that kept running would hold it
  // for the whole 30 s total time-out.
  auto limited =
      run(runtime_, runtime::with_timeout(200ms, client->request({.method = HttpMethod::Post,
                                                                  .url = server.url("/silent"),
                                                                  .total_timeout = 30s})));
  auto elapsed = std::chrono::steady_clock::now() - started;
  // No value means that the limit ended first and no HTTP result was delivered.
  EXPECT_FALSE(limited.has_value());
  // Far above the 200 ms limit but far below 30 s, so it fails only if the cancelled transfer kept
  // running.
  EXPECT_LT(elapsed, 3s);
  // Aborting one transfer must leave the shared client usable for the next.
  auto after = send(client, {.url = server.url("/after")});
  ASSERT_TRUE(after.has_value()) << after.error().debug();
  EXPECT_EQ(after->status, 200);
}

// Several requests are in flight on one client at the same time. Different bodies for the two
// paths would reveal an answer delivered to the wrong caller.
TEST_F(HttpClientTest, ConcurrentRequestsShareOneClient) {
  TestHttpServer server;
  server.route("GET", "/slow", ScriptedResponse{.body = "slow", .delay = 200ms});
  server.route("GET", "/fast", ScriptedResponse{.body = "fast"});
  auto client = client_with({});
  std::vector<std::future<HttpResult>> results;
  // Odd indexes ask for "/slow" and even ones for "/fast". All six are spawned before the first
  // result is collected, so they can overlap.
  for (int i = 0; i < 6; ++i) {
    results.push_back(
        runtime_.spawn_future(client->request({.url = server.url(i % 2 ? "/slow" : "/fast")})));
  }
  for (int i = 0; i < 6; ++i) {
    // Checked before get(), which would otherwise block without limit if a request never finished.
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    auto result = results[i].get();
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(result->body, i % 2 ? "slow" : "fast");
  }
}

// A 4096-byte body against a limit of 1024 gives an error, not a shortened body.
TEST_F(HttpClientTest, OversizedBodyIsRefused) {
  TestHttpServer server;
  server.route("GET", "/big", ScriptedResponse{.body = std::string(4096, 'x')});
  auto result = send(client_with({}), {.url = server.url("/big"), .max_response_bytes = 1024});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::TooLarge);
}

// A line break in a value could start a header of its own, so the request is refused as invalid
// and never reaches the server. The message must not repeat the value, which may hold credentials.
TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedWithoutEchoingIt) {
  TestHttpServer server;
  auto result = send(client_with({}),
                     {.url = server.url("/"), .headers = {{"Authorization", "Bearer a\r\nX: y"}}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpError::Kind::InvalidRequest);
  EXPECT_THAT(result.error().display(), Not(HasSubstr("Bearer")));
  EXPECT_EQ(server.request_count(), 0u);
}

// Leaves two traces for the test below: witness shows whether the coroutine frame still exists,
// and resumed shows whether execution ever got past the await.
runtime::Task<void> fetch_and_mark(std::shared_ptr<HttpClient> client, std::string url,
                                   std::shared_ptr<int> witness, std::atomic<bool>& resumed) {
  (void)witness;  // lives as long as this task's frame
  // Named first: GCC 12 frees the members of a braced argument written inside a co_await
  // expression once more when the task is destroyed while suspended there.
  HttpRequest request{.url = std::move(url)};
  (void)co_await client->request(std::move(request));
  resumed = true;
}

// The runtime a request resumes on ends while the transfer runs: the awaiting task goes with the
// runtime's other work, never resumed, and the answer that comes later is posted nowhere.
TEST(HttpClientRuntimeEnd, ARequestInFlightIsAbandonedWithItsRuntime) {
  TestHttpServer server;
  // The server holds back the "/held" answer until the gate is opened, so the test decides that it
  // comes after the runtime has ended.
  auto gate = std::make_shared<test_support::Gate>();
  server.route("GET", "/held", ScriptedResponse{.body = "late", .gate = gate});
  server.route("GET", "/after", ScriptedResponse{.body = "after"});
  auto client = client_with({});
  auto witness = std::make_shared<int>(0);
  std::atomic<bool> resumed{false};
  {
    runtime::Runtime ending(2, 1, "ending-runtime");
    ending.spawn(fetch_and_mark(client, server.url("/held"), witness, resumed));
    // Waits until the request has reached the server. Without this the runtime might end before
    // the transfer began, and the test would prove nothing.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
  }
  // The frame held a second reference through its parameter. A count of 1 means that the frame was
  // destroyed with the runtime.
  EXPECT_EQ(witness.use_count(), 1);
  // Opened only now, so the late answer arrives when its runtime no longer exists.
  gate->open();

  // The client outlives the runtime it was first used on, and must still serve a request from
  // another one.
  runtime::Runtime other(2, 1, "other-runtime");
  auto after = run(other, client->request({.url = server.url("/after")}));
  ASSERT_TRUE(after.has_value()) << after.error().debug();
  EXPECT_EQ(after->body, "after");
  // Checked last, so that the late answer has had the time of a whole further request in which to
  // do harm.
  EXPECT_FALSE(resumed.load());
}

// Codes with a standard phrase get it. Others keep their number with a marker, even within a
// familiar class: 299 is not treated as a 200.
TEST(StatusText, UsesTheStandardPhraseOrMarksTheCodeUnknown) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// Tests the test server itself, since tests that rely on its CORS behaviour need it to answer as a
// browser expects.
TEST(TestHttpServerCors, AnswersPreflightOnlyForConfiguredOrigins) {
  runtime::Runtime runtime(2, 1, "test-runtime");
  TestHttpServer server({.cors_origins = {"murmurscope://localhost"}});
  server.route("POST", "/api", ScriptedResponse{});
  auto client = *make_http_client({});
  // A browser's preflight, sent as a plain Beast client would.
  auto preflight = [&](const std::string& origin) {
    namespace beast = boost::beast;
    // Used for blocking calls only, so the context is never run. Each call of the lambda opens a
    // new connection.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    // The 11 is Beast's way of writing HTTP version 1.1.
    beast::http::request<beast::http::empty_body> request(beast::http::verb::options, "/api", 11);
    request.set("Host", "127.0.0.1");
    request.set("Origin", origin);
    request.set("Access-Control-Request-Method", "POST");
    request.set("Access-Control-Request-Headers", "authorization");
    beast::http::write(stream, request);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    beast::http::read(stream, buffer, response);
    return response;
  };
  auto ok = preflight("murmurscope://localhost");
  EXPECT_EQ(ok.result_int(), 204u);
  EXPECT_EQ(ok["Access-Control-Allow-Origin"], "murmurscope://localhost");
  // The server repeats the header names that the preflight asked for.
  EXPECT_EQ(ok["Access-Control-Allow-Headers"], "authorization");
  EXPECT_EQ(preflight("https://evil.example").result_int(), 403u);
  // Preflights are answered without being recorded, so tests that count requests see only the real
  // ones.
  EXPECT_EQ(server.request_count(), 0u);
  auto allowed =
      run(runtime, client->request({.method = HttpMethod::Post,
                                    .url = server.url("/api"),
                                    .headers = {{"Origin", "murmurscope://localhost"}}}));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->header("Access-Control-Allow-Origin"), "murmurscope://localhost");
  // The server still answers a POST from an origin that is not configured; only the permitting
  // header is absent. Holding the response back from a page would be the browser's part.
  auto other = run(runtime, client->request({.method = HttpMethod::Post,
                                             .url = server.url("/api"),
                                             .headers = {{"Origin", "https://evil.example"}}}));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->header("Access-Control-Allow-Origin"), std::nullopt);
}

}  // namespace
}  // namespace murmurscope::net
