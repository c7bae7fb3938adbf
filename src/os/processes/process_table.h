// The process facts the audio and meeting-detection code needs: the program's own process id,
// the file name of a process's executable, and its parent. Stand-in for the Windows process
// snapshot and image-name queries. Backends: `linux` (/proc) and `sim` (scriptable, for tests).
// Implementations are safe to call from any thread; every answer reflects the moment it is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace murmurscope::os::processes {

using Pid = std::uint32_t;

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  virtual Pid own_pid() const = 0;
  // The last path component of the executable ("zoom.exe"), or nothing when the process has
  // exited, cannot be inspected, or has no executable.
  virtual std::optional<std::string> image_name(Pid pid) const = 0;
  // The parent's id; 0 when the process has none; nothing when the process is not in the table.
  virtual std::optional<Pid> parent_pid(Pid pid) const = 0;
  // The file name of the running program's executable as the system names it (unmapped), or
  // the system's error text.
  virtual std::expected<std::string, std::string> current_exe_name() const {
    if (auto name = image_name(own_pid())) return *name;
    return std::unexpected(std::string("the program's executable cannot be read"));
  }
};

}  // namespace murmurscope::os::processes
