/*
 * Reads two fields from a release manifest and turns them into a decision on whether the release
 * must be installed; it also decides whether a release is newer than the running version.
 */
#include "update_manager/release_rules.h"

namespace murmurscope::update_manager {

ReleaseFlags read_release_flags(const nlohmann::json& manifest) {
  ReleaseFlags flags;
  if (!manifest.is_object()) return flags;
  // A field of another JSON type keeps its default, so "critical" given as the text "true" does
  // not make the release critical.
  if (auto critical = manifest.find("critical");
      critical != manifest.end() && critical->is_boolean()) {
    flags.critical = critical->get<bool>();
  }
  if (auto minimum = manifest.find("minimumVersion");
      minimum != manifest.end() && minimum->is_string()) {
    flags.minimum_version = minimum->get<std::string>();
  }
  return flags;
}

bool is_mandatory(const ReleaseFlags& flags, std::string_view running_version) {
  if (flags.critical) return true;
  if (!flags.minimum_version) return false;
  auto minimum = base::SemVer::parse(*flags.minimum_version);
  auto running = base::SemVer::parse(running_version);
  if (!minimum || !running) return false;
  // The comparison is strict: with a minimum of 2.0.0, running 1.9.0 makes the release mandatory
  // and running 2.0.0 does not.
  return base::compare_with_build(*running, *minimum) < 0;
}

bool is_newer_release(const base::SemVer& running, const base::SemVer& release) {
  return base::compare_with_build(release, running) > 0;
}

}  // namespace murmurscope::update_manager
