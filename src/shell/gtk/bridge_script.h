// The page side of the native bridge, injected at document start into the top frame of pages of
// the shell's own scheme. It defines window.__MURMURSCOPE_BRIDGE__ with
//   invoke(cmd, args): Promise   listen(event, handler): number   unlisten(event, id)
//   emit(event, payload)         emitTo(target, event, payload)   os: {platform, os_type, …}
// and the dispatch function the native side calls with events. Calls go to the script message
// handler kMessageHandlerName as JSON text {"secret", "cmd", "payload"} or, for raw bytes
// (ArrayBuffer or a typed array), {"secret", "cmd", "bytes": base64}; the per-load secret lives
// only in the script's closure. A mousedown on an element marked data-drag-region starts a
// window move. Pure text building; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::shell::gtk {

inline constexpr std::string_view kMessageHandlerName = "murmurscope";
inline constexpr std::string_view kDispatchFunction = "__MURMURSCOPE_DISPATCH__";

// The script for one page load.
std::string bridge_script(std::string_view secret, const nlohmann::json& os_info);

}  // namespace murmurscope::shell::gtk
