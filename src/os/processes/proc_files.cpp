/*
 * Reads a process's stat file and exe link and reduces them to a state, a parent id and a file
 * name. Reading and parsing are separate steps, so the stat parser works on any text without
 * touching the file system. Failures come back as empty or error values.
 */
#include "os/processes/proc_files.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace murmurscope::os::processes {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Reads to the end of the stream without asking for the size first, because /proc files report a
// size of 0.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

// For "42 (a) b) S 7 1" the last parenthesis is the one after "b", which leaves " S 7 1": state
// 'S', parent 7.
std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  auto field = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    auto token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return token;
  };
  auto state = field();
  if (state.size() != 1) return std::nullopt;
  auto parent_text = field();
  Pid parent = 0;
  const char* end = parent_text.data() + parent_text.size();
  auto [ptr, ec] = std::from_chars(parent_text.data(), end, parent);
  // The whole token must be a number that fits a Pid, so "7x", "-1" and an overflowing value all
  // reject the line.
  if (ec != std::errc() || ptr != end || parent_text.empty()) return std::nullopt;
  return ProcStat{state.front(), parent};
}

std::optional<ProcStat> read_proc_stat(const std::filesystem::path& proc_root, Pid pid) {
  if (pid == 0) return std::nullopt;
  auto stat = read_small_file(proc_root / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  return parse_proc_stat(*stat);
}

// A stat that cannot be read or parsed counts as not running.
bool process_running(const std::filesystem::path& proc_root, Pid pid) {
  auto stat = read_proc_stat(proc_root, pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

std::expected<std::string, std::string> executable_file_name(
    const std::filesystem::path& exe_link) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(exe_link, error);
  if (error) return std::unexpected(error.message());
  std::string path = target.string();
  // Linux appends this suffix to the link text once the file is unlinked, so "/opt/zoom/zoom
  // (deleted)" must lose it before the name is cut out as "zoom".
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace murmurscope::os::processes
