/*
 * Turns an address into an open websocket and exchanges messages over it. connect checks the
 * address and headers before it touches the network, opens the transport, and runs the websocket
 * handshake in what remains of the same timeout. After that each read yields one item, with pings
 * and pongs queued ahead of the message they preceded, while sends and the close run under a
 * deadline that drops the connection. The queue and flags have no lock, so all calls on a
 * connection belong on one strand.
 */
#include "net/websocket/websocket_client.h"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "net/url/request_url.h"
#include "net/websocket/transport.h"
#include "runtime/deadline_guard.h"

namespace murmurscope::net::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMessageLimitBytes = 16 * 1024 * 1024;

// The ways a stream can stop without a close frame: a plain TCP end, a TLS stream cut without its
// closing alert, and an end reported by the HTTP layer. read gives these as End, not as Error.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream;
}

// A line break in a value would end the header line and start another, so control characters other
// than tab are refused. The loop variable is unsigned because a byte such as 0xC3 would be
// negative as a signed char and fail the test.
bool header_safe(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The cause of a failed read in words a log reader understands.
std::string read_failure_text(const boost::system::error_code& ec,
                              std::chrono::milliseconds idle_timeout) {
  using E = ws::error;
  if (ec == E::bad_frame_payload) return "refused a text message that is not valid UTF-8";
  if (ec == E::bad_opcode) return "refused a frame with a reserved opcode";
  if (ec == E::bad_masked_frame) return "refused a masked frame from the server";
  if (ec == E::message_too_big) {
    return fmt::format("refused a message larger than {} bytes", kMessageLimitBytes);
  }
  if (ec == E::bad_reserved_bits) return "refused a frame with reserved bits set";
  if (ec == E::bad_control_fragment || ec == E::bad_control_size) {
    return "refused a malformed control frame";
  }
  if (ec == E::bad_data_frame || ec == E::bad_continuation) {
    return "refused a frame out of message order";
  }
  if (ec == E::bad_size) return "refused a frame with an invalid length";
  if (ec == E::bad_close_code || ec == E::bad_close_size || ec == E::bad_close_payload) {
    return "refused a malformed close frame";
  }
  // The stream's own idle timer raises this, after its keep-alive ping brought no answer.
  if (ec == beast::error::timeout) {
    return fmt::format("no data from the peer for {} ms (keep-alive ping unanswered)",
                       idle_timeout.count());
  }
  if (ec == asio::error::connection_reset) return "connection reset by the peer";
  // Everything else, TLS and socket errors among them, keeps the library's wording.
  return ec.message();
}

class ConnectionImpl final : public Connection,
                             public std::enable_shared_from_this<ConnectionImpl> {
 public:
  ConnectionImpl(std::shared_ptr<detail::TransportImpl> transport, asio::any_io_executor executor,
                 const ConnectOptions& options)
      : ws_(std::move(transport), std::move(executor)),
        send_timeout_(options.send_timeout),
        idle_timeout_(options.idle_timeout) {
    // Sends each message as a single frame, whatever its size.
    ws_.auto_fragment(false);
    // The limit is for a whole message, however many frames it comes in; passing it fails the read
    // with message_too_big.
    ws_.read_message_max(kMessageLimitBytes);
    // Runs while a read is in progress. The bare pointer holds because the callback lives in ws_,
    // a member of this object. Close frames are skipped as read reports them itself, and the
    // payload is copied because the view is good only during the call.
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::close) return;
      Incoming item;
      item.kind = kind == ws::frame_type::ping ? Incoming::Kind::Ping : Incoming::Kind::Pong;
      item.payload.assign(payload.data(), payload.size());
      control_.push_back(std::move(item));
    });
  }

  Task<std::expected<void, WebsocketError>> handshake(const WebsocketUrl& url,
                                                      const ConnectOptions& options,
                                                      std::chrono::milliseconds bound);

  unsigned handshake_status() const override { return status_; }
  std::string handshake_reason() const override { return reason_; }

  Task<std::expected<void, WebsocketError>> send_binary(
      std::span<const std::uint8_t> bytes) override {
    co_return co_await send(asio::buffer(bytes.data(), bytes.size()), false);
  }

  Task<std::expected<void, WebsocketError>> send_text(std::string_view text) override {
    co_return co_await send(asio::buffer(text.data(), text.size()), true);
  }

  Task<std::expected<void, WebsocketError>> send_close(std::chrono::milliseconds bound) override {
    // Keeps the connection alive while the coroutine is suspended, even if the caller lets go of
    // it; send and read do the same.
    auto self = shared_from_this();
    // With nothing left to close this is a success, so closing twice does no harm.
    if (!ws_.is_open() || peer_closed_) co_return std::expected<void, WebsocketError>{};
    runtime::DeadlineGuard deadline = drop_after(co_await asio::this_coro::executor, bound);
    // An empty reason sends a close frame without a code.
    auto [ec] = co_await ws_.async_close(ws::close_reason{}, kTuple);
    // Comes before the error check, since the abort itself makes the close fail and the cause
    // would be lost.
    if (deadline.expired()) {
      co_return std::unexpected(
          WebsocketError{fmt::format("close handshake not finished within {} ms", bound.count())});
    }
    // These outcomes all mean that the connection has ended, which is what was asked for.
    // peer_closed_ is tested again because a read may have set it while this call was waiting.
    if (ec && ec != ws::error::closed && !is_end_of_stream(ec) && !peer_closed_) {
      co_return std::unexpected(WebsocketError{ec.message()});
    }
    co_return std::expected<void, WebsocketError>{};
  }

  Task<Incoming> read() override {
    auto self = shared_from_this();
    // The queue goes first, even once finished_ is set, so that items received before the end are
    // still delivered.
    if (!control_.empty()) co_return pop_control();
    // The stream is not read again after a final item; later calls return a default Incoming at
    // once.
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
      // A close frame may carry no code; close_frame then stays unset, which tells that case from
      // a code with an empty text.
      if (reason.code != ws::close_code::none) {
        item.close_frame = CloseFrame{static_cast<std::uint16_t>(reason.code),
                                      std::string(reason.reason.data(), reason.reason.size())};
      }
    } else if (is_end_of_stream(ec)) {
      item.kind = Incoming::Kind::End;
    } else {
      item.kind = Incoming::Kind::Error;
      item.error = read_failure_text(ec, idle_timeout_);
    }
    if (item.is_final()) finished_ = true;
    // Control frames that came in during this read are older than its result, so the result joins
    // the back of the queue. After ping, ping, text, this call returns the first ping, and the
    // next two return the second ping and the text without touching the network.
    if (!control_.empty()) {
      control_.push_back(std::move(item));
      co_return pop_control();
    }
    co_return item;
  }

  // Closes the socket with no close frame. Running operations then end with an error, and that is
  // how an expired deadline frees a send or close that is stuck.
  void abort() override { beast::get_lowest_layer(ws_).close(); }

 private:
  // Drops the connection when `bound` passes before the guard goes. Strand only.
  runtime::DeadlineGuard drop_after(asio::any_io_executor strand, std::chrono::milliseconds bound) {
    // The weak pointer lets the connection go while a deadline is pending; the callback then does
    // nothing.
    return runtime::DeadlineGuard(std::move(strand), Clock::now() + bound,
                                  [connection = weak_from_this()] {
                                    if (auto alive = connection.lock()) alive->abort();
                                  });
  }

  // The data is not copied here, so it must stay valid until the send completes. The stream takes
  // one write at a time: wait for one send before starting the next.
  Task<std::expected<void, WebsocketError>> send(asio::const_buffer data, bool text) {
    auto self = shared_from_this();
    // Text or binary is a setting of the stream, not of the write, so it is set anew for each
    // message.
    ws_.text(text);
    runtime::DeadlineGuard deadline = drop_after(co_await asio::this_coro::executor, send_timeout_);
    auto [ec, written] = co_await ws_.async_write(data, kTuple);
    (void)written;
    if (deadline.expired()) {
      co_return std::unexpected(WebsocketError{fmt::format(
          "send not finished within {} ms; connection dropped", send_timeout_.count())});
    }
    if (ec) co_return std::unexpected(WebsocketError{ec.message()});
    co_return std::expected<void, WebsocketError>{};
  }

  // The queue must not be empty; both callers check that first.
  Incoming pop_control() {
    Incoming item = std::move(control_.front());
    control_.pop_front();
    return item;
  }

  ws::stream<detail::Transport> ws_;
  std::chrono::milliseconds send_timeout_;
  std::chrono::milliseconds idle_timeout_;
  // Stays 0 until the handshake has succeeded.
  unsigned status_ = 0;
  std::string reason_;
  std::deque<Incoming> control_;
  // Set by the first final item and never cleared.
  bool finished_ = false;
  bool peer_closed_ = false;
};

