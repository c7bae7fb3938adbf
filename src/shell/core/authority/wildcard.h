// The one wildcard matcher of the scopes and grants: "*" matches any run of characters,
// "?" (where allowed) any single character, every other character itself.
#pragma once

#include <string_view>

namespace murmurscope::shell {

bool wildcard_match(std::string_view pattern, std::string_view text,
                    bool question_mark_matches_one = true);

}  // namespace murmurscope::shell
