/*
 * Starts pthreads that carry a full name and a number, and lets their owner wait for them with or
 * without a bound. spawn_named hands a heap block to the new thread, which names itself, runs the
 * body, reports an escaping exception and then raises a flag. That flag is shared between the
 * thread and its NamedThread, and join_for waits on it before the real join. Names and numbers
 * live in a thread-local record, while the exception handler is one per process, behind a mutex.
 */
#include "base/named_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace murmurscope::base {
namespace {

// The process's first thread is always 1, whichever thread asks first.
std::atomic<std::uint64_t> next_thread_number{2};

// On Linux the first thread's id equals the process id.
bool is_process_main_thread() { return gettid() == getpid(); }

struct ThreadIdentity {
  std::string name;
  std::uint64_t number = 0;
  bool named = false;
};

ThreadIdentity& identity() {
  thread_local ThreadIdentity self;
  // Number 0 marks a record not yet filled in, so a thread gets its number and default name on its
  // first call here.
  if (self.number == 0) {
    self.number = is_process_main_thread() ? 1 : next_thread_number.fetch_add(1);
    if (!self.named) self.name = self.number == 1 ? "main" : "<unnamed>";
  }
  return self;
}

std::mutex handler_mutex;
ThreadExceptionHandler& handler_slot() {
  static ThreadExceptionHandler handler;
  return handler;
}

void set_kernel_name(const std::string& name) {
  // The kernel's limit is 16 bytes with the terminator; pthread_setname_np refuses a longer name
  // instead of cutting it.
  std::string short_name = name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace

// Held by shared_ptr on both sides, so a detached thread can still raise the flag after its
// NamedThread is gone.
struct NamedThread::Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
};

const std::string& current_thread_name() { return identity().name; }

void set_current_thread_name(std::string name) {
  ThreadIdentity& self = identity();
  self.name = std::move(name);
  self.named = true;
  set_kernel_name(self.name);
}

std::uint64_t current_thread_number() { return identity().number; }

const char* join_error_text(JoinError error) {
  switch (error) {
    case JoinError::TimedOut:
      return "thread did not finish in time";
    case JoinError::NotJoinable:
      return "thread is not joinable";
  }
  return "join failed";
}

void set_thread_exception_handler(ThreadExceptionHandler handler) {
  std::lock_guard lock(handler_mutex);
  handler_slot() = std::move(handler);
}

std::string describe_exception(std::exception_ptr error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report_thread_exception(const std::string& thread, std::exception_ptr error) {
  ThreadExceptionHandler handler;
  {
    std::lock_guard lock(handler_mutex);
    // The handler is copied under the lock and called outside it, so it may itself install another
    // handler without deadlock, and a slow one does not hold up other threads.
    handler = handler_slot();
  }
  if (handler) {
    try {
      handler(thread, error);
      return;
    } catch (...) {
    }
  }
  // Reached when no handler is set and also when the handler itself threw.
  std::fprintf(stderr, "thread '%s' failed: %s\n", thread.c_str(),
               describe_exception(error).c_str());
}

// The source gives up joinable_, so just one object will join or detach the thread; its copied
// handle_ is then never used.
NamedThread::NamedThread(NamedThread&& other) noexcept
    : name_(std::move(other.name_)),
      done_(std::move(other.done_)),
      handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must be joined before its handle is overwritten, so an assignment can
    // block for as long as that thread runs.
    if (joinable_) (void)join();
    name_ = std::move(other.name_);
    done_ = std::move(other.done_);
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) (void)join();
}

bool NamedThread::finished() const {
  // A default-made or moved-from object has no flag and counts as finished.
  if (!done_) return true;
  std::lock_guard lock(done_->mutex);
  return done_->finished;
}

std::expected<void, JoinError> NamedThread::join() {
  if (!joinable_) return std::unexpected(JoinError::NotJoinable);
  if (pthread_equal(static_cast<pthread_t>(handle_), pthread_self())) {
    detach();
    return std::unexpected(JoinError::NotJoinable);
  }
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  // Joining the same pthread twice is undefined, so a second call has to stop at the check above.
  joinable_ = false;
  return {};
}

std::expected<void, JoinError> NamedThread::join_for(std::chrono::milliseconds timeout) {
  if (!joinable_) return std::unexpected(JoinError::NotJoinable);
  // A thread cannot wait for itself to end: waiting out the bound would only delay the detach.
  if (pthread_equal(static_cast<pthread_t>(handle_), pthread_self())) {
    detach();
    return std::unexpected(JoinError::NotJoinable);
  }
  {
    std::unique_lock lock(done_->mutex);
    // The predicate covers both a spurious wake-up and a thread that finished before the wait
    // began, whose notify would otherwise be missed.
    if (!done_->cv.wait_for(lock, timeout, [&] { return done_->finished; })) {
      lock.unlock();
      detach();
      return std::unexpected(JoinError::TimedOut);
    }
  }
  // The flag is raised after the body has run and been destroyed, so this join only waits for the
  // thread's last few steps.
  return join();
}

void NamedThread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

namespace {
// Owned by spawn_named until pthread_create succeeds and by the new thread from then on.
struct StartBlock {
  std::string name;
  std::move_only_function<void()> body;
  std::shared_ptr<NamedThread::Done> done;
};
}  // namespace

std::expected<NamedThread, std::string> spawn_named(std::string name,
                                                    std::move_only_function<void()> body,
                                                    std::size_t stack_bytes) {
  auto done = std::make_shared<NamedThread::Done>();
  auto* block = new StartBlock{name, std::move(body), done};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      delete block;
      return std::unexpected("cannot set stack size of thread " + name);
    }
  }
  pthread_t handle{};
  int rc = pthread_create(
      &handle, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
        set_current_thread_name(start->name);
        try {
          start->body();
        } catch (...) {
          report_thread_exception(start->name, std::current_exception());
        }
        // What the body captured is released before the flag goes up, so a joiner that sees the
        // flag can rely on those destructors having run.
        start->body = nullptr;
        {
          std::lock_guard lock(start->done->mutex);
          start->done->finished = true;
        }
        // The start block still holds a reference to Done here, so the condition variable lives on
        // even if the joiner has already dropped its own.
        start->done->cv.notify_all();
        return nullptr;
      },
      block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never ran, so nobody else will free the block.
    delete block;
    return std::unexpected("cannot start thread " + name);
  }
  NamedThread thread;
  thread.name_ = std::move(name);
  thread.done_ = std::move(done);
  thread.handle_ = static_cast<unsigned long>(handle);
  thread.joinable_ = true;
  return thread;
}

}  // namespace murmurscope::base
