// The permission definitions of the shell's plugins, as far as the capability reaches them:
// each permission with the commands it allows or the scope it adds, and each set with its
// members. Carried in the runtime authority so that the grant table can be traced to them.
// Pure; any thread.
#pragma once

#include "shell/core/authority/authority.h"

namespace murmurscope::config {

shell::PluginPermissionTable plugin_permission_definitions();

}  // namespace murmurscope::config
