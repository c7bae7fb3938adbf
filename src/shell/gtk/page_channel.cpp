/*
 * Translates between the texts that cross the page bridge and the shell's own types. A call text
 * is checked field by field into a PageCall, and the first mismatch is returned as an error text.
 * A Reply and a PageEvent go the other way, into JSON and into one JavaScript statement. The
 * secret is only carried along here, not compared.
 */
#include "shell/gtk/page_channel.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "shell/gtk/bridge_script.h"

namespace murmurscope::shell::gtk {

std::expected<PageCall, std::string> parse_page_call(std::string_view text) {
  auto value = base::parse_json_strict(text);
  if (!value)
    return std::unexpected(fmt::format("the call does not read: {}", value.error().display()));
  if (!value->is_object()) return std::unexpected("the call is not an object");
  PageCall call;
  auto secret = value->find("secret");
  if (secret != value->end()) {
    if (!secret->is_string()) return std::unexpected("the call's secret is not a text");
    call.secret = secret->get<std::string>();
  }
  auto command = value->find("cmd");
  if (command == value->end() || !command->is_string())
    return std::unexpected("the call names no command");
  call.command = command->get<std::string>();
  auto bytes = value->find("bytes");
  auto payload = value->find("payload");
  if (bytes != value->end()) {
    if (payload != value->end())
      return std::unexpected("the call carries both a payload and bytes");
    if (!bytes->is_string()) return std::unexpected("the call's bytes are not a text");
    auto decoded = base::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected("the call's bytes are not base64");
    call.payload = std::move(*decoded);
  } else if (payload != value->end()) {
    call.payload = std::move(*payload);
  } else {
    call.payload = nlohmann::json::object();
  }
  return call;
}

std::string reply_text(const Reply& reply) {
  // The value is pasted in as ready JSON, so a reply without any must become null to keep the
  // result parseable.
  return fmt::format(R"({{"ok":{},"value":{}}})", reply.ok ? "true" : "false",
                     reply.json.empty() ? std::string_view("null") : std::string_view(reply.json));
}

std::string dispatch_script(const PageEvent& event) {
  auto literal = [](std::string_view text) {
    // Escaping to ASCII lets the text stand inside a script, and the replace handler turns invalid
    // UTF-8 into U+FFFD where the default one would throw.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  std::string ids;
  for (auto id : event.listener_ids) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(id);
  }
  // The leading test makes the script do nothing in a page without the function. Ids 3 and 7
  // arrive as [3,7].
  return fmt::format("window.{}&&window.{}({},{},[{}]);", kDispatchFunction, kDispatchFunction,
                     literal(event.name), literal(event.payload), ids);
}

}  // namespace murmurscope::shell::gtk
