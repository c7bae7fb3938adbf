// A Linux process's /proc entries, read in one place for the process table and for the backends
// that need to know whether a process still runs (the PulseAudio capture sessions). Each call
// reads the files afresh; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/processes/process_table.h"

namespace murmurscope::os::processes {

// The fields of "/proc/<pid>/stat" that we read.
struct ProcStat {
  char state = '?';  // 'R', 'S', … ; 'Z' for a zombie, 'X' for a dead process
  Pid parent = 0;
  bool operator==(const ProcStat&) const = default;
};

// "pid (comm) state ppid …"; the command may itself hold ") ", so the fields are read after the
// last one. Nothing for a line that does not have that form.
std::optional<ProcStat> parse_proc_stat(std::string_view line);
// Nothing when the process is gone or its stat cannot be read.
std::optional<ProcStat> read_proc_stat(const std::filesystem::path& proc_root, Pid pid);
// A zombie has exited: only a process that is listed and neither zombie nor dead runs.
bool process_running(const std::filesystem::path& proc_root, Pid pid);

// The file name of the executable that a "/proc/<pid>/exe" link points at; a replaced or
// removed executable still names the process that runs it. The system's error text when the
// link cannot be read, an empty text when the target has no file name.
std::expected<std::string, std::string> executable_file_name(const std::filesystem::path& exe_link);

}  // namespace murmurscope::os::processes
