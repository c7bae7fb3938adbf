// Random (version 4) UUIDs in their lower-case hyphenated text form.
#pragma once

#include <string>

namespace murmurscope::base {

std::string uuid_v4();

}  // namespace murmurscope::base
