/*
 * Keeps a recording's turns on disk as they arrive, so that a transcript can be rebuilt after the
 * process dies. A journal is a text file with one JSON record per line: a header naming the
 * capture, then one record per turn. On the writing side, create() opens the file and append()
 * adds turns, syncing to disk at intervals. On the recovery side, list_journals finds the files
 * and read_journal replays one through a Transcript store into an upload body. The record fields
 * that append() writes and turn_from() reads must be changed together.
 */
#include "transcript/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/uuid.h"
#include "log_pipeline/log.h"
#include "transcript/transcript.h"

namespace murmurscope::transcript {
namespace {

using nlohmann::json;
using platform::stt::AudioSource;
using platform::stt::TextOutput;

// The compact form escapes line breaks inside strings, so a record always fills exactly one line,
// which read_journal relies on.
std::string dump_line(const json& record) {
  // Texts come from the service; a broken sequence must not cost the record.
  return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string source_text(AudioSource source) {
  return source == AudioSource::SystemAudio ? "system" : "microphone";
}

std::optional<std::int64_t> milliseconds(const json& record, const char* key) {
  auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  return std::nullopt;
}

// The pointer refers into `record` and is valid only while that record lives unchanged.
const std::string* text_of(const json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

// A turn record as append() writes it; none when any field is missing or of another type.
std::optional<TextOutput> turn_from(const json& record) {
  if (!record.is_object()) return std::nullopt;
  const std::string* segment = text_of(record, "segment");
  const std::string* text = text_of(record, "text");
  const std::string* source = text_of(record, "source");
  auto start = milliseconds(record, "start");
  auto end = milliseconds(record, "end");
  auto speaker = record.find("speaker");
  // A null speaker is a valid turn without a speaker, whereas an absent key marks the record as
  // damaged.
  if (!segment || !text || !source || !start || !end || speaker == record.end() ||
      !(speaker->is_null() || speaker->is_string()))
    return std::nullopt;
  // Without this test an unknown source would pass as the microphone below.
  if (*source != "system" && *source != "microphone") return std::nullopt;
  TextOutput turn;
  turn.segment = *segment;
  turn.text = *text;
  if (speaker->is_string()) turn.speaker = speaker->get<std::string>();
  turn.source = *source == "system" ? AudioSource::SystemAudio : AudioSource::Microphone;
  turn.start = *start;
  turn.end = *end;
  return turn;
}

}  // namespace

// Returns a journal only once its header record is written, because read_journal rejects a file
// without a capture id.
std::expected<std::unique_ptr<TranscriptJournal>, std::string> TranscriptJournal::create(
    const std::filesystem::path& folder, std::string_view capture_id,
    std::chrono::milliseconds sync_interval) {
  // Makes only the last folder of the path, so its parent must exist; a folder that is already
  // there is fine. The modes here and below give access to the owner alone.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        fmt::format("Failed to create {}: {}", folder.string(), std::strerror(errno)));
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Padding to 13 digits makes the order of names the order of creation times, which list_journals
  // sorts by: 999 becomes 0000000000999 and comes before 0000000001000. The UUID separates
  // journals made in the same millisecond.
  std::filesystem::path path =
      folder / fmt::format("{:013}-{}{}", now_ms, base::uuid_v4(), kJournalExtension);
  // O_EXCL makes the open fail rather than write into an existing file, and O_CLOEXEC keeps the
  // descriptor out of programs that the process launches.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        fmt::format("Failed to create {}: {}", path.string(), std::strerror(errno)));
  // The journal owns the descriptor from here on, so the failure path below closes it through
  // remove().
  std::unique_ptr<TranscriptJournal> journal(new TranscriptJournal(path, fd, sync_interval));
  if (!journal->write_line(dump_line(json{{"capture_id", std::string(capture_id)}}))) {
    // Formatted before remove(), whose own system calls may overwrite errno.
    std::string text = fmt::format("Failed to write {}: {}", path.string(), std::strerror(errno));
    journal->remove();
    return std::unexpected(std::move(text));
  }
  // fdatasync covers the file's contents but not its entry in the folder, hence the separate call
  // for the folder.
  journal->sync();
  base::sync_folder(folder);
  return journal;
}

TranscriptJournal::TranscriptJournal(std::filesystem::path path, int fd,
                                     std::chrono::milliseconds sync_interval)
    : path_(std::move(path)),
      fd_(fd),
      sync_interval_(sync_interval),
      last_sync_(std::chrono::steady_clock::now()) {}

// Closes the file but leaves it on disk, where read_journal can still recover it; only remove()
// deletes it.
TranscriptJournal::~TranscriptJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// One write may take only part of the line: if 120 of 200 bytes go out, the next turn of the loop
// sends the other 80. On failure part of the line may already be in the file, and errno is left
// for the caller's message.
bool TranscriptJournal::write_line(std::string line) {
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  unsynced_ = true;
  return true;
}

void TranscriptJournal::append(const TextOutput& turn) {
  // Once a write has failed, further turns are silently skipped and the recording goes on without
  // its journal.
  if (fd_ < 0) return;
  json record = {{"segment", turn.segment},
                 {"text", turn.text},
                 {"speaker", turn.speaker ? json(*turn.speaker) : json(nullptr)},
                 {"source", source_text(turn.source)},
                 {"start", turn.start},
                 {"end", turn.end}};
  if (!write_line(dump_line(record))) {
    log::error(kJournalTarget, "Failed to journal the recording's transcript in {}: {}",
               path_.string(), std::strerror(errno));
    ::close(fd_);
    // Giving up for good keeps a later record from being glued onto a half-written line.
    fd_ = -1;
    return;
  }
  // Checked only when a turn arrives. With an interval of 5 s and turns 1, 3 and 6 s after the
  // last sync, the third one syncs all three. Turns written in between survive the end of the
  // process, but a crash of the whole machine can lose them.
  if (std::chrono::steady_clock::now() - last_sync_ >= sync_interval_) sync();
}

void TranscriptJournal::sync() {
  if (fd_ < 0 || !unsynced_) return;
  ::fdatasync(fd_);
  unsynced_ = false;
  last_sync_ = std::chrono::steady_clock::now();
}

// Works on a journal that a failed write has already closed, and does not report a file that
// cannot be deleted.
void TranscriptJournal::remove() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// Fails only when the file cannot be opened, is empty or has no usable header; damage in later
// records costs those records alone.
std::expected<RecoveredJournal, std::string> read_journal(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", file.string()));
  std::string line;
  if (!std::getline(in, line)) return std::unexpected(std::string("the journal is empty"));
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
  // in the missing capture error.
  json header = json::parse(line, nullptr, /*allow_exceptions=*/false);
  const std::string* capture_id = header.is_object() ? text_of(header, "capture_id") : nullptr;
  if (!capture_id) return std::unexpected(std::string("the journal names no capture"));

  RecoveredJournal recovered;
  Transcript store(*capture_id);
  while (std::getline(in, line)) {
    // Only the last record can be cut short: a kill between two writes of one line.
    const bool complete = !in.eof();
    auto turn = turn_from(json::parse(line, nullptr, false));
    // A last line without its newline is dropped even if it parses, as its write did not finish.
    // With three records of which the third is cut, `turns` is 2 and `torn_tail` is true.
    if (!turn || !complete) {
      if (complete) {
        log::warn(kJournalTarget, "Skipping a damaged record of {}", file.filename().string());
        // A damaged record that ends in a newline leaves the next line intact, so reading goes on.
        continue;
      }
      recovered.torn_tail = !line.empty();
      break;
    }
    ++recovered.turns;
    store.add(*std::move(turn));
  }
  recovered.body = store.into_transcript_upload();
  return recovered;
}

// A folder that is missing or unreadable gives an empty list, and an error midway ends the walk
// with the files found so far.
std::vector<std::filesystem::path> list_journals(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == kJournalExtension) files.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting by name puts the oldest journal first.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace murmurscope::transcript
