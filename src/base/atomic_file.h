// Whole-file writes that never leave a half-written file: a temporary file beside the target,
// flushed to disk, then renamed over it (and the folder synced). Any thread; callers
// serialise writes to the same path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace murmurscope::base {

// Creates missing parent folders with mode 0700 (the files kept this way hold secrets). `mode`
// applies to the new file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode = 0600);

// Flushes a folder's entries (a rename or an unlink in it) to disk; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

// The same for a file that must not replace one already there: `exists` tells that `path` was
// taken (nothing was changed); the text names any other failure.
struct NewFileError {
  bool exists = false;
  std::string text;
};
std::expected<void, NewFileError> write_new_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes,
                                                            mode_t mode = 0600);

}  // namespace murmurscope::base
