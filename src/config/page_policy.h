// What the pages are told when they load: the service addresses and keys of the interface, from
// the same settings the native half uses, and the content security policy that allows exactly
// the hosts those settings name. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace murmurscope::config {

// The interface's settings under the names its configuration reads (apiBase, webSite, …).
nlohmann::ordered_json page_settings(const Settings& settings);

// The policy of every page: scripts only from the app itself (and the inline scripts whose
// hashes are given, in "'sha256-…'" form), connections to the service (https and its cable
// websocket), the search host, the analytics and error-reporting endpoints and the object store;
// images from the app, the object store and the maker's web domain.
std::string content_security_policy(const Settings& settings,
                                    const std::vector<std::string>& script_hashes);

}  // namespace murmurscope::config
