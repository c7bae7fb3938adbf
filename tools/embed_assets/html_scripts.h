// Finds the inline scripts of an HTML page, whose hashes a content security policy lists.
#pragma once

#include <string_view>
#include <vector>

namespace murmurscope::tools {

// The text between each "<script …>" without a src attribute and its "</script>", in page
// order. Comments are skipped; tag and attribute names match in any letter case.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace murmurscope::tools
