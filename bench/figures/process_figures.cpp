#include "figures/process_figures.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/audio/sim/sim_signal.h"

namespace murmurscope::bench {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<long> numbered_entries(const std::string& folder) {
  std::vector<long> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return out;
  while (dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') out.push_back(number);
  }
  return out;
}

// The name between the parentheses of a stat line, and the fields after it.
std::pair<std::string, std::vector<std::string>> stat_fields(const std::string& stat) {
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  return {stat.substr(open + 1, close - open - 1), values};
}

const char* const kSpeech =
    "Good morning everyone, thanks for joining the weekly planning meeting. Let us start with the "
    "release schedule and then look at the open questions from last week. The build is green, "
    "the installer was tested on three machines, and the documentation needs one more review "
    "before we publish it. Does anyone have a concern about the date? If not, we move on to the "
    "budget, where the numbers are a little higher than we expected in the autumn. ";

}  // namespace

ThreadTable threads_of(pid_t pid) {
  ThreadTable table;
  const std::string task = fmt::format("/proc/{}/task", pid);
  for (long tid : numbered_entries(task)) {
    const std::string base = fmt::format("{}/{}", task, tid);
    ThreadFigures figures;
    figures.name = stat_fields(read_text(base + "/stat")).first;
    // The first figure of schedstat is the thread's run time in nanoseconds.
    std::istringstream schedstat(read_text(base + "/schedstat"));
    double run_ns = 0;
    if (!(schedstat >> run_ns)) continue;
    figures.cpu_s = run_ns / 1e9;
    std::istringstream status(read_text(base + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:"))
        figures.voluntary = std::stol(line.substr(line.find(':') + 1));
      if (line.starts_with("nonvoluntary_ctxt_switches:"))
        figures.involuntary = std::stol(line.substr(line.find(':') + 1));
    }
    table[tid] = figures;
  }
  return table;
}

ThreadTable difference(const ThreadTable& before, const ThreadTable& after) {
  ThreadTable out;
  for (const auto& [tid, figures] : after) {
    ThreadFigures delta = figures;
    if (auto it = before.find(tid); it != before.end()) {
      delta.cpu_s -= it->second.cpu_s;
      delta.voluntary -= it->second.voluntary;
      delta.involuntary -= it->second.involuntary;
    }
    out[tid] = delta;
  }
  return out;
}

double total_cpu(const ThreadTable& table) {
  double sum = 0;
  for (const auto& [tid, figures] : table) sum += figures.cpu_s;
  return sum;
}

double switches_per_second(const ThreadTable& table, double seconds) {
  double sum = 0;
  for (const auto& [tid, figures] : table)
    sum += static_cast<double>(figures.voluntary + figures.involuntary);
  return sum / seconds;
}

std::vector<pid_t> process_tree(pid_t pid) {
  std::map<pid_t, pid_t> parents;
  for (long entry : numbered_entries("/proc")) {
    auto [name, fields] = stat_fields(read_text(fmt::format("/proc/{}/stat", entry)));
    if (fields.size() > 1) parents[static_cast<pid_t>(entry)] = std::stoi(fields[1]);
  }
  std::vector<pid_t> found{pid};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [child, parent] : parents)
      if (parent == found[i]) found.push_back(child);
  return found;
}

std::string process_name(pid_t pid) {
  std::string name = read_text(fmt::format("/proc/{}/comm", pid));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::optional<Reader> spawn_pacat(const std::string& server, const std::filesystem::path& home,
                                  const std::string& source,
                                  const std::vector<std::string>& format) {
  int out[2];
  if (pipe(out)) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{"pacat", "--record", "-d", source, "--raw", "--latency-msec=10"};
  args.insert(args.end(), format.begin(), format.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"PULSE_SERVER=" + server, "PATH=/usr/bin:/bin",
                               "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, "/usr/bin/pacat", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  return Reader{pid, out[0]};
}

void end_reader(Reader& reader) {
  if (reader.pid > 0) {
    kill(reader.pid, SIGTERM);
    waitpid(reader.pid, nullptr, 0);
  }
  if (reader.output >= 0) close(reader.output);
  reader = {};
}

std::vector<float> speech(const std::filesystem::path& folder, double seconds, int voice) {
  const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> out(frames * 2);
  const auto wav = folder / fmt::format("speech{}.wav", voice);
  std::string text;
  for (int i = 0; i < 4; ++i) text += kSpeech;
  const std::string command = fmt::format("espeak-ng -v {} -s 165 -w '{}' \"{}\" >/dev/null 2>&1",
                                          voice == 0 ? "en-us" : "en-gb", wav.string(), text);
  std::optional<os::audio::SimSignal> voiced;
  if (std::system(command.c_str()) == 0) {
    if (auto read = os::audio::wav_file(wav, true)) voiced = std::move(*read);
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float value = 0;
    const double t = static_cast<double>(f) / 48000.0;
    if (voiced) {
      value = (*voiced)(t, 0);
    } else {
      const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
      value = static_cast<float>(0.3 * syllable *
                                 (std::sin(2 * M_PI * (140 + 40 * voice) * t) +
                                  0.5 * std::sin(2 * M_PI * 2 * (140 + 40 * voice) * t)));
    }
    out[2 * f] = out[2 * f + 1] = value;
  }
  return out;
}

}  // namespace murmurscope::bench
