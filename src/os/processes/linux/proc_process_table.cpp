/*
 * Answers process questions by building paths under the proc root and leaving the reading to the
 * proc_files helpers. Executable names then go through the Linux name tables, except for the
 * program's own name, which stays as the system gives it. The root is the one member and is not
 * changed after construction.
 */
#include "os/processes/linux/proc_process_table.h"

#include <unistd.h>

#include "os/processes/linux/linux_image_names.h"
#include "os/processes/proc_files.h"

namespace murmurscope::os::processes {

ProcProcessTable::ProcProcessTable(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)) {}

Pid ProcProcessTable::own_pid() const { return static_cast<Pid>(::getpid()); }

std::optional<std::string> ProcProcessTable::image_name(Pid pid) const {
  if (pid == 0) return std::nullopt;
  // An unreadable link and a target without a file name both end as nothing here; current_exe_name
  // passes the error text on instead.
  auto name = executable_file_name(proc_root_ / std::to_string(pid) / "exe");
  if (!name || name->empty()) return std::nullopt;
  return windows_image_name(*name);
}

std::expected<std::string, std::string> ProcProcessTable::current_exe_name() const {
  return executable_file_name(proc_root_ / "self" / "exe");
}

std::optional<StreamImage> ProcProcessTable::stream_image(Pid pid,
                                                          const StreamProgram& program) const {
  if (pid != 0) {
    auto exe = executable_file_name(proc_root_ / std::to_string(pid) / "exe");
    // Both sides are unmapped Linux names, so the comparison must come before the mapping. If a
    // sandboxed client reports pid 7 and names "zoom", but our pid 7 runs "bash", the result is
    // "zoom.exe" with from_stream set.
    if (exe && !exe->empty() && (!program.binary || *exe == *program.binary))
      return StreamImage{windows_image_name(*exe), false};
  }
  if (program.binary && !program.binary->empty())
    return StreamImage{windows_image_name(*program.binary), true};
  if (program.app_id && !program.app_id->empty())
    return StreamImage{sandboxed_image_name(*program.app_id), true};
  return std::nullopt;
}

std::optional<Pid> ProcProcessTable::parent_pid(Pid pid) const {
  auto stat = read_proc_stat(proc_root_, pid);
  if (!stat) return std::nullopt;
  return stat->parent;
}

}  // namespace murmurscope::os::processes
