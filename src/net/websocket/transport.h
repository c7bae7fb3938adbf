// The byte stream under a websocket connection: plain TCP or TLS behind one type with
// type-erased operations, so that the websocket templates are built once and the TLS
// templates once, in two implementation files. Its teardown ends TLS in order (close_notify
// both ways, as the peer expects) but always reports success, so that a connection the
// websocket layer fails is reported by the websocket's own cause (a refused frame, say) rather
// than by a TLS shutdown error. A peer that never answers is cut by the callers' bounds.
// Internal to this module; strand rules as for Connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

class TransportImpl {
 public:
  virtual ~TransportImpl() = default;
  virtual void read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler handler) = 0;
  virtual void write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler handler) = 0;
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

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, TransportImpl* impl, std::vector<boost::asio::mutable_buffer> list) {
          impl->read_some(std::move(list), std::move(handler));
        },
        token, impl_.get(), collect<boost::asio::mutable_buffer>(buffers));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](IoHandler handler, TransportImpl* impl, std::vector<boost::asio::const_buffer> list) {
          impl->write_some(std::move(list), std::move(handler));
        },
        token, impl_.get(), collect<boost::asio::const_buffer>(buffers));
  }

 private:
  template <typename Buffer, typename Buffers>
  static std::vector<Buffer> collect(const Buffers& buffers) {
    std::vector<Buffer> list;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      list.push_back(Buffer(*it));
    }
    return list;
  }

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
