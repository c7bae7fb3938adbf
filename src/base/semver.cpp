#include "base/semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace murmurscope::base {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!is_numeric(s)) return std::unexpected("invalid " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::unexpected(std::string(what) + " version number is too large");
  return value;
}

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

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!is_identifier(part)) return std::unexpected("invalid build metadata in version");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::unexpected("invalid pre-release identifier in version");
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
  for (std::size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
    const std::string& a = pre[i];
    const std::string& b = other.pre[i];
    bool a_num = is_numeric(a);
    bool b_num = is_numeric(b);
    if (a_num && b_num) {
      if (auto c = a.size() <=> b.size(); c != 0) return c;
      if (auto c = a <=> b; c != 0) return c;
    } else if (a_num != b_num) {
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  return pre.size() <=> other.pre.size();
}

}  // namespace murmurscope::base