// Puts back the brackets that parse_websocket_url removed and leaves out a default port. Host
// "::1" with port "8080" gives "[::1]:8080"; "example.org" on 443 with TLS gives just
// "example.org".
std::string host_header(const WebsocketUrl& url) {
  bool ipv6 = url.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  bool default_port = (url.tls && url.port == "443") || (!url.tls && url.port == "80");
  return default_port ? host : host + ":" + url.port;
}

Task<std::expected<void, WebsocketError>> ConnectionImpl::handshake(
    const WebsocketUrl& url, const ConnectOptions& options, std::chrono::milliseconds bound) {
  ws::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = bound;
  // An idle timeout of zero or less turns off both the idle limit and the pings.
  bool idle_check = options.idle_timeout.count() > 0;
  timeouts.idle_timeout =
      idle_check
          ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idle_timeout)
          : ws::stream_base::none();
  timeouts.keep_alive_pings = idle_check;
  ws_.set_option(timeouts);
  // Copied because the stream keeps the decorator, which must not depend on the caller's options.
  auto headers = options.headers;
  ws_.set_option(ws::stream_base::decorator([headers](ws::request_type& request) {
    // set replaces a field of the same name, so of two equal names the later value stays.
    for (const auto& [name, value] : headers) request.set(name, value);
  }));

  ws::response_type response;
  auto [ec] = co_await ws_.async_handshake(response, host_header(url), url.target, kTuple);
  if (ec) {
    std::string status = response.result_int() != 0
                             ? fmt::format(" (HTTP {})", response.result_int())
                             : std::string();
    std::string cause = ec == beast::error::timeout
                            ? fmt::format("not finished within {} ms", bound.count())
                            : ec.message();
    co_return std::unexpected(
        WebsocketError{fmt::format("websocket handshake: {}{}", cause, status)});
  }
  // Copied out because response ends with this coroutine.
  status_ = response.result_int();
  reason_ = std::string(response.reason());
  co_return std::expected<void, WebsocketError>{};
}

}  // namespace

