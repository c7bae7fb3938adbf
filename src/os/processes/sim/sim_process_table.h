// A scriptable process table for tests: processes with an optional image name and a parent,
// and the program's own id. Thread-safe; changes are seen by the next call.
#pragma once

#include <map>
#include <mutex>

#include "os/processes/process_table.h"

namespace murmurscope::os::processes {

class SimProcessTable final : public ProcessTable {
 public:
  explicit SimProcessTable(Pid own = 4242);

  // Adds or replaces a process; no image name models a process that cannot be inspected.
  void add_process(Pid pid, std::optional<std::string> image_name, Pid parent = 0);
  void remove_process(Pid pid);
  void set_own_pid(Pid pid);

  Pid own_pid() const override;
  std::optional<std::string> image_name(Pid pid) const override;
  std::optional<Pid> parent_pid(Pid pid) const override;

 private:
  struct Process {
    std::optional<std::string> image_name;
    Pid parent = 0;
  };
  mutable std::mutex mutex_;
  Pid own_;
  std::map<Pid, Process> processes_;
};

}  // namespace murmurscope::os::processes
