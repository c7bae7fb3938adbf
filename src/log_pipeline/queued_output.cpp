/*
 * Carries formatted lines from logging threads to one writer thread through a bounded channel.
 * push() counts each line it managed to queue; the writer takes lines in batches, flushes after
 * each batch and publishes its own count, and drain() waits until that count reaches the pushed
 * count it read at its start. The counters sit in a Shared block owned by both the output and the
 * thread, so the thread can outlast the output.
 */
#include "log_pipeline/queued_output.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "log_pipeline/buffered_file_writer.h"

namespace murmurscope::log_pipeline {

struct QueuedOutput::Shared {
  std::string name;
  std::atomic<std::size_t> dropped{0};
  std::atomic<std::uint64_t> pushed{0};
  std::mutex mutex;
  std::condition_variable flushed_cv;
  std::uint64_t flushed = 0;  // lines written and flushed so far (guarded by mutex)
};

namespace {

class FdLineWriter : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : writer_(fd) {}
  std::expected<void, IoError> write_line(std::string_view line) override {
    return writer_.write_all(line);
  }
  std::expected<void, IoError> flush() override { return writer_.flush(); }

 private:
  BufferedFileWriter writer_;
};

// Writes to stderr directly: a log record about the failure could be queued to the same failing
// output and fail again.
void report_failure(const std::string& name, const IoError& error) {
  std::fprintf(stderr, "Failed to write to %s: %s\n", name.c_str(), error.display().c_str());
}

void run_writer(base::Receiver<std::string>& receiver, LineWriter& writer,
                QueuedOutput::Shared& shared) {
  // A closed pipe on the other end must fail the write, not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  std::uint64_t written = 0;
  while (true) {
    auto line = receiver.recv();
    if (!line) break;
    // recv() waits for the first line of a batch and try_recv() takes the rest without waiting.
    // Three lines queued together give three writes, one flush, and a `flushed` that is 3 higher.
    do {
      if (auto result = writer.write_line(*line); !result)
        report_failure(shared.name, result.error());
      // Failed lines count too; otherwise `flushed` would stay behind `pushed` and every later
      // drain() would run to its deadline.
      ++written;
      line = receiver.try_recv();
    } while (line);
    if (auto result = writer.flush(); !result) report_failure(shared.name, result.error());
    {
      // Set under the mutex so that drain() cannot check the old value and then miss the
      // notification before it sleeps.
      std::lock_guard lock(shared.mutex);
      shared.flushed = written;
    }
    shared.flushed_cv.notify_all();
  }
  (void)writer.flush();
}

}  // namespace

std::unique_ptr<LineWriter> make_fd_line_writer(int fd) {
  // The duplicate is close-on-exec, so programs the process starts do not inherit it. A failed
  // duplication gives nullptr, which start() turns into an error.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return std::make_unique<FdLineWriter>(copy);
}

std::expected<std::unique_ptr<QueuedOutput>, std::string> QueuedOutput::start(
    std::string name, std::unique_ptr<LineWriter> writer, std::size_t capacity) {
  if (!writer) return std::unexpected("no writer for the " + name + " output");
  auto [sender, receiver] = base::make_channel<std::string>(capacity);
  auto shared = std::make_shared<Shared>();
  shared->name = name;
  std::shared_ptr<LineWriter> owned_writer(std::move(writer));
  auto owned_receiver = std::make_shared<base::Receiver<std::string>>(std::move(receiver));
  auto thread =
      base::spawn_named("murmurscope-log-" + name, [owned_receiver, owned_writer, shared] {
        run_writer(*owned_receiver, *owned_writer, *shared);
      });
  if (!thread) return std::unexpected(thread.error());
  return std::unique_ptr<QueuedOutput>(
      new QueuedOutput(std::move(sender), std::move(shared), *std::move(thread)));
}

QueuedOutput::QueuedOutput(base::Sender<std::string> sender, std::shared_ptr<Shared> shared,
                           base::NamedThread thread)
    : sender_(std::move(sender)), shared_(std::move(shared)), thread_(std::move(thread)) {}

QueuedOutput::~QueuedOutput() {
  // Dropping the only sender lets the writer drain the queue and stop.
  sender_ = base::Sender<std::string>();
  if (thread_.joinable()) (void)thread_.join_for(std::chrono::seconds(1));
}

bool QueuedOutput::push(std::string line) {
  if (sender_.try_send(std::move(line))) {
    // Counted after the send, so the writer may flush a line before it is counted here; the >= in
    // drain() allows for that.
    shared_->pushed.fetch_add(1, std::memory_order_release);
    return true;
  }
  shared_->dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

std::size_t QueuedOutput::dropped() const {
  return shared_->dropped.load(std::memory_order_relaxed);
}

bool QueuedOutput::drain(std::chrono::steady_clock::time_point deadline) {
  // Read once, so lines pushed during the wait do not prolong it.
  std::uint64_t target = shared_->pushed.load(std::memory_order_acquire);
  std::unique_lock lock(shared_->mutex);
  return shared_->flushed_cv.wait_until(lock, deadline, [&] { return shared_->flushed >= target; });
}

}  // namespace murmurscope::log_pipeline