const char* incoming_kind_name(Incoming::Kind kind) {
  // Having no default lets a compiler warn about a kind that is not handled; a value outside the
  // enumeration gets the "End" below.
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
  auto parsed = parse_request_url(text);
  if (!parsed) return std::unexpected(WebsocketError{parsed.error()});
  // parse_request_url accepts http and https too, so the scheme is narrowed here.
  if (parsed->scheme != "ws" && parsed->scheme != "wss")
    return std::unexpected(WebsocketError{"the address must start with ws:// or wss://"});
  WebsocketUrl url;
  url.tls = parsed->secure();
  url.host = parsed->host;
  // The resolver and the address test in open_transport take a bare address: "[::1]" has 5
  // characters, so 3 are kept from index 1, giving "::1".
  if (url.host.starts_with('[')) url.host = url.host.substr(1, url.host.size() - 2);
  url.port = std::to_string(parsed->effective_port());
  url.target = parsed->target();
  return url;
}

Task<std::expected<std::shared_ptr<Connection>, WebsocketError>> connect(
    asio::any_io_executor executor, std::string_view url_text, ConnectOptions options) {
  auto url = parse_websocket_url(url_text);
  if (!url) co_return std::unexpected(url.error());
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !header_safe(name) || !header_safe(value)) {
      // The name is quoted only if it has no control characters, and otherwise shown as "?". The
      // value is never quoted, even when it is the cause.
      co_return std::unexpected(WebsocketError{
          fmt::format("invalid handshake header `{}`", header_safe(name) ? name : "?")});
    }
  }
  // Taken before the transport opens, so that both stages share one timeout.
  const auto started = Clock::now();
  auto transport = co_await detail::open_transport(executor, *url, options.ca_pem, options.timeout);
  if (!transport) co_return std::unexpected(transport.error());
  // Must be owned by a shared pointer before its methods run, as shared_from_this throws without
  // one.
  auto connection = std::make_shared<ConnectionImpl>(std::move(*transport), executor, options);
  auto left = options.timeout -
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // left can be zero or negative when the transport used up the time: 5000 ms allowed and 5003 ms
  // spent gives -3, which is raised to 1 so that the bound stays positive.
  auto opened =
      co_await connection->handshake(*url, options, std::max(left, std::chrono::milliseconds(1)));
  // The local pointer is the connection's owner here, so a failed handshake lets it go on return.
  if (!opened) co_return std::unexpected(opened.error());
  co_return connection;
}

}  // namespace murmurscope::net::websocket
