/*
 * Keeps queued transcripts as one JSON file each and stores their order, first queue time and
 * refusal count in the file name, so a changed count needs a rename and no rewrite of the body.
 * Loading parses the names, sorts them and moves the sequence counter past them; it belongs before
 * the first write, which otherwise has to find a free number by trying. The mutex guards that
 * counter and the folder work of loading, writing, renaming and moving aside. Entries are the
 * caller's own objects and are not guarded by it.
 */
#include "transcript_uploader/retry_queue_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "log_pipeline/log.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/transcript_upload_reader.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {
namespace {

constexpr std::string_view kExtension = ".json";
// What base::write_file_atomically leaves beside its target when it is cut short.
constexpr std::string_view kTemporaryMark = ".json.tmp-";
// A taken name is skipped this often before the write gives up.
constexpr int kNameAttempts = 64;

struct QueueName {
  std::uint64_t sequence = 0;
  std::optional<std::int64_t> queued_ms;  // none in the older form
  std::uint32_t refusals = 0;
};

// The whole text must be digits that fit the type: "12" gives 12, while "", "12a" and a number too
// large for T give none. A bare from_chars would accept "12a" as 12.
template <typename T>
std::optional<T> whole_number(std::string_view digits) {
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// "{sequence}.json" or "{sequence}-{unix ms}-{refusals}.json"; none for any other file.
std::optional<QueueName> parse_name(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (!name.ends_with(kExtension)) return std::nullopt;
  std::string_view stem(name.data(), name.size() - kExtension.size());
  std::vector<std::string_view> parts;
  // Splits at every dash and keeps empty parts: "7-1500-2" gives "7", "1500" and "2", while "7--2"
  // gives an empty middle part that the number check refuses.
  for (std::size_t from = 0;;) {
    std::size_t dash = stem.find('-', from);
    parts.push_back(stem.substr(from, dash == std::string_view::npos ? dash : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (parts.size() != 1 && parts.size() != 3) return std::nullopt;
  QueueName parsed;
  auto sequence = whole_number<std::uint64_t>(parts[0]);
  if (!sequence) return std::nullopt;
  parsed.sequence = *sequence;
  if (parts.size() == 3) {
    auto queued = whole_number<std::int64_t>(parts[1]);
    auto refusals = whole_number<std::uint32_t>(parts[2]);
    if (!queued || !refusals) return std::nullopt;
    parsed.queued_ms = *queued;
    parsed.refusals = *refusals;
  }
  return parsed;
}

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Stands in for the queue time that the older name form lacks; an unreadable time counts as now.
std::chrono::system_clock::time_point modified_at(const std::filesystem::path& file) {
  std::error_code error;
  auto written = std::filesystem::last_write_time(file, error);
  if (error) return std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
}

}  // namespace

// An empty clock function is replaced by the system clock, so now_ can be called without a check.
RetryQueueStore::RetryQueueStore(std::filesystem::path folder, WallClock now)
    : folder_(std::move(folder)),
      now_(now ? std::move(now) : WallClock([] { return std::chrono::system_clock::now(); })) {}

// Twenty digits hold the largest 64-bit number, so sorting by name also sorts by sequence.
// Sequence 7, first queued at 1500 ms and refused twice, gives "00000000000000000007-1500-2.json",
// which parse_name reads back.
std::filesystem::path RetryQueueStore::name_for(std::uint64_t sequence,
                                                const QueuedTranscript& entry) const {
  return folder_ / fmt::format("{:020}-{}-{}{}", sequence, unix_ms(entry.queued_at), entry.refusals,
                               kExtension);
}

std::deque<QueuedTranscript> RetryQueueStore::load() {
  std::lock_guard lock(mutex_);
  std::deque<QueuedTranscript> queue;
  if (folder_.empty()) return queue;
  std::error_code error;
  std::vector<std::pair<QueueName, std::filesystem::path>> files;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    // Searched for inside the name, not at its end, because the mark ends in a dash with more text
    // to follow.
    if (path.filename().string().find(kTemporaryMark) != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      continue;
    }
    // Foreign files are passed over in silence. So is the "refused" folder: its name lacks the
    // extension, and the iterator does not go into subfolders.
    if (auto name = parse_name(path)) files.emplace_back(*name, path);
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    // A name already taken is never written over, so these unseen files stay safe.
    log::warn(kTarget, "Failed to read the upload retry queue: {}", error.message());
  }
  // Highest sequence first, which puts the newest first failure at the front.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first.sequence > b.first.sequence; });

  for (auto& [name, path] : files) {
    // Done before the body is read, so a file that is skipped below still keeps its number taken:
    // names 3 and 9 make 10 the next one.
    next_sequence_ = std::max(next_sequence_, name.sequence + 1);
    auto text = read_text_file(path);
    auto body = text ? parse_transcript_upload(*text)
                     : std::expected<transcript::TranscriptUpload, std::string>(
                           std::unexpected(text.error()));
    if (!body) {
      log::warn(kTarget, "Skipping queued transcript {}: {}", path.filename().string(),
                body.error());
      continue;
    }
    // The path moves into the entry here; from this point on entry.file must be used, as `path` no
    // longer holds it.
    QueuedTranscript entry{*std::move(body), std::move(path)};
    entry.queued_at =
        name.queued_ms
            ? std::chrono::system_clock::time_point(std::chrono::milliseconds(*name.queued_ms))
            : modified_at(entry.file);
    entry.refusals = name.refusals;
    if (entry.body.capture_id.empty()) {
      std::error_code ignored;
      std::filesystem::remove(entry.file, ignored);
      continue;
    }
    queue.push_back(std::move(entry));
  }
  return queue;
}

QueuedTranscript RetryQueueStore::save(const transcript::TranscriptUpload& body) {
  QueuedTranscript entry{body, {}};
  entry.queued_at = now_();
  write(entry);
  return entry;
}

// Serializes before taking the lock, so other threads wait for the file work alone. On failure the
// entry keeps its empty file path and its journal, which may then be the one copy on disk.
bool RetryQueueStore::write(QueuedTranscript& entry) {
  const transcript::TranscriptUpload& body = entry.body;
  if (folder_.empty() || body.capture_id.empty()) return false;
  std::string json;
  if (auto written = transcript::serialize_transcript_upload(json, body); !written) {
    log::warn(kTarget, "Queued transcript for {} is kept in memory only: {}", body.capture_id,
              written.error().display());
    return false;
  }
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The number is used up even when the write fails, so the next attempt gets another name.
    std::filesystem::path file = name_for(next_sequence_++, entry);
    auto saved = base::write_new_file_atomically(file, json);
    if (saved) {
      entry.file = std::move(file);
      // The journal goes after the body file exists; the other order could lose the body in a
      // crash between the two steps.
      if (!entry.journal.empty()) {
        std::error_code ignored;
        std::filesystem::remove(entry.journal, ignored);
        entry.journal.clear();
      }
      return true;
    }
    // Another attempt makes sense just for a taken name; a different failure ends the write at
    // once. After a clash at a clock of 1700000000000 ms, the counter jumps to at least
    // 1700000000000000.
    if (!saved.error().exists) {
      log::warn(kTarget, "Queued transcript for {} is kept in memory only: {}", body.capture_id,
                saved.error().text);
      return false;
    }
    // A body the start could not see (an unreadable folder) has this name: jump past the
    // names an earlier run can have used.
    next_sequence_ = std::max(next_sequence_, static_cast<std::uint64_t>(unix_ms(now_())) * 1000);
  }
  log::warn(kTarget, "Queued transcript for {} is kept in memory only: no free name in {}",
            body.capture_id, folder_.string());
  return false;
}

// Both paths are tried even if the first delete fails. A missing file sets no error code, so it
// causes no warning.
void RetryQueueStore::remove(const QueuedTranscript& entry) {
  for (const auto* path : {&entry.file, &entry.journal}) {
    if (path->empty()) continue;
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) {
      log::warn(kTarget, "Failed to remove queued transcript {}: {}", path->filename().string(),
                error.message());
    }
  }
}

// The count in memory rises first and stays raised if the rename fails; the file then keeps the
// old count for the next start.
void RetryQueueStore::count_refusal(QueuedTranscript& entry) {
  ++entry.refusals;
  if (entry.file.empty()) return;
  auto name = parse_name(entry.file);
  if (!name) return;
  std::lock_guard lock(mutex_);
  // Keeping the sequence keeps the body's place in the order. An older name gets the three-part
  // form here, with the queue time taken from the entry.
  std::filesystem::path renamed = name_for(name->sequence, entry);
  std::error_code error;
  std::filesystem::rename(entry.file, renamed, error);
  if (error) {
    log::warn(kTarget, "Failed to keep the refusal count of {}: {}", entry.file.filename().string(),
              error.message());
    return;
  }
  base::sync_folder(folder_);
  entry.file = std::move(renamed);
}

// The entry is const and keeps its old path, so the caller must take the returned one. A journal
// tied to it is not touched.
std::expected<std::filesystem::path, std::string> RetryQueueStore::move_aside(
    const QueuedTranscript& entry) {
  if (folder_.empty()) return std::unexpected(std::string("no queue folder"));
  std::lock_guard lock(mutex_);
  const std::filesystem::path aside = folder_ / kRefusedFolderName;
  if (entry.file.empty()) {
    std::string json;
    if (auto written = transcript::serialize_transcript_upload(json, entry.body); !written)
      return std::unexpected(written.error().display());
    // A memory-only body has no file name to carry over, so one is built from its queue time and a
    // fresh sequence number, which keeps two bodies of the same millisecond apart.
    std::filesystem::path file =
        aside / fmt::format("{}-{}{}", unix_ms(entry.queued_at), next_sequence_++, kExtension);
    auto saved = base::write_new_file_atomically(file, json);
    if (!saved) return std::unexpected(saved.error().text);
    return file;
  }
  // A folder left by an earlier move is fine, hence EEXIST is accepted.
  if (::mkdir(aside.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        fmt::format("Failed to create {}: {}", aside.string(), std::strerror(errno)));
  std::filesystem::path file = aside / entry.file.filename();
  std::error_code error;
  std::filesystem::rename(entry.file, file, error);
  if (error) return std::unexpected(error.message());
  // The rename changes two folders, one gaining a name and one losing it, so both are synced.
  base::sync_folder(aside);
  base::sync_folder(folder_);
  return file;
}

}  // namespace murmurscope::transcript_uploader
