/*
 * Splits the process's command line at its NUL bytes, so that an argument with spaces stays whole.
 */
#include "base/process_arguments.h"

#include <fstream>
#include <iterator>

namespace murmurscope::base {

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      // Runs for an empty argument too, which is kept as an empty string.
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

}  // namespace murmurscope::base
