// The process table of this Linux machine, read from /proc on every call (nothing is cached:
// processes come and go). Safe from any thread.
#pragma once

#include <filesystem>

#include "os/processes/process_table.h"

namespace murmurscope::os::processes {

class ProcProcessTable final : public ProcessTable {
 public:
  // `proc_root` is "/proc" except in tests.
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc");

  Pid own_pid() const override;
  // The executable's file name, mapped onto the meeting-application table's names where it is
  // a known Linux name.
  std::optional<std::string> image_name(Pid pid) const override;
  std::optional<Pid> parent_pid(Pid pid) const override;
  // A pid whose /proc entry cannot be read, or whose executable is not the binary the stream
  // names, is not the stream's process: the stream's own words are mapped instead (its binary
  // like an executable name, a Flatpak or Snap id to the table's name where it is a known one).
  std::optional<StreamImage> stream_image(Pid pid, const StreamProgram& program) const override;
  // The basename of /proc/self/exe.
  std::expected<std::string, std::string> current_exe_name() const override;

 private:
  std::filesystem::path proc_root_;
};

}  // namespace murmurscope::os::processes
