#include "os/processes/linux/proc_process_table.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "os/processes/linux/linux_image_names.h"

namespace murmurscope::os::processes {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)) {}

Pid ProcProcessTable::own_pid() const { return static_cast<Pid>(::getpid()); }

std::optional<std::string> ProcProcessTable::image_name(Pid pid) const {
  if (pid == 0) return std::nullopt;
  std::error_code error;
  auto target = std::filesystem::read_symlink(proc_root_ / std::to_string(pid) / "exe", error);
  if (error) return std::nullopt;
  std::string path = target.string();
  // A replaced or removed executable still names the process that runs it.
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return windows_image_name(name);
}

std::expected<std::string, std::string> ProcProcessTable::current_exe_name() const {
  std::error_code error;
  auto target = std::filesystem::read_symlink(proc_root_ / "self" / "exe", error);
  if (error) return std::unexpected(error.message());
  std::string path = target.string();
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Pid> ProcProcessTable::parent_pid(Pid pid) const {
  if (pid == 0) return std::nullopt;
  auto stat = read_small_file(proc_root_ / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid …": the command may itself hold ") ", so read after the last one.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest(*stat);
  rest.remove_prefix(close + 1);
  auto field = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    auto token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return token;
  };
  field();  // state
  auto ppid_text = field();
  Pid ppid = 0;
  auto [ptr, ec] = std::from_chars(ppid_text.data(), ppid_text.data() + ppid_text.size(), ppid);
  if (ec != std::errc() || ptr != ppid_text.data() + ppid_text.size()) return std::nullopt;
  return ppid;
}

}  // namespace murmurscope::os::processes
