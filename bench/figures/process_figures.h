// What the benches measure of processes: each thread's run time (from the scheduler's own count,
// not clock ticks) and context switches, a process's tree, and the bare PulseAudio readers the
// recording benches compare the program with.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace murmurscope::bench {

struct ThreadFigures {
  std::string name;
  double cpu_s = 0;  // run time on a processor
  long voluntary = 0;
  long involuntary = 0;
};
using ThreadTable = std::map<long, ThreadFigures>;  // by thread id

ThreadTable threads_of(pid_t pid);
// What each thread did between two tables (threads that came later start from zero).
ThreadTable difference(const ThreadTable& before, const ThreadTable& after);
double total_cpu(const ThreadTable& table);
double switches_per_second(const ThreadTable& table, double seconds);
// `pid` and every process below it.
std::vector<pid_t> process_tree(pid_t pid);
std::string process_name(pid_t pid);

// A bare `pacat --record --latency-msec=10` of `source` in `format` on the server at `server`,
// its output to a pipe that the caller reads.
struct Reader {
  pid_t pid = -1;
  int output = -1;
};
std::optional<Reader> spawn_pacat(const std::string& server, const std::filesystem::path& home,
                                  const std::string& source,
                                  const std::vector<std::string>& format);
void end_reader(Reader& reader);

// Speech from espeak-ng (a different voice per `voice`) as 48 kHz stereo float, repeated to
// `seconds`; without espeak-ng a voiced sound with syllable-like bursts.
std::vector<float> speech(const std::filesystem::path& folder, double seconds, int voice);

}  // namespace murmurscope::bench
