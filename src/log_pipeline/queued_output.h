// Outputs of the logging pipeline, and the queued output behind the console and "logs.log".
//
// A queued output hands each formatted line to a bounded queue (128,000 lines) and returns at
// once; when the queue is full the new line is dropped, never waited for. One writer thread per
// output writes the lines and flushes its writer whenever the queue runs empty. push() may be
// called from any thread; the LineWriter is used only by the writer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/bounded_channel.h"
#include "base/named_thread.h"
#include "log_pipeline/io_error.h"
#include "log_pipeline/line_format.h"

namespace murmurscope::log_pipeline {

// One output of the pipeline; write() runs on the logging thread and must not block.
class RecordOutput {
 public:
  virtual ~RecordOutput() = default;
  virtual void write(FormattedRecord& record) = 0;
  // Waits until what this output took so far is written, or the deadline passes.
  virtual bool drain(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};

// The writer at the end of a queue; used only by that queue's writer thread.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual std::expected<void, IoError> write_line(std::string_view line) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

class QueuedOutput : public RecordOutput {
 public:
  static constexpr std::size_t kQueueLines = 128'000;

  // `name` names the output in write-failure messages on the error stream ("console",
  // "logs.log") and its writer thread ("murmurscope-log-<name>").
  static std::expected<std::unique_ptr<QueuedOutput>, std::string> start(
      std::string name, std::unique_ptr<LineWriter> writer, std::size_t capacity = kQueueLines);

  // Closes the queue and waits at most 1 s for the writer thread to write what is queued; a
  // writer still stuck then is left to finish on its own.
  ~QueuedOutput() override;

  void write(FormattedRecord& record) override { push(record.line()); }
  bool drain(std::chrono::steady_clock::time_point deadline) override;

  // False when the line was dropped (queue full or closed).
  bool push(std::string line);
  std::size_t queued() const { return sender_.len(); }
  std::size_t dropped() const;

  struct Shared;

 private:
  QueuedOutput(base::Sender<std::string> sender, std::shared_ptr<Shared> shared,
               base::NamedThread thread);

  base::Sender<std::string> sender_;
  std::shared_ptr<Shared> shared_;
  base::NamedThread thread_;
};

// Lines onto a file descriptor of the process (a duplicate of it, so closing the output never
// closes the process's standard output), through an 8192-byte buffer.
std::unique_ptr<LineWriter> make_fd_line_writer(int fd);

}  // namespace murmurscope::log_pipeline
