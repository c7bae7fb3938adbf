// The byte stream under a websocket connection: plain TCP or TLS behind one type with
// type-erased operations, so that the websocket templates are built once and the TLS
// templates once, in two implementation files. Its teardown ends TLS in order (close_notify
// both ways, as the peer expects) but always reports success, so that a connection the
// websocket layer fails is reported by the websocket's own cause (a refused frame, say) rather
// than by a TLS shutdown error. A peer that never answers is cut by the callers' bounds.
// Internal to this module; strand rules as for Connection.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "net/websocket/websocket_client.h"

namespace murmurscope::net::websocket::detail {

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// The first non-empty buffers of a sequence (at most kMaxBuffers), held inline so that an
// operation needs no heap memory for its buffer list. Taking fewer buffers than offered is a
// shorter read or write, which the callers handle; the websocket layer offers one or two, and
// TLS reads and writes only the first non-empty one anyway.
template <typename Buffer>
class BufferList {
 public:
  static constexpr std::size_t kMaxBuffers = 8;

  template <typename Buffers>
  explicit BufferList(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count_ < kMaxBuffers; ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) items_[count_++] = buffer;
    }
  }

  const Buffer* begin() const { return items_.data(); }
  const Buffer* end() const { return items_.data() + count_; }

 private:
  std::array<Buffer, kMaxBuffers> items_{};
  std::size_t count_ = 0;
};

using MutableBuffers = BufferList<boost::asio::mutable_buffer>;
using ConstBuffers = BufferList<boost::asio::const_buffer>;

class TransportImpl {
 public:
  virtual ~TransportImpl() = default;
  virtual void read_some(const MutableBuffers& buffers, IoHandler handler) = 0;
  virtual void write_some(const ConstBuffers& buffers, IoHandler handler) = 0;
  // Shuts the TCP socket down and closes it; pending operations complete with an error.
  virtual void close() = 0;
  // Ends the connection in order, then closes it; completes with success whatever happened.
  virtual void teardown(TeardownHandler handler) = 0;
};

// Resolves, connects and, for wss, runs the TLS handshake (SNI, peer and host-name
// verification), all within `timeout`. Runs on the connection's strand.
Task<std::expected<std::shared_ptr<TransportImpl>, WebsocketError>> open_transport(
    boost::asio::any_io_executor executor, const WebsocketUrl& url,
    const std::optional<std::string>& ca_pem, std::chrono::milliseconds timeout);

class Transport {
 public:
  using executor_type = boost::asio::any_io_executor;

  Transport(std::shared_ptr<TransportImpl> impl, executor_type executor)
      : impl_(std::move(impl)), executor_(std::move(executor)) {}

  executor_type get_executor() const noexcept { return executor_; }
  void close() { impl_->close(); }
  void teardown(TeardownHandler handler) { impl_->teardown(std::move(handler)); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, TransportImpl* impl, const MutableBuffers& list) {
          impl->read_some(list, std::move(handler));
        },
        token, impl_.get(), MutableBuffers(buffers));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, TransportImpl* impl, const ConstBuffers& list) {
          impl->write_some(list, std::move(handler));
        },
        token, impl_.get(), ConstBuffers(buffers));
  }

 private:
  std::shared_ptr<TransportImpl> impl_;
  executor_type executor_;
};

// Found by the websocket layer through argument-dependent lookup.
inline void beast_close_socket(Transport& transport) { transport.close(); }

template <typename Handler>
void async_teardown(boost::beast::role_type, Transport& transport, Handler&& handler) {
  transport.teardown(TeardownHandler(std::forward<Handler>(handler)));
}

}  // namespace murmurscope::net::websocket::detail
