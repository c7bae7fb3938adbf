#include "runtime/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::runtime {
namespace {
constexpr std::string_view kTarget = "Murmurscope::runtime";
}

void report_task_failure(const std::string& what, std::exception_ptr error) {
  log::error(kTarget, "{} failed: {}", what, base::describe_exception(error));
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads,
                 std::string thread_prefix)
    : work_(asio::make_work_guard(context_)),
      blocking_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, blocking_threads))) {
  if (worker_threads == 0) {
    worker_threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  for (std::size_t i = 0; i < worker_threads; ++i) {
    auto thread = base::spawn_named(fmt::format("{}-{}", thread_prefix, i), [this] {
      // A handler that throws must not end the worker: log it and run on.
      while (true) {
        try {
          context_.run();
          return;
        } catch (...) {
          report_task_failure("runtime handler", std::current_exception());
        }
      }
    });
    if (thread) workers_.push_back(std::move(*thread));
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::blocking_executor() { return blocking_->get_executor(); }

void Runtime::shutdown(std::chrono::milliseconds bound) {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  context_.stop();
  blocking_->stop();
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& worker : workers_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (auto joined = worker.join_for(std::max(left, std::chrono::milliseconds(0))); !joined) {
      log::warn(kTarget, "Worker thread {} did not stop in time: {}", worker.name(),
                base::join_error_text(joined.error()));
    }
  }
  // asio's pool has no timed join: join it on a thread of its own and wait for that with what is
  // left of the bound.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto* pool = blocking_.get();
  auto joiner = base::spawn_named("murmurscope-runtime-join", [pool] { pool->join(); });
  if (!joiner) {
    log::warn(kTarget, "Blocking pool not joined: {}", joiner.error());
    (void)blocking_.release();
    return;
  }
  if (auto joined = joiner->join_for(std::max(left, std::chrono::milliseconds(0))); !joined) {
    log::warn(kTarget, "Blocking work did not stop in time: {}",
              base::join_error_text(joined.error()));
    (void)blocking_.release();  // still in use by its threads; left to the process's end
  }
}

asio::any_io_executor plain_executor(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return plain_executor(strand->get_inner_executor());
  }
  return executor;
}

std::optional<asio::strand<asio::any_io_executor>> held_strand(
    const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return *strand;
  return std::nullopt;
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace murmurscope::runtime
