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
  // The basename of /proc/self/exe.
  std::expected<std::string, std::string> current_exe_name() const override;

 private:
  std::filesystem::path proc_root_;
};

}  // namespace murmurscope::os::processes
