// The writer of "logs.log": appends through an 8192-byte buffer and starts the file afresh
// (truncated, nothing of the old content kept) at the first write after it has grown past
// max_size. The size counts from the file's length at opening, so a file left over the cap by an
// earlier run is started afresh at its first line. Used only by its one writer thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "log_pipeline/buffered_file_writer.h"
#include "log_pipeline/io_error.h"

namespace murmurscope::log_pipeline {

class CappedLogFile {
 public:
  static constexpr std::uint64_t kGlobalLogCapBytes = 0x200000;  // 2 MiB

  // Creates the parent folders, opens the file for appending (creating it) and reads its length.
  static std::expected<CappedLogFile, IoError> open(const std::filesystem::path& path,
                                                    std::uint64_t max_size);

  // Writes all of `bytes`; the size check runs before every underlying write, so the file grows
  // past the cap by at most the piece that crossed it.
  std::expected<void, IoError> write_all(std::string_view bytes);
  std::expected<void, IoError> flush();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t max_size() const { return max_size_; }
  std::uint64_t current_size() const { return current_size_; }

 private:
  CappedLogFile(std::filesystem::path path, BufferedFileWriter writer, std::uint64_t max_size,
                std::uint64_t current_size);
  std::expected<void, IoError> start_afresh();

  std::filesystem::path path_;
  BufferedFileWriter writer_;
  std::uint64_t max_size_ = kGlobalLogCapBytes;
  std::uint64_t current_size_ = 0;
};

}  // namespace murmurscope::log_pipeline
