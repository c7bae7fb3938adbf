// Text put into an HTML page the program writes itself. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmurscope::base {

// `text` safe inside a quoted attribute value (either quote) and as element text: "&", both
// quotes, "<" and ">" become character references.
std::string escape_html_attribute(std::string_view text);

}  // namespace murmurscope::base
