// The asynchronous runtime: one Asio io_context run by a pool of worker threads, plus a pool for
// blocking work. Tasks are C++20 coroutines (asio::awaitable). Every task is started through
// spawn(), which catches and logs whatever escapes it, so a task never takes a worker down.
// Time limits are in runtime/with_timeout.h, kept apart for the weight of their templates.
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
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/named_thread.h"

namespace boost::asio {
class thread_pool;
}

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
  Task<std::invoke_result_t<std::decay_t<F>&>> spawn_blocking(F&& work) {
    // The work's own copy travels as a parameter of the pool's coroutine, whose frame owns it.
    // Callers: GCC 12 destroys a closure made inside a co_await expression twice when it holds
    // non-trivial captures; name such a closure first, then await.
    return asio::co_spawn(blocking_executor(), run_work(std::decay_t<F>(std::forward<F>(work))),
                          asio::use_awaitable);
  }

  // Stops accepting work, lets the workers finish what runs, and joins them within `bound`
  // (threads that do not finish in time are detached and reported).
  void shutdown(std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

 private:
  template <typename F>
  static Task<std::invoke_result_t<F&>> run_work(F work) {
    co_return work();
  }
  asio::any_io_executor blocking_executor();

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Held by pointer: a pool whose work never ends is left behind at shutdown, never awaited.
  std::unique_ptr<asio::thread_pool> blocking_;
  std::vector<base::NamedThread> workers_;
  bool stopped_ = false;
};

// The executor a strand runs on (or `executor` itself when it is none). Threads outside the
// runtime post to this one and let the runtime's workers hop to the strand: an executor that
// holds a strand shares a count the thread sanitizer cannot follow across threads.
asio::any_io_executor plain_executor(const asio::any_io_executor& executor);

// The strand `executor` holds, as its own type, or nothing when it holds none. Copies of it may
// be made and dropped on any thread: it shares its state through a std::shared_ptr, which the
// thread sanitizer follows, where an executor holding the strand shares a fenced count.
std::optional<asio::strand<asio::any_io_executor>> held_strand(
    const asio::any_io_executor& executor);

// Runs `work` on `strand`, called from a thread outside the runtime: posted to the executor under
// the strand, from where a runtime worker takes the strand.
template <typename Work>
void post_onto_strand(const asio::strand<asio::any_io_executor>& strand, Work work) {
  asio::post(strand.get_inner_executor(), [strand, work = std::move(work)]() mutable {
    asio::dispatch(strand, std::move(work));
  });
}

// Suspends the calling task for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace murmurscope::runtime
