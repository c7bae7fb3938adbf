// Builds small embedded-file tables for tests: compressed data whose storage lives as long
// as the fixture.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "shell/core/assets/embedded_files.h"

namespace murmurscope::shell {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;

inline std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             out.data())) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

class TableBuilder {
 public:
  // Adds a file stored as the compressed `content`.
  TableBuilder& file(std::string path, std::string_view content) {
    return raw(std::move(path), brotli_compress(content));
  }
  // Adds a file stored as exactly `stored`, for damaged entries.
  TableBuilder& raw(std::string path, std::vector<std::uint8_t> stored) {
    paths_.push_back(std::move(path));
    data_.push_back(std::move(stored));
    return *this;
  }
  // The table refers to the builder's storage, so the builder must outlive it.
  EmbeddedFiles build(
      std::vector<std::string> global_hashes = {},
      std::map<std::string, std::vector<std::string>, std::less<>> page_hashes = {}) const& {
    std::vector<EmbeddedFile> files;
    for (std::size_t i = 0; i < paths_.size(); ++i) files.push_back({paths_[i], data_[i]});
    return EmbeddedFiles(std::move(files), std::move(global_hashes), std::move(page_hashes));
  }
  EmbeddedFiles build(std::vector<std::string> = {},
                      std::map<std::string, std::vector<std::string>, std::less<>> = {}) && =
      delete;

 private:
  std::deque<std::string> paths_;  // deque: views into it stay valid as it grows
  std::deque<std::vector<std::uint8_t>> data_;
};

}  // namespace murmurscope::test_support
