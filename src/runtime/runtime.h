// The asynchronous runtime: one Asio io_context run by a pool of worker threads, plus a pool for
// blocking work. Tasks are C++20 coroutines (asio::awaitable). Every task is started through
// spawn(), which catches and logs whatever escapes it, so a task never takes a worker down.
// All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/named_thread.h"

namespace murmurscope::runtime {

namespace asio = boost::asio;

template <typename T = void>
using Task = asio::awaitable<T>;

// Logs an exception that escaped a task (target "Murmurscope::runtime").
void report_task_failure(const std::string& what, std::exception_ptr error);

class Runtime {
 public:
  // worker_threads 0 means one per core (at least 2).
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 4,
                   std::string thread_prefix = "murmurscope-runtime");
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // Starts a detached task; `what` names it in the log line if it fails.
  template <typename T>
  void spawn(Task<T> task, std::string what = "task") {
    asio::co_spawn(context_, std::move(task),
                   [what = std::move(what)](std::exception_ptr error, auto&&...) {
                     if (error) report_task_failure(what, error);
                   });
  }

  // Starts a task whose result a non-runtime thread can wait for (never from a worker).
  template <typename T>
  std::future<T> spawn_future(Task<T> task) {
    return asio::co_spawn(context_, std::move(task), asio::use_future);
  }

  // Runs `work` on the blocking pool and resumes the awaiting task with its result.
  template <typename F>
  Task<std::invoke_result_t<F>> spawn_blocking(F work) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        *blocking_, [work = std::move(work)]() mutable -> Task<R> { co_return work(); },
        asio::use_awaitable);
  }

  // Stops accepting work, lets the workers finish what runs, and joins them within `bound`
  // (threads that do not finish in time are detached and reported).
  void shutdown(std::chrono::milliseconds bound = std::chrono::milliseconds(2000));
  bool running_in_worker();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Held by pointer: a pool whose work never ends is left behind at shutdown, never awaited.
  std::unique_ptr<asio::thread_pool> blocking_;
  std::vector<base::NamedThread> workers_;
  bool stopped_ = false;
};

// Suspends the calling task for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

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
