/*
 * Parses version text into a SemVer, writes it back and orders versions. Parsing cuts the text
 * from its end: first the build metadata, then the pre-release part, and what remains must be
 * three numbers. Ordering compares those numbers and then the pre-release identifiers;
 * compare_with_build goes on to the build metadata when that leaves a tie. Pre-release and build
 * identifiers share one comparison, which therefore has to cope with the leading zeros that only
 * build metadata may carry.
 */
#include "base/semver.h"

#include <algorithm>
#include <charconv>

namespace murmurscope::base {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  // ASCII only: under a single-byte locale isalnum would take letters such as 'é'.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!is_numeric(s)) return std::unexpected("invalid " + std::string(what) + " version number");
  // A lone "0" is valid, "01" is not.
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The text is known to be all digits, so this fails only on overflow, from 18446744073709551616
  // upwards.
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::unexpected(std::string(what) + " version number is too large");
  return value;
}

// Keeps empty pieces, so that callers can refuse them: "a..b" gives "a", "" and "b", and an empty
// text gives one empty piece. The pieces are views into `s` and must not outlive its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Dot-separated identifiers: numeric ones numerically and below alphanumeric ones, the others
// in ASCII order; a shorter list that is a prefix of the other orders first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool a_num = is_numeric(a[i]);
    bool b_num = is_numeric(b[i]);
    if (a_num && b_num) {
      // Build identifiers may carry leading zeros; the numbers decide.
      std::string_view x =
          std::string_view(a[i]).substr(std::min(a[i].find_first_not_of('0'), a[i].size() - 1));
      // For a run of zeros the search gives npos, and the cap at size - 1 keeps the last one:
      // "000" becomes "0", not an empty string.
      std::string_view y =
          std::string_view(b[i]).substr(std::min(b[i].find_first_not_of('0'), b[i].size() - 1));
      // Without leading zeros the longer number is the larger, and at equal length text order is
      // numeric order. So "9" sorts below "10", and identifiers too long for any integer type
      // still compare correctly.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (a_num != b_num) {
      // 1.0.0-1 sorts below 1.0.0-alpha.
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // All shared positions were equal: "alpha" sorts below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  // The build part has to go first because it may contain '-': in "1.0.0+a-b" the dash does not
  // start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_identifier(part)) return std::unexpected("invalid build metadata in version");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates, since identifiers may contain more: "1.0.0-a-b" has the single
  // identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::unexpected("invalid pre-release identifier in version");
      // The rule covers numeric identifiers alone, so "01" is refused and "01a" accepted. Build
      // metadata has no such check.
      if (is_numeric(part) && part.size() > 1 && part[0] == '0')
        return std::unexpected("invalid leading zero in pre-release identifier");
      version.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::unexpected("version must have three parts: major.minor.patch");
  auto major = parse_number(core[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
  if (pre.empty()) return std::strong_ordering::greater;
  if (other.pre.empty()) return std::strong_ordering::less;
  return compare_identifiers(pre, other.pre);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
  if (auto c = a <=> b; c != 0) return c;
  // When at least one side has no build metadata, comparing the two flags settles it: false orders
  // before true, and two versions without any are equal.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  // compare_identifiers takes owned strings, the form in which `pre` is stored, so the views from
  // split are copied.
  auto split_owned = [](std::string_view text) {
    std::vector<std::string> out;
    for (auto part : split(text, '.')) out.emplace_back(part);
    return out;
  };
  return compare_identifiers(split_owned(a.build), split_owned(b.build));
}

}  // namespace murmurscope::base
