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

// What an audio stream says of the program that made it. A sandboxed client (as Flatpak runs
// apps) reports a pid of its own process namespace, which names another process of ours or none.
struct StreamProgram {
  std::optional<std::string> binary;  // the executable's file name, as the program names it
  std::optional<std::string> app_id;  // its sandbox's application id (Flatpak, Snap)
  bool operator==(const StreamProgram&) const = default;
};

// Who is behind a stream, and whether its pid said so or only the stream did.
struct StreamImage {
  std::string name;          // as image_name gives it ("zoom.exe")
  bool from_stream = false;  // the pid is not a process of ours that runs the named binary
  bool operator==(const StreamImage&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  virtual Pid own_pid() const = 0;
  // The last path component of the executable ("zoom.exe"), or nothing when the process has
  // exited, cannot be inspected, or has no executable.
  virtual std::optional<std::string> image_name(Pid pid) const = 0;
  // The parent's id; 0 when the process has none; nothing when the process is not in the table.
  virtual std::optional<Pid> parent_pid(Pid pid) const = 0;
  // The program behind an audio stream of `pid`: the pid's executable when that is a process we
  // can read that runs the binary the stream names (or the stream names none); otherwise what
  // the stream names, its binary or else its application id, in image_name's form. Nothing when
  // neither tells.
  virtual std::optional<StreamImage> stream_image(Pid pid, const StreamProgram& program) const {
    if (auto name = image_name(pid)) return StreamImage{*name, false};
    if (program.binary) return StreamImage{*program.binary, true};
    if (program.app_id) return StreamImage{*program.app_id, true};
    return std::nullopt;
  }
  // The file name of the running program's executable as the system names it (unmapped), or
  // the system's error text.
  virtual std::expected<std::string, std::string> current_exe_name() const {
    if (auto name = image_name(own_pid())) return *name;
    return std::unexpected(std::string("the program's executable cannot be read"));
  }
};

}  // namespace murmurscope::os::processes
