// The rules every update check applies to a found release: its flags, whether it is mandatory for
// the running version, and whether it is newer at all. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/semver.h"

namespace murmurscope::update_manager {

struct ReleaseFlags {
  bool critical = false;                       // "critical", only when a JSON boolean
  std::optional<std::string> minimum_version;  // "minimumVersion", only when a JSON string
  bool operator==(const ReleaseFlags&) const = default;
};

// The two members of the release description that the program reads itself.
ReleaseFlags read_release_flags(const nlohmann::json& manifest);

// Critical, or the running version orders below a minimum version that parses strictly. A
// running version that does not parse makes only critical releases mandatory.
bool is_mandatory(const ReleaseFlags& flags, std::string_view running_version);

// The release orders above the running version, build metadata included as the last tie-break.
bool is_newer_release(const base::SemVer& running, const base::SemVer& release);

}  // namespace murmurscope::update_manager
