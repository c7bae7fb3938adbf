/*
 * Keeps the scripted processes in a map, with one mutex guarding it and the own id. The stream and
 * own-executable queries are inherited and call the locking getters one after another.
 */
#include "os/processes/sim/sim_process_table.h"

namespace murmurscope::os::processes {

SimProcessTable::SimProcessTable(Pid own) : own_(own) {}

void SimProcessTable::add_process(Pid pid, std::optional<std::string> image_name, Pid parent) {
  std::lock_guard lock(mutex_);
  // Replaces the whole entry, so an earlier parent is not kept.
  processes_[pid] = Process{std::move(image_name), parent};
}

void SimProcessTable::remove_process(Pid pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

void SimProcessTable::set_own_pid(Pid pid) {
  std::lock_guard lock(mutex_);
  own_ = pid;
}

Pid SimProcessTable::own_pid() const {
  std::lock_guard lock(mutex_);
  return own_;
}

std::optional<std::string> SimProcessTable::image_name(Pid pid) const {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  // Empty as well for a listed process without an image name; parent_pid still answers for that
  // one.
  return it->second.image_name;
}

std::optional<Pid> SimProcessTable::parent_pid(Pid pid) const {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  return it->second.parent;
}

}  // namespace murmurscope::os::processes
