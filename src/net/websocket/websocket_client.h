// A websocket client: ws:// or wss:// (TLS with SNI, peer and host-name verification against the
// system store or a given CA), extra handshake headers, one frame per binary message, every send
// bounded in time, a silent peer detected by keep-alive pings, close frames with a bounded wait,
// and one read at a time whose transport failures come back as items, never as exceptions.
// The library behind it stays in the implementation file; this header is light to include.
//
// Threading: a connection is bound to the executor given to connect(), which must be a strand
// (or a single-threaded executor). Every member must be called, and every returned task
// awaited, from coroutines running on that executor. At most one read and one write may be in
// flight at once; callers serialise their writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace murmurscope::net::websocket {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

struct WebsocketError {
  std::string message;
  const std::string& display() const { return message; }
  bool operator==(const WebsocketError&) const = default;
};

struct WebsocketUrl {
  bool tls = true;
  std::string host;    // without brackets for IPv6
  std::string port;    // "443" / "80" when the address names none
  std::string target;  // path and query, at least "/"
};

std::expected<WebsocketUrl, WebsocketError> parse_websocket_url(std::string_view url);

struct ConnectOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the upgrade request
  // PEM of the CA to trust instead of the system store (tests with their own CA).
  std::optional<std::string> ca_pem;
  // Bound of the whole connect (TCP, TLS, upgrade); the socket is closed when it passes.
  std::chrono::milliseconds timeout{30000};
  // Bound of each send; a peer that stops reading fails the send and drops the connection.
  std::chrono::milliseconds send_timeout{2000};
  // A ping goes out after half of this without incoming data; the connection is dropped (a read
  // error) when the whole of it passes without any. Zero turns the check off.
  std::chrono::milliseconds idle_timeout{10000};
};

struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
  bool operator==(const CloseFrame&) const = default;
};

struct Incoming {
  enum class Kind { Text, Binary, Ping, Pong, Close, Error, End };
  Kind kind = Kind::End;
  std::string payload;                    // Text, Binary, Ping, Pong
  std::optional<CloseFrame> close_frame;  // Close: absent when the frame had no payload
  std::string error;  // Error: the cause (a refused frame, a reset, a silent peer, …)

  // Close, Error and End: nothing more will be read.
  bool is_final() const { return kind == Kind::Close || kind == Kind::Error || kind == Kind::End; }
};

const char* incoming_kind_name(Incoming::Kind kind);

class Connection {
 public:
  virtual ~Connection() = default;

  // Status line of the upgrade answer, normally 101 "Switching Protocols".
  virtual unsigned handshake_status() const = 0;
  virtual std::string handshake_reason() const = 0;

  // One binary message in one frame, within the send bound.
  virtual Task<std::expected<void, WebsocketError>> send_binary(
      std::span<const std::uint8_t> bytes) = 0;
  virtual Task<std::expected<void, WebsocketError>> send_text(std::string_view text) = 0;
  // A close frame without payload; waits at most `bound` for the closing handshake, then drops
  // the connection. Succeeds without sending when the peer already closed.
  virtual Task<std::expected<void, WebsocketError>> send_close(std::chrono::milliseconds bound) = 0;
  // The next incoming item; after a final item every read returns End.
  virtual Task<Incoming> read() = 0;
  // Drops the TCP connection at once, without a close frame; pending operations complete.
  virtual void abort() = 0;
};

// Opens a connection; the executor must be the strand the connection will be used on.
Task<std::expected<std::shared_ptr<Connection>, WebsocketError>> connect(
    boost::asio::any_io_executor executor, std::string_view url, ConnectOptions options);

}  // namespace murmurscope::net::websocket
