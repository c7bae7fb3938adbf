// Time limits for tasks. Kept out of runtime.h: the awaitable operators are heavy templates that
// only the few callers with a limit should pay for.
#pragma once

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace murmurscope::runtime {

struct TimedOut {};

// Runs `task` with a time limit; the task is cancelled when the limit passes first.
template <typename T>
Task<std::expected<T, TimedOut>> with_timeout(std::chrono::steady_clock::duration limit,
                                              Task<T> task) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>{};
  } else {
    co_return std::move(std::get<0>(result));
  }
}

}  // namespace murmurscope::runtime
