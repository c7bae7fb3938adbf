/*
 * Keeps one log file near a size limit by counting accepted bytes and truncating the file once the
 * count has passed the limit. open prepares the folder and takes the starting count, write_all
 * checks the count before each step, and start_afresh swaps in a truncated writer. The count
 * includes bytes still in the writer's buffer, so it can run ahead of the file.
 */
#include "log_pipeline/capped_log_file.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include <sys/stat.h>

namespace murmurscope::log_pipeline {

CappedLogFile::CappedLogFile(std::filesystem::path path, BufferedFileWriter writer,
                             std::uint64_t max_size, std::uint64_t current_size)
    : path_(std::move(path)),
      writer_(std::move(writer)),
      max_size_(max_size),
      current_size_(current_size) {}

std::expected<CappedLogFile, IoError> CappedLogFile::open(const std::filesystem::path& path,
                                                          std::uint64_t max_size) {
  // A bare file name has no parent, so no folder is created or has its mode changed.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(IoError::from_errno(error.value()));
    // The log folder is the user's alone, whatever mode an older version created it with.
    if (::chmod(path.parent_path().c_str(), 0700) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
  }
  auto writer = BufferedFileWriter::open(path, BufferedFileWriter::OpenMode::Append);
  if (!writer) return std::unexpected(writer.error());
  struct stat info {};
  if (::fstat(writer->fd(), &info) != 0) {
    return std::unexpected(IoError::from_errno(errno));  // the writer closes the file
  }
  return CappedLogFile(path, *std::move(writer), max_size,
                       static_cast<std::uint64_t>(info.st_size));
}

std::expected<void, IoError> CappedLogFile::start_afresh() {
  // Comes before the truncating open, since bytes still buffered would otherwise be written into
  // the emptied file when the old writer is released.
  if (auto flushed = writer_.flush(); !flushed) return flushed;
  auto fresh = BufferedFileWriter::open(path_, BufferedFileWriter::OpenMode::Truncate);
  if (!fresh) return std::unexpected(fresh.error());
  writer_ = *std::move(fresh);  // the old writer is written out once more and closed
  current_size_ = 0;
  return {};
}

std::expected<void, IoError> CappedLogFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Strictly greater: with a cap of 100 and a count of 90, a 20-byte line is still accepted and
    // makes it 110; the next write truncates first.
    if (current_size_ > max_size_) {
      if (auto restarted = start_afresh(); !restarted) return restarted;
    }
    auto accepted = writer_.write(bytes);
    if (!accepted) return std::unexpected(accepted.error());
    if (*accepted == 0) return std::unexpected(IoError::write_zero());
    // The sum stops at the largest 64-bit value, because wrapping to a small number would hide
    // that the cap was passed.
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - current_size_;
    current_size_ += *accepted < room ? *accepted : room;
    bytes.remove_prefix(*accepted);
  }
  return {};
}

std::expected<void, IoError> CappedLogFile::flush() { return writer_.flush(); }

}  // namespace murmurscope::log_pipeline
