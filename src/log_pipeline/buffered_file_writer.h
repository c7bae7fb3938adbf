// A file descriptor behind an 8192-byte write buffer. Bytes that fit the buffer's free space are
// copied in; otherwise the buffer is written out first, and then a piece of at least the
// buffer's size goes straight to the file while a smaller one is copied. Used by one thread at a
// time (its owner); not thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "log_pipeline/io_error.h"

namespace murmurscope::log_pipeline {

class BufferedFileWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  enum class OpenMode { Append, Truncate };
  // Opens (creating when missing; mode 0600, also for a file that was left more open) for
  // appending or cut to zero length. A symbolic link in the file's place is refused (ELOOP).
  static std::expected<BufferedFileWriter, IoError> open(const std::filesystem::path& path,
                                                         OpenMode mode);

  BufferedFileWriter() = default;
  explicit BufferedFileWriter(int fd, std::size_t capacity = kBufferBytes);
  BufferedFileWriter(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  // Writes out what is buffered (errors dropped) and closes the file.
  ~BufferedFileWriter();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::size_t buffered() const { return buffer_.size(); }

  // One step: how many of `bytes` were accepted (at least one unless `bytes` is empty, or the
  // file accepted nothing: then 0). Interrupted writes are retried.
  std::expected<std::size_t, IoError> write(std::string_view bytes);
  // All of `bytes`; zero bytes accepted ends it with IoError::write_zero().
  std::expected<void, IoError> write_all(std::string_view bytes);
  // Writes the buffer out to the file.
  std::expected<void, IoError> flush();
  // Writes the buffer out, then closes; the file is closed even when the write-out fails.
  std::expected<void, IoError> close();

 private:
  std::expected<std::size_t, IoError> write_to_file(std::string_view bytes);
  void release();

  int fd_ = -1;
  std::size_t capacity_ = kBufferBytes;
  std::vector<char> buffer_;
};

}  // namespace murmurscope::log_pipeline
