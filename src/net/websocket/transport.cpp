/*
 * Opens the connection below a websocket and carries its bytes. open_transport builds a plain or a
 * TLS object, then resolves, connects and, for TLS, shakes hands on it, with one deadline over all
 * the steps, and returns it as its base type. From then on both classes just hand reads and writes
 * to their own stream. When a step fails, the coroutine's shared pointer is the sole owner, so
 * returning the error also destroys the socket.
 */
#include "net/websocket/transport.h"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "runtime/deadline_guard.h"

namespace murmurscope::net::websocket::detail {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
// Makes each awaited operation return its error code as a value instead of throwing, so every
// result has to be checked.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

WebsocketError error_of(std::string_view step, const boost::system::error_code& ec) {
  return WebsocketError{fmt::format("{}: {}", step, ec.message())};
}

// Both errors are ignored because this may run on a socket that never connected or is closed
// already, for example from the deadline during resolving.
void close_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

class TcpTransport final : public TransportImpl {
 public:
  explicit TcpTransport(asio::any_io_executor executor) : socket_(std::move(executor)) {}
  tcp::socket& socket() { return socket_; }

  void read_some(const MutableBuffers& buffers, IoHandler handler) override {
    socket_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    socket_.async_write_some(buffers, std::move(handler));
  }
  void close() override { close_socket(socket_); }
  void teardown(TeardownHandler handler) override {
    close();
    // The handler is posted, not called, because an asynchronous operation must not complete
    // inside the call that starts it.
    asio::post(socket_.get_executor(),
               asio::append(std::move(handler), boost::system::error_code{}));
  }

 private:
  tcp::socket socket_;
};

class TlsTransport final : public TransportImpl {
 public:
  // The stream is built from the member, as the parameter has been moved from by then. This relies
  // on context_ being declared before stream_.
  TlsTransport(asio::any_io_executor executor, std::shared_ptr<ssl::context> context)
      : context_(std::move(context)), stream_(tcp::socket(std::move(executor)), *context_) {}
  tcp::socket& socket() { return stream_.next_layer(); }
  boost::beast::ssl_stream<tcp::socket>& stream() { return stream_; }

  void read_some(const MutableBuffers& buffers, IoHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void close() override { close_socket(stream_.next_layer()); }
  void teardown(TeardownHandler handler) override {
    // Captures a bare pointer, so the owner must keep this object until the shutdown completes.
    // The socket is closed before the handler runs, which therefore finds the connection gone.
    stream_.async_shutdown([this, handler = std::move(handler)](boost::system::error_code) mutable {
      close();
      std::move(handler)(boost::system::error_code{});
    });
  }

 private:
  std::shared_ptr<ssl::context> context_;  // outlives the stream that refers to it
  boost::beast::ssl_stream<tcp::socket> stream_;
};

std::expected<std::shared_ptr<ssl::context>, WebsocketError> tls_context(
    const std::optional<std::string>& ca_pem) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  // A given certificate replaces the system's trust store and does not add to it: only servers
  // that chain to it will then verify.
  if (ca_pem) {
    context->add_certificate_authority(asio::buffer(*ca_pem), ec);
  } else {
    context->set_default_verify_paths(ec);
  }
  if (ec) return std::unexpected(error_of("tls trust store", ec));
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

}  // namespace

Task<std::expected<std::shared_ptr<TransportImpl>, WebsocketError>> open_transport(
    asio::any_io_executor executor, const WebsocketUrl& url,
    const std::optional<std::string>& ca_pem, std::chrono::milliseconds timeout) {
  std::shared_ptr<TransportImpl> transport;
  // The base type gives no access to the socket or the TLS stream, so these point into the
  // concrete object; they hold as long as transport owns it.
  tcp::socket* socket = nullptr;
  TlsTransport* tls = nullptr;
  if (url.tls) {
    auto context = tls_context(ca_pem);
    if (!context) co_return std::unexpected(context.error());
    auto created = std::make_shared<TlsTransport>(executor, std::move(*context));
    socket = &created->socket();
    tls = created.get();
    transport = std::move(created);
  } else {
    auto created = std::make_shared<TcpTransport>(executor);
    socket = &created->socket();
    transport = std::move(created);
  }

  // One bound over every step: when it passes, the resolver is cancelled and the socket
  // closed, which ends whichever step is running.
  tcp::resolver resolver(executor);
  // Declared after the resolver it refers to, so it is destroyed first. The weak pointer keeps the
  // deadline from prolonging the life of the transport.
  runtime::DeadlineGuard deadline(executor, std::chrono::steady_clock::now() + timeout,
                                  [&resolver, weak = std::weak_ptr<TransportImpl>(transport)] {
                                    resolver.cancel();
                                    if (auto alive = weak.lock()) alive->close();
                                  });
  // Asks the deadline first: a step it cut short ends with a mere cancellation error, which would
  // hide that time ran out.
  auto failure = [&](std::string_view step, const boost::system::error_code& ec) {
    if (deadline.expired()) {
      return WebsocketError{fmt::format("{}: not finished within {} ms", step, timeout.count())};
    }
    return error_of(step, ec);
  };

  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (resolve_ec) co_return std::unexpected(failure("resolve", resolve_ec));
  // Tries the resolved endpoints in turn until one accepts; the error is reported when none does.
  auto [connect_ec, endpoint] = co_await asio::async_connect(*socket, endpoints, kTuple);
  (void)endpoint;
  if (connect_ec) co_return std::unexpected(failure("connect", connect_ec));

  if (tls) {
    auto& stream = tls->stream();
    boost::system::error_code address_ec;
    asio::ip::make_address(url.host, address_ec);
    if (address_ec && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
      co_return std::unexpected(WebsocketError{"tls: could not set the server name"});
    }
    // Has to be in place before the handshake, which is when the certificate is checked. The
    // callback compares it with the host of the address, not with whatever the resolver returned.
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(url.host));
    auto [tls_ec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
    if (tls_ec) co_return std::unexpected(failure("tls handshake", tls_ec));
  }
  co_return transport;
}

}  // namespace murmurscope::net::websocket::detail
