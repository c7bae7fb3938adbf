/*
 * Collects small writes in memory and hands them to a POSIX descriptor in larger pieces. write
 * chooses between copying and writing directly, flush empties the buffer, and write_all repeats
 * write until nothing is left. The object owns its descriptor: -1 means closed, and moving from
 * it, release and close all leave that value behind, so one descriptor is not closed twice.
 */
#include "log_pipeline/buffered_file_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmurscope::log_pipeline {

std::string IoError::display() const {
  if (kind == Kind::WriteZero) return "failed to write whole buffer";
  // O_NOFOLLOW makes open fail with ELOOP on a link, and the system's text for that code speaks of
  // too many links, which would mislead here.
  if (os_error == ELOOP) {
    return fmt::format("the file is a symbolic link, which is not followed (os error {})",
                       os_error);
  }
  return fmt::format("{} (os error {})", std::strerror(os_error), os_error);
}

std::string IoError::debug() const {
  if (kind == Kind::WriteZero) return "WriteZero";
  return fmt::format("Os({})", os_error);
}

std::expected<BufferedFileWriter, IoError> BufferedFileWriter::open(
    const std::filesystem::path& path, OpenMode mode) {
  // A symbolic link planted where a log belongs would have the log written, or truncated at
  // its cap, wherever it points.
  int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  int fd = -1;
  // A signal can interrupt open; that is retried, not reported.
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // Logs carry sign-in addresses and meeting details: only the user may read them, also when
  // an older version left the file readable.
  if (::fchmod(fd, 0600) != 0) {
    // close may overwrite errno, so the fchmod error is saved first.
    int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  return BufferedFileWriter(fd);
}

// A capacity of 0 becomes 1, at which every non-empty piece goes straight to the file.
BufferedFileWriter::BufferedFileWriter(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)) {
  other.buffer_.clear();
}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
  if (this != &other) {
    // The current file is written out and closed before its descriptor is overwritten, or it would
    // leak.
    release();
    fd_ = std::exchange(other.fd_, -1);
    capacity_ = other.capacity_;
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

BufferedFileWriter::~BufferedFileWriter() { release(); }

void BufferedFileWriter::release() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

std::expected<std::size_t, IoError> BufferedFileWriter::write_to_file(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  while (true) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<void, IoError> BufferedFileWriter::flush() {
  std::size_t done = 0;
  std::expected<void, IoError> result;
  while (done < buffer_.size()) {
    auto written = write_to_file(std::string_view(buffer_.data() + done, buffer_.size() - done));
    if (!written) {
      result = std::unexpected(written.error());
      break;
    }
    if (*written == 0) {
      result = std::unexpected(IoError::write_zero());
      break;
    }
    // The system may take fewer bytes than offered: with 100 buffered and 60 taken, the next round
    // offers the last 40.
    done += *written;
  }
  // What was written leaves the buffer even when the rest failed, so it is never written twice.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

std::expected<std::size_t, IoError> BufferedFileWriter::write(std::string_view bytes) {
  if (bytes.empty()) return 0;
  // With a capacity of 8192 and 8000 bytes buffered, 192 more still fit, while 193 force a flush
  // first.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  }
  // A piece this large finds the buffer empty, either from the start or after the flush above, so
  // going around it keeps the bytes in order. The file may take only part of it, which the
  // returned count tells the caller.
  if (bytes.size() >= capacity_) return write_to_file(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

std::expected<void, IoError> BufferedFileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto accepted = write(bytes);
    if (!accepted) return std::unexpected(accepted.error());
    // Without this check a file that accepts nothing would keep the loop running forever.
    if (*accepted == 0) return std::unexpected(IoError::write_zero());
    bytes.remove_prefix(*accepted);
  }
  return {};
}

std::expected<void, IoError> BufferedFileWriter::close() {
  if (fd_ < 0) return {};
  auto flushed = flush();
  (void)flush();  // a second attempt; its error is not reported
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  return flushed;
}

}  // namespace murmurscope::log_pipeline
