// The loopback HTTP server (the sign-in callback's) with whatever bytes a local program sends
// on one connection: never a crash or a hang; once the client has sent everything, the server
// answers and ends the connection within a bound; what it sends back is HTTP; and it still
// answers a proper request on a new connection afterwards.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "net/http_server/http_server.h"
#include "runtime/runtime.h"

using namespace murmurscope;

namespace {

constexpr std::chrono::milliseconds kEndBound{5000};

struct Server {
  runtime::Runtime runtime{2, 1, "fuzz-http"};
  std::shared_ptr<net::HttpServer> http;

  Server() {
    net::HttpServer::Options options;
    options.idle_timeout = std::chrono::milliseconds(2000);
    auto bound = net::HttpServer::bind(runtime.executor(),
                                       {boost::asio::ip::make_address("127.0.0.1"), 0}, options);
    fuzz::require(bound.has_value(), "the server cannot listen");
    http = *bound;
    net::Router router;
    router.add("GET", "/callback", [](const net::ServerRequest& request) {
      return net::ServerResponse{.status = 200, .body = "query=" + request.query};
    });
    runtime.spawn(
        [](std::shared_ptr<net::HttpServer> server, net::Router routes) -> runtime::Task<void> {
          (void)co_await server->serve(std::move(routes));
        }(http, std::move(router)),
        "fuzz http server");
  }
};

// Sends `request` on a new connection, half-closes it and reads until the server ends it; none
// when that takes longer than the bound.
std::optional<std::string> exchange(std::uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fuzz::require(fd >= 0, "no socket");
  // A reset instead of a closing handshake: thousands of connections leave nothing waiting.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // The server closes first, so each connection still leaves a TIME_WAIT entry; from one source
  // address the ephemeral ports run out after about 28,000 of them in a minute (a long -fork run
  // gets there). Each connection comes from the next address of 127.0.0.0/8 instead.
  static std::uint32_t next_source = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000001U + (next_source++ % 0xFFFFFDU));
  int no_port = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &no_port, sizeof no_port);
  fuzz::require(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0,
                "no loopback source address");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fuzz::require(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                "the server accepts no connection");
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t put = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;  // the server may close early on a bad request
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + kEndBound;
  char buffer[4096];
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ended = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ended) return std::nullopt;
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  // Never destroyed: the server serves until the process ends.
  static Server& server = *new Server;
  auto answer = exchange(server.http->port(), fuzz::as_text(data, size));
  fuzz::require(answer.has_value(), "the server held a finished connection open");
  if (!answer->empty()) {
    fuzz::require(answer->starts_with("HTTP/1."), "the server's answer is not HTTP");
    fuzz::require(answer->find("\r\n\r\n") != std::string::npos,
                  "an answer without its header end");
  }
  auto proper =
      exchange(server.http->port(), "GET /callback?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  fuzz::require(proper && proper->starts_with("HTTP/1.1 200") && proper->ends_with("query=code=1"),
                "the server stopped answering proper requests");
  return 0;
}
