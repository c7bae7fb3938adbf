// The application's identity, build and bundle settings and its package information. Constant
// data; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/semver.h"

namespace murmurscope::config {

inline constexpr std::string_view kProductName = "Murmurscope";
// The default version input of the context. It must stay a semantic version, or build_context_data
// returns an error instead of a context.
inline constexpr std::string_view kVersion = "2.3.6";
inline constexpr std::string_view kIdentifier = "com.murmurscope.lumivex";

inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

// The size is written out, so a new icon needs the count raised too; a count larger than the list
// would leave empty names at the end.
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

inline constexpr std::string_view kPackageAuthors = "you";
inline constexpr std::string_view kPackageDescription =
    "A meeting companion that captures and transcribes your calls";

// build_context_data fills this by position, so reordering the string fields would swap their
// values without a compile error.
struct PackageInfo {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string code_package_name;
  bool operator==(const PackageInfo&) const = default;
};

}  // namespace murmurscope::config
