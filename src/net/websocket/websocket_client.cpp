#include "net/websocket/websocket_client.h"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

namespace murmurscope::net::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

WebsocketError error_of(std::string_view step, const boost::system::error_code& ec) {
  return WebsocketError{fmt::format("{}: {}", step, ec.message())};
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream || ec == asio::error::connection_reset;
}

bool header_safe(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

template <typename Stream>
class ConnectionImpl final : public Connection,
                             public std::enable_shared_from_this<ConnectionImpl<Stream>> {
 public:
  template <typename... Args>
  explicit ConnectionImpl(std::shared_ptr<ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {
    ws_.auto_fragment(false);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::close) return;
      Incoming item;
      item.kind = kind == ws::frame_type::ping ? Incoming::Kind::Ping : Incoming::Kind::Pong;
      item.payload.assign(payload.data(), payload.size());
      control_.push_back(std::move(item));
    });
  }

  ws::stream<Stream>& stream() { return ws_; }
  void set_handshake(unsigned status, std::string reason) {
    status_ = status;
    reason_ = std::move(reason);
  }

  unsigned handshake_status() const override { return status_; }
  std::string handshake_reason() const override { return reason_; }

  Task<std::expected<void, WebsocketError>> send_binary(
      std::span<const std::uint8_t> bytes) override {
    auto self = this->shared_from_this();
    ws_.binary(true);
    auto [ec, written] = co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), kTuple);
    (void)written;
    if (ec) co_return std::unexpected(WebsocketError{ec.message()});
    co_return std::expected<void, WebsocketError>{};
  }

  Task<std::expected<void, WebsocketError>> send_text(std::string_view text) override {
    auto self = this->shared_from_this();
    ws_.text(true);
    auto [ec, written] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), kTuple);
    (void)written;
    if (ec) co_return std::unexpected(WebsocketError{ec.message()});
    co_return std::expected<void, WebsocketError>{};
  }

  Task<std::expected<void, WebsocketError>> send_close(std::chrono::milliseconds bound) override {
    auto self = this->shared_from_this();
    if (!ws_.is_open() || peer_closed_) co_return std::expected<void, WebsocketError>{};
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, bound);
    auto outcome = std::make_shared<std::optional<boost::system::error_code>>();
    // The close runs beside the timer so that a peer that never answers cannot hold us.
    asio::co_spawn(
        executor,
        [self, timer, outcome]() -> Task<void> {
          auto [ec] = co_await self->ws_.async_close(ws::close_reason{}, kTuple);
          *outcome = ec;
          timer->cancel();
        },
        asio::detached);
    co_await timer->async_wait(kTuple);
    if (!outcome->has_value()) {
      abort();
      co_return std::unexpected(
          WebsocketError{fmt::format("close handshake not finished within {} ms", bound.count())});
    }
    const auto& ec = **outcome;
    if (ec && ec != ws::error::closed && !is_end_of_stream(ec) && !peer_closed_) {
      co_return std::unexpected(WebsocketError{ec.message()});
    }
    co_return std::expected<void, WebsocketError>{};
  }

  Task<Incoming> read() override {
    auto self = this->shared_from_this();
    if (!control_.empty()) co_return pop_control();
    if (finished_) co_return Incoming{};
    beast::flat_buffer buffer;
    auto [ec, bytes] = co_await ws_.async_read(buffer, kTuple);
    (void)bytes;
    Incoming item;
    if (!ec) {
      item.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
      item.payload = beast::buffers_to_string(buffer.data());
    } else if (ec == ws::error::closed) {
      peer_closed_ = true;
      item.kind = Incoming::Kind::Close;
      const ws::close_reason& reason = ws_.reason();
      if (reason.code != ws::close_code::none) {
        item.close_frame = CloseFrame{static_cast<std::uint16_t>(reason.code),
                                      std::string(reason.reason.data(), reason.reason.size())};
      }
    } else if (is_end_of_stream(ec)) {
      item.kind = Incoming::Kind::End;
    } else {
      item.kind = Incoming::Kind::Error;
      item.error = ec.message();
    }
    if (item.is_final()) finished_ = true;
    if (!control_.empty()) {
      control_.push_back(std::move(item));
      co_return pop_control();
    }
    co_return item;
  }

  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  Incoming pop_control() {
    Incoming item = std::move(control_.front());
    control_.pop_front();
    return item;
  }

  std::shared_ptr<ssl::context> tls_;  // outlives the stream that refers to it
  ws::stream<Stream> ws_;
  unsigned status_ = 0;
  std::string reason_;
  std::deque<Incoming> control_;
  bool finished_ = false;
  bool peer_closed_ = false;
};

std::string host_header(const WebsocketUrl& url) {
  bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  bool default_port = (url.tls && url.port == "443") || (!url.tls && url.port == "80");
  return default_port ? host : host + ":" + url.port;
}

