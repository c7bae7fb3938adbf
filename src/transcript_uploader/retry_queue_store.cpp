#include "transcript_uploader/retry_queue_store.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "log_pipeline/log.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/transcript_upload_reader.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {
namespace {

constexpr std::string_view kExtension = ".json";

// The sequence of a queue file's name; none for any other file.
std::optional<std::uint64_t> sequence_of(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (!name.ends_with(kExtension)) return std::nullopt;
  std::string_view digits(name.data(), name.size() - kExtension.size());
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return value;
}

}  // namespace

RetryQueueStore::RetryQueueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::deque<QueuedTranscript> RetryQueueStore::load() {
  std::deque<QueuedTranscript> queue;
  if (folder_.empty()) return queue;
  std::error_code error;
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> files;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    if (auto sequence = sequence_of(it->path())) files.emplace_back(*sequence, it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    log::warn(kTarget, "Failed to read the upload retry queue: {}", error.message());
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  for (auto& [sequence, path] : files) {
    next_sequence_ = std::max(next_sequence_, sequence + 1);
    auto text = read_text_file(path);
    auto body = text ? parse_transcript_upload(*text)
                     : std::expected<transcript::TranscriptUpload, std::string>(
                           std::unexpected(text.error()));
    if (!body) {
      log::warn(kTarget, "Skipping queued transcript {}: {}", path.filename().string(),
                body.error());
      continue;
    }
    if (body->capture_id.empty()) {
      remove(QueuedTranscript{*std::move(body), std::move(path)});
      continue;
    }
    queue.push_back(QueuedTranscript{*std::move(body), std::move(path)});
  }
  return queue;
}

QueuedTranscript RetryQueueStore::save_front(const transcript::TranscriptUpload& body) {
  QueuedTranscript entry{body, {}};
  if (folder_.empty()) return entry;
  std::string json;
  if (auto written = transcript::serialize_transcript_upload(json, body); !written) {
    log::warn(kTarget, "Queued transcript for {} is kept in memory only: {}", body.capture_id,
              written.error().display());
    return entry;
  }
  std::filesystem::path file = folder_ / fmt::format("{:020}{}", next_sequence_++, kExtension);
  if (auto saved = base::write_file_atomically(file, json); !saved) {
    log::warn(kTarget, "Queued transcript for {} is kept in memory only: {}", body.capture_id,
              saved.error());
    return entry;
  }
  entry.file = std::move(file);
  return entry;
}

void RetryQueueStore::remove(const QueuedTranscript& entry) {
  if (entry.file.empty()) return;
  std::error_code error;
  std::filesystem::remove(entry.file, error);
  if (error) {
    log::warn(kTarget, "Failed to remove queued transcript {}: {}", entry.file.filename().string(),
              error.message());
  }
}

}  // namespace murmurscope::transcript_uploader
