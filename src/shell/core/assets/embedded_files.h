// The interface files compiled into the executable: a sorted table of paths and their
// Brotli-compressed bytes, plus the hashes of the pages' inline scripts.
// The table refers to read-only data that outlives the value (static storage of the
// generated source, or of a test). A value is immutable after construction, so any
// thread may call its const members at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::shell {

struct EmbeddedFile {
  std::string_view path;                 // absolute (leading "/"), such as "/index.html"
  std::span<const std::uint8_t> stored;  // Brotli (RFC 7932) bytes
};

class EmbeddedFiles {
 public:
  using const_iterator = std::vector<EmbeddedFile>::const_iterator;

  EmbeddedFiles() = default;
  // The table is sorted by path here, so iteration order never depends on the caller.
  EmbeddedFiles(
      std::vector<EmbeddedFile> files, std::vector<std::string> global_script_hashes,
      std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes = {});

  EmbeddedFiles(EmbeddedFiles&&) noexcept = default;
  EmbeddedFiles& operator=(EmbeddedFiles&&) noexcept = default;
  EmbeddedFiles(const EmbeddedFiles&) = delete;
  EmbeddedFiles& operator=(const EmbeddedFiles&) = delete;

  // Nothing to prepare: the table is ready once constructed.
  void setup() const {}

  // The decompressed file; nothing for an unknown path or for data that does not
  // decompress. A path without the leading "/" names the same file.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // The table entry itself, still compressed; nullptr for an unknown path.
  const EmbeddedFile* find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != nullptr; }

  const_iterator begin() const { return files_.begin(); }
  const_iterator end() const { return files_.end(); }
  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

  // Hashes in content-security-policy form ("'sha256-…'"): the global ones, then the page's own.
  std::vector<std::string> script_hashes(std::string_view page_path) const;
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }

 private:
  std::vector<EmbeddedFile> files_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

// Decompresses one Brotli stream through 4,096-byte buffers; nothing when the data is
// corrupt, truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace murmurscope::shell
