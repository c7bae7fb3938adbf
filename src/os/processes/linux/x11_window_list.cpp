/*
 * Each call opens a connection, finds the root window of the chosen screen, fetches the window
 * order and then asks about each window in turn. The helpers turn a failed request into an empty
 * result, so one window vanishing midway costs its details and not the whole list. Every request
 * waits for its reply before the next is sent, so the time taken grows with the number of windows.
 */
#include "os/processes/linux/x11_window_list.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <xcb/xcb.h>

namespace murmurscope::os::processes {
namespace {

// xcb_connect returns an object even when connecting failed, and that object must be disconnected
// too, so the deleter covers both outcomes.
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// XCB allocates replies with malloc and leaves them to the caller, hence free and not delete. A
// null reply is fine, as unique_ptr skips the deleter for it.
template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
  return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  // The 1 asks for existing atoms only: a name that no client has interned gives XCB_ATOM_NONE and
  // is not created on the server.
  auto reply = owned(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's bytes (format 8) or 32-bit items (format 32); none when absent or unreadable.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The length is counted in 32-bit units, so 4096 reads at most 16384 bytes of text; anything
  // beyond that is cut off.
  auto reply = owned(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<std::vector<std::uint32_t>> list_property(xcb_connection_t* c, xcb_window_t window,
                                                        xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto reply = owned(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, type, 0, 1 << 16), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
  auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes: 12 bytes make 3 items.
  auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
  auto reply =
      owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Bottom to top, and whether the window manager keeps it (then a minimised window counts as
// shown, as it does for the system whose model this follows).
std::pair<std::vector<xcb_window_t>, bool> stacking(xcb_connection_t* c, xcb_window_t root) {
  // An absent list and an empty one are treated alike: both fall back to the root's children,
  // which the server also reports bottom to top. Unmapped children stay in that list, and the
  // false flag makes the caller check each one's visibility.
  auto managed = list_property(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (managed && !managed->empty()) return {std::move(*managed), true};
  auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return {{}, false};
  auto* children = xcb_query_tree_children(tree.get());
  return {{children, children + xcb_query_tree_children_length(tree.get())}, false};
}

}  // namespace

std::vector<TopLevelWindow> X11WindowList::top_level_windows() const {
  int screen_number = 0;
  Connection c(xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_number));
  if (!c || xcb_connection_has_error(c.get())) return {};
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // The display name selects the screen: ":0.1" gives screen number 1, so the iterator advances
  // once. The check on rem stops it from running past the last screen.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return {};
  const xcb_window_t root = screens.data->root;

  const xcb_atom_t pid_atom = atom(c.get(), "_NET_WM_PID");
  const xcb_atom_t name_atom = atom(c.get(), "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c.get(), "UTF8_STRING");
  auto [windows, managed] = stacking(c.get(), root);

  std::vector<TopLevelWindow> out;
  // Walking the bottom-to-top list backwards gives the promised front-to-back order: A, B, C comes
  // out as C, B, A.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // Once the connection is lost every further request would fail, so the windows already read
    // are returned without padding the list with blank entries.
    if (xcb_connection_has_error(c.get())) break;
    TopLevelWindow window;
    window.handle = *it;
    window.visible = managed || viewable(c.get(), *it);
    // Without a readable _NET_WM_PID the pid keeps its default 0, which stands for an unknown
    // owner.
    if (auto pid = list_property(c.get(), *it, pid_atom, XCB_ATOM_CARDINAL); pid && !pid->empty())
      window.pid = pid->front();
    auto title = text_property(c.get(), *it, name_atom, utf8);
    if (!title) title = text_property(c.get(), *it, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    window.title = title.value_or("");
    out.push_back(std::move(window));
  }
  return out;
}

}  // namespace murmurscope::os::processes
