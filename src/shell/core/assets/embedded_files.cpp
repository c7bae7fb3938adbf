/*
 * Keeps the embedded files as a table sorted by path, finds entries by binary search and
 * decompresses them on request. The constructor does the sorting that find() relies on; get() and
 * contains() build on find(). Paths given without a leading slash are completed before a lookup,
 * both for files and for script hashes. Decompressed bytes are not kept, so each get() decodes
 * again.
 */
#include "shell/core/assets/embedded_files.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>

namespace murmurscope::shell {
namespace {

constexpr std::size_t kBufferSize = 4096;

// Ties the decoder to the unique_ptr, so the early returns below release it too.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string absolute(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kBufferSize> in_buffer{};
  std::array<std::uint8_t, kBufferSize> out_buffer{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;

  while (true) {
    // New input is loaded only when the decoder asks for it; when it asks for more output room
    // instead, the unread input stays in place. An entry of 10,000 bytes is fed as 4,096, 4,096
    // and 1,808. Empty data fails on the first pass.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stored.size()) return std::nullopt;  // truncated
      const std::size_t chunk = std::min(kBufferSize, stored.size() - offset);
      std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(offset), chunk, in_buffer.begin());
      offset += chunk;
      available_in = chunk;
      next_in = in_buffer.data();
    }
    // The whole output buffer is free again on each pass, because the bytes produced are appended
    // to out right after the call.
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), out_buffer.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what the generator wrote.
      if (available_in != 0 || offset != stored.size()) return std::nullopt;
      return out;
    }
  }
}

EmbeddedFiles::EmbeddedFiles(
    std::vector<EmbeddedFile> files, std::vector<std::string> global_script_hashes,
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes)
    : files_(std::move(files)),
      global_script_hashes_(std::move(global_script_hashes)),
      page_script_hashes_(std::move(page_script_hashes)) {
  // Lookups need this order. Being stable, the sort keeps entries with equal paths in the order
  // given, and find() returns the first of them.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const {
  // Declared outside the if because path may view it until the function returns.
  std::string with_slash;
  if (!path.starts_with('/')) {
    with_slash = absolute(path);
    path = with_slash;
  }
  auto it = std::lower_bound(
      files_.begin(), files_.end(), path,
      [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::get(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return brotli_decompress(file->stored);
}

std::vector<std::string> EmbeddedFiles::script_hashes(std::string_view page_path) const {
  std::vector<std::string> hashes = global_script_hashes_;
  // A page without hashes of its own gets just the global ones.
  if (auto it = page_script_hashes_.find(absolute(page_path)); it != page_script_hashes_.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

}  // namespace murmurscope::shell
