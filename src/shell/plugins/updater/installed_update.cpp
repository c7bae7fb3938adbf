/*
 * Follows a newly installed program through its first start and puts the previous one back when
 * that start is not confirmed. The record beside the executable carries the state between
 * processes: the installer writes it as installed, the first start changes it to starting with its
 * pid and time, and confirm_installed_update() deletes it with the kept program. A later start
 * that still finds starting, with the bound passed or no other live process behind it, renames the
 * kept program back. settle_installed_update_at_start() then runs that program in place of this
 * one.
 */
#include "shell/plugins/updater/installed_update.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/json.h"
#include "log_pipeline/log.h"

namespace murmurscope::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "Murmurscope::shell::plugins::updater";

std::int64_t seconds_of(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A missing member and one of the wrong type look the same to the caller, which treats either as
// an unreadable record.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> number_member(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// Tells whether another live process runs this very file. The path is compared as the kernel
// reports it, so `executable` has to be the resolved path and not a symlink to it.
bool runs_this_program(std::int64_t pid, const fs::path& executable) {
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 sends nothing and only tests that the process exists; EPERM means that it exists but
  // belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::error_code error;
  // A pid can be reused by an unrelated program, so the file it runs is compared as well.
  fs::path running = fs::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  return !error && running == executable;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// For "/opt/app/tool" this gives "/opt/app/.tool.update.json". Staying in the program's folder
// ties the record to that one installation.
fs::path install_record_path(const fs::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".update.json");
}

// Has to be in the executable's own folder, so that putting it back is a plain rename within one
// file system.
fs::path kept_program_path(const fs::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".previous");
}

std::expected<void, std::string> write_install_record(const fs::path& executable,
                                                      const InstallRecord& record) {
  nlohmann::ordered_json json = {{"version", record.version},
                                 {"previous_version", record.previous_version},
                                 {"state", record.state}};
  // Both members are left out while unset, as in the record the installer writes before any start.
  if (record.pid) json["pid"] = *record.pid;
  if (record.started_at) json["started_at"] = *record.started_at;
  return base::write_file_atomically(install_record_path(executable), json.dump() + "\n");
}

// An absent, malformed or incomplete record gives nullopt, which the callers take as no
// installation pending. pid and started_at may be missing, as they are until the first start.
std::optional<InstallRecord> read_install_record(const fs::path& executable) {
  std::ifstream in(install_record_path(executable), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  InstallRecord record;
  auto version = text_member(*parsed, "version");
  auto previous = text_member(*parsed, "previous_version");
  auto state = text_member(*parsed, "state");
  if (!version || !previous || !state) return std::nullopt;
  record.version = std::move(*version);
  record.previous_version = std::move(*previous);
  record.state = std::move(*state);
  record.pid = number_member(*parsed, "pid");
  record.started_at = number_member(*parsed, "started_at");
  return record;
}

// Decides what this start means for a pending update. Take 1.2.0 updated to 1.3.0: the first start
// of 1.3.0 finds installed and must confirm; if it dies, the next start finds starting with a dead
// pid and brings 1.2.0 back.
StartOutcome check_installed_update_at_start(const fs::path& executable,
                                             std::string_view running_version,
                                             std::chrono::system_clock::time_point now) {
  auto record = read_install_record(executable);
  if (!record) return StartOutcome::kNothing;
  const fs::path kept = kept_program_path(executable);
  if (record->version != running_version) {
    // Not this program's installation (it was put back, or the file was replaced by hand).
    remove_quietly(install_record_path(executable));
    remove_quietly(kept);
    return StartOutcome::kNothing;
  }
  if (record->state == kStateInstalled) {
    record->state = std::string(kStateStarting);
    record->pid = ::getpid();
    record->started_at = seconds_of(now);
    // A failed write does not stop the start. The file then still says installed, so
    // confirm_installed_update() finds nothing to confirm and the next start counts as the first
    // again.
    if (auto written = write_install_record(executable, *record); !written) {
      log::error(kTarget, "Could not note the first start of version {}: {}", record->version,
                 written.error());
    }
    return StartOutcome::kMustConfirm;
  }
  // A record without a start time counts as out of time, which leads to the rollback below.
  const bool within_bound =
      record->started_at && seconds_of(now) - *record->started_at < kConfirmBound.count();
  // started_at is left as it was, so a chain of restarts cannot extend the time allowed for
  // confirming.
  if (within_bound && record->pid && runs_this_program(*record->pid, executable)) {
    // That start restarts into this one, which holds the instance now: it confirms in its place,
    // within the same bound.
    record->pid = ::getpid();
    if (auto written = write_install_record(executable, *record); !written) {
      log::error(kTarget, "Could not note the start of version {} again: {}", record->version,
                 written.error());
    }
    return StartOutcome::kCarriedOn;
  }

  std::error_code error;
  // With no program to return to, the record is dropped and the new version goes on; keeping it
  // would repeat this failure at each start.
  if (!fs::is_regular_file(kept, error)) {
    log::error(kTarget, "Version {} never confirmed its start, and the previous program is gone",
               record->version);
    remove_quietly(install_record_path(executable));
    return StartOutcome::kNoWayBack;
  }
  // On failure the record stays, unlike above, so the next start tries the rollback again.
  if (::rename(kept.c_str(), executable.c_str()) != 0) {
    log::error(kTarget, "Could not put version {} back in place of {}: {}",
               record->previous_version, record->version, std::strerror(errno));
    return StartOutcome::kNoWayBack;
  }
  // Removed only after the rename. If the process stops in between, the restored version finds a
  // record that names another version and clears it.
  remove_quietly(install_record_path(executable));
  log::warn(kTarget, "Version {} did not confirm its start; version {} is back in its place",
            record->version, record->previous_version);
  return StartOutcome::kRolledBack;
}

// execv() keeps the pid and arguments and returns only on failure. In that case this version goes
// on running in memory although the file already holds the previous one.
void settle_installed_update_at_start(const fs::path& executable, std::string_view running_version,
                                      char** argv) {
  if (check_installed_update_at_start(executable, running_version) != StartOutcome::kRolledBack)
    return;
  // The previous program is back in the file: it starts in this one's place.
  ::execv(executable.c_str(), argv);
  log::error(kTarget, "Could not start the previous program again: {}", std::strerror(errno));
}

ConfirmOutcome confirm_installed_update(const fs::path& executable,
                                        std::string_view running_version,
                                        std::chrono::system_clock::time_point now) {
  auto record = read_install_record(executable);
  // Only the process named in the record may confirm, so a start that has handed over to a newer
  // process changes nothing here. A record without a pid compares unequal and is ignored too.
  if (!record || record->state != kStateStarting || record->version != running_version ||
      record->pid != ::getpid()) {
    return ConfirmOutcome::kNothing;
  }
  // Both files are left in place, and the state stays starting with its time used up, which is
  // what makes the next start roll back.
  if (!record->started_at || seconds_of(now) - *record->started_at > kConfirmBound.count()) {
    log::error(kTarget,
               "Version {} confirmed its start only after {} s; the previous version comes back "
               "at the next start",
               record->version, kConfirmBound.count());
    return ConfirmOutcome::kTooLate;
  }
  // The record goes first: if the process stops between the two, a leftover kept program without a
  // record is ignored, while a record without its kept program would be reported as a failed
  // start.
  remove_quietly(install_record_path(executable));
  remove_quietly(kept_program_path(executable));
  log::info(kTarget, "Version {} started well; the update is complete", record->version);
  return ConfirmOutcome::kConfirmed;
}

}  // namespace murmurscope::shell::plugins::updater
