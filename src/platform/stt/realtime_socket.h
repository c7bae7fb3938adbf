// One realtime connection as the session loop sees it, and AssemblySocket, its implementation
// over a websocket. A connection belongs to one session loop and is used only on that loop's
// strand: the loop awaits each send before starting the next, while one reader, started with
// the socket, keeps a read in flight and reports every item through the waker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "net/websocket/websocket_client.h"
#include "platform/stt/stt_backend_error.h"

namespace murmurscope::platform::stt {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

using RealtimeMessage = net::websocket::Incoming;
using TransportError = net::websocket::WebsocketError;

// {"type":"Terminate"}
inline constexpr std::string_view kTerminateMessage = "{\"type\":\"Terminate\"}";

class RealtimeSocket {
 public:
  virtual ~RealtimeSocket() = default;  // drops the connection without a close frame

  // One binary message with exactly these bytes; IoError "Failed to send audio chunk: {}".
  virtual Task<std::expected<void, SttBackendError>> send_audio(
      std::span<const std::uint8_t> bytes) = 0;
  virtual Task<std::expected<void, TransportError>> send_terminate() = 0;
  // A close frame without payload, with a bounded wait for the closing handshake.
  virtual Task<std::expected<void, TransportError>> send_close() = 0;

  // The oldest item the reader has read, if one is waiting.
  virtual std::optional<RealtimeMessage> next_message() = 0;
  // Called on the socket's strand whenever an item becomes ready.
  virtual void set_message_waker(std::function<void()> waker) = 0;
  // Drops the connection at once; a send still running completes with an error.
  virtual void abort() = 0;
};

class AssemblySocket final : public RealtimeSocket {
 public:
  // Starts the reader at once; call on the connection's strand.
  AssemblySocket(std::shared_ptr<net::websocket::Connection> connection,
                 boost::asio::any_io_executor strand, std::chrono::milliseconds close_bound);
  ~AssemblySocket() override;

  Task<std::expected<void, SttBackendError>> send_audio(
      std::span<const std::uint8_t> bytes) override;
  Task<std::expected<void, TransportError>> send_terminate() override;
  Task<std::expected<void, TransportError>> send_close() override;
  std::optional<RealtimeMessage> next_message() override;
  void set_message_waker(std::function<void()> waker) override;
  void abort() override;

  struct ReaderState;

 private:
  std::shared_ptr<net::websocket::Connection> connection_;
  std::shared_ptr<ReaderState> reader_;
  std::chrono::milliseconds close_bound_;
};

}  // namespace murmurscope::platform::stt
