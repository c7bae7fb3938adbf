// The opener's page script: a click on a link to another origin that would open a new window
// (target "_blank", or Ctrl / Shift held) opens the address in the user's browser instead, for
// http(s), mailto and tel addresses. Constant text; any thread.
#pragma once

#include <string_view>

namespace murmurscope::shell::plugins::opener {

std::string_view link_click_script();

}  // namespace murmurscope::shell::plugins::opener