template <typename Impl>
Task<std::expected<void, WebsocketError>> open(Impl& connection, asio::any_io_executor executor,
                                               const WebsocketUrl& url,
                                               const ConnectOptions& options, bool tls) {
  auto& stream = connection.stream();
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (resolve_ec) co_return std::unexpected(error_of("resolve", resolve_ec));

  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(options.timeout);
  auto [connect_ec, endpoint] = co_await lowest.async_connect(endpoints, kTuple);
  (void)endpoint;
  if (connect_ec) co_return std::unexpected(error_of("connect", connect_ec));

  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(stream.next_layer())>,
                                beast::tcp_stream>) {
    if (tls) {
      auto& tls_stream = stream.next_layer();
      boost::system::error_code address_ec;
      asio::ip::make_address(url.host, address_ec);
      if (address_ec && !SSL_set_tlsext_host_name(tls_stream.native_handle(), url.host.c_str())) {
        co_return std::unexpected(WebsocketError{"tls: could not set the server name"});
      }
      tls_stream.set_verify_mode(ssl::verify_peer);
      tls_stream.set_verify_callback(ssl::host_name_verification(url.host));
      auto [tls_ec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
      if (tls_ec) co_return std::unexpected(error_of("tls handshake", tls_ec));
    }
  }

  // From here on the websocket layer keeps its own time-outs.
  lowest.expires_never();
  ws::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.timeout;
  timeouts.idle_timeout = ws::stream_base::none();
  timeouts.keep_alive_pings = false;
  stream.set_option(timeouts);
  auto headers = options.headers;
  stream.set_option(ws::stream_base::decorator([headers](ws::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));

  ws::response_type response;
  auto [handshake_ec] =
      co_await stream.async_handshake(response, host_header(url), url.target, kTuple);
  if (handshake_ec) {
    std::string status = response.result_int() != 0
                             ? fmt::format(" (HTTP {})", response.result_int())
                             : std::string();
    co_return std::unexpected(
        WebsocketError{fmt::format("websocket handshake: {}{}", handshake_ec.message(), status)});
  }
  connection.set_handshake(response.result_int(), std::string(response.reason()));
  co_return std::expected<void, WebsocketError>{};
}

}  // namespace

const char* incoming_kind_name(Incoming::Kind kind) {
  switch (kind) {
    case Incoming::Kind::Text:
      return "Text";
    case Incoming::Kind::Binary:
      return "Binary";
    case Incoming::Kind::Ping:
      return "Ping";
    case Incoming::Kind::Pong:
      return "Pong";
    case Incoming::Kind::Close:
      return "Close";
    case Incoming::Kind::Error:
      return "Error";
    case Incoming::Kind::End:
      return "End";
  }
  return "End";
}

std::expected<WebsocketUrl, WebsocketError> parse_websocket_url(std::string_view text) {
  WebsocketUrl url;
  if (text.starts_with("wss://")) {
    url.tls = true;
    text.remove_prefix(6);
  } else if (text.starts_with("ws://")) {
    url.tls = false;
    text.remove_prefix(5);
  } else {
    return std::unexpected(WebsocketError{"the address must start with ws:// or wss://"});
  }
  std::size_t authority_end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? "" : text.substr(authority_end);
  if (rest.starts_with("#")) rest = "";
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return std::unexpected(WebsocketError{"the address has no valid host"});
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(WebsocketError{"unclosed IPv6 host"});
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(WebsocketError{"invalid host"});
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(WebsocketError{"the address has no host"});
  if (!port.empty()) {
    bool digits = port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoul(std::string(port)) > 65535) {
      return std::unexpected(WebsocketError{"invalid port"});
    }
  }
  url.host = std::string(host);
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  url.target =
      rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return url;
}

Task<std::expected<std::shared_ptr<Connection>, WebsocketError>> connect(
    asio::any_io_executor executor, std::string_view url_text, ConnectOptions options) {
  auto url = parse_websocket_url(url_text);
  if (!url) co_return std::unexpected(url.error());
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !header_safe(name) || !header_safe(value)) {
      co_return std::unexpected(WebsocketError{
          fmt::format("invalid handshake header `{}`", header_safe(name) ? name : "?")});
    }
  }

  if (!url->tls) {
    auto connection = std::make_shared<ConnectionImpl<beast::tcp_stream>>(nullptr, executor);
    auto opened = co_await open(*connection, executor, *url, options, false);
    if (!opened) co_return std::unexpected(opened.error());
    co_return connection;
  }

  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  if (options.ca_pem) {
    context->add_certificate_authority(asio::buffer(*options.ca_pem), ec);
  } else {
    context->set_default_verify_paths(ec);
  }
  if (ec) co_return std::unexpected(error_of("tls trust store", ec));
  context->set_verify_mode(ssl::verify_peer);
  auto connection = std::make_shared<ConnectionImpl<beast::ssl_stream<beast::tcp_stream>>>(
      context, executor, *context);
  auto opened = co_await open(*connection, executor, *url, options, true);
  if (!opened) co_return std::unexpected(opened.error());
  co_return connection;
}

}  // namespace murmurscope::net::websocket
