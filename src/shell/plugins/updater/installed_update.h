// The way back from an installed update. Beside the program "<folder>/<name>" the installer
// keeps the program it replaced as "<folder>/.<name>.previous" and a record of the installation,
// "<folder>/.<name>.update.json", that waits for the new program to confirm itself:
//   {"version": "2.4.0", "previous_version": "2.3.6", "state": "installed"}
// At its first start the new program marks the record "starting" (with its process id and the
// time). Once it has started well it confirms, which removes the record and the kept program;
// a confirmation later than kConfirmBound after that start does not count. A start that finds
// the record still "starting" from an earlier process (which ended, or ran past the bound without
// confirming) puts the kept program back in place. Only the one instance reads or changes the
// record (a launch that hands its link to the instance never does): the start check runs while
// the single-instance lock is held, before any other launch is taken. Blocking file work.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurscope::shell::plugins::updater {

inline constexpr std::chrono::seconds kConfirmBound{120};

inline constexpr std::string_view kStateInstalled = "installed";
inline constexpr std::string_view kStateStarting = "starting";

struct InstallRecord {
  std::string version;                     // of the program that was installed
  std::string previous_version;            // of the program kept beside it
  std::string state;                       // kStateInstalled or kStateStarting
  std::optional<std::int64_t> pid;         // the process of the first start
  std::optional<std::int64_t> started_at;  // its start, seconds since 1970
};

std::filesystem::path install_record_path(const std::filesystem::path& executable);
std::filesystem::path kept_program_path(const std::filesystem::path& executable);

std::expected<void, std::string> write_install_record(const std::filesystem::path& executable,
                                                      const InstallRecord& record);
// None when there is no record or it cannot be read.
std::optional<InstallRecord> read_install_record(const std::filesystem::path& executable);

enum class StartOutcome {
  kNothing,      // no installation waits
  kMustConfirm,  // this is the new program's first start: confirm within the bound
  kCarriedOn,    // the first start restarted into this one, which confirms in its place
  kRolledBack,   // the kept program is back in place: start it instead of this one
  kNoWayBack,    // the new program never confirmed, and the kept program is gone
};

// An earlier start counts as running when its process is alive and runs this program's file.
// Call only while holding the single instance.
StartOutcome check_installed_update_at_start(
    const std::filesystem::path& executable, std::string_view running_version,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The start check of the program's own file, with the way back: after a roll-back the previous
// program replaces this process (`argv` are its arguments). Only while holding the instance.
void settle_installed_update_at_start(const std::filesystem::path& executable,
                                      std::string_view running_version, char** argv);

enum class ConfirmOutcome { kNothing, kConfirmed, kTooLate };

// This program started well: an installation waiting for it is final.
ConfirmOutcome confirm_installed_update(
    const std::filesystem::path& executable, std::string_view running_version,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace murmurscope::shell::plugins::updater
