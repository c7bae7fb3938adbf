/*
 * Matches a whole text against a glob in one loop, without recursion or allocation, and goes back
 * to the latest star on a mismatch.
 */
#include "shell/core/authority/wildcard.h"

namespace murmurscope::shell {

bool wildcard_match(std::string_view pattern, std::string_view text,
                    bool question_mark_matches_one) {
  // Greedy with one backtrack point: linear for the patterns the scopes use.
  std::size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (g < pattern.size() && pattern[g] == '*') {
      star = g++;
      mark = t;
    } else if (g < pattern.size() &&
               ((question_mark_matches_one && pattern[g] == '?') || pattern[g] == text[t])) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      // The star takes one more character: "*ab" on "aab" fails at index 1, then retries from
      // there.
      g = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (g < pattern.size() && pattern[g] == '*') ++g;
  return g == pattern.size();
}

}  // namespace murmurscope::shell
