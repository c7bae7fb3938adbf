// The release description that update endpoints serve: {"version", "notes"?, "pub_date"?} with
// either "platforms" (entries by target, each {"url", "signature"}) or "url" and "signature" at
// the top level. The top-level form names no platform and stands for the Windows package, so
// only a Windows target takes it; any other reads its own platform entry or nothing. Pure; any
// thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/semver.h"

namespace murmurscope::shell::plugins::updater {

struct RemoteRelease {
  std::string version_text;
  base::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;  // for the chosen target
  std::string signature;     // for the chosen target
  nlohmann::json raw;        // the whole description as served
};

// Reads a description for `target` ("linux-x86_64", "windows-x86_64"); the error says what is
// wrong with it.
std::expected<RemoteRelease, std::string> parse_release(const nlohmann::json& document,
                                                        std::string_view target);

}  // namespace murmurscope::shell::plugins::updater
