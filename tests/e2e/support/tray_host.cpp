/*
 * Plays the desktop's tray on a session bus: it owns the watcher's name, accepts items that
 * register, and then reads and clicks their menus as a panel would. Incoming calls are served by a
 * GLib loop on a thread of its own, while the queries to items are blocking calls made on the
 * caller's thread over the same connection. The two sides meet in State, whose mutex guards the
 * item list and the count of refusals. A menu query first asks the item for its menu's path and
 * then talks to the menu object there.
 */
#include "e2e/support/tray_host.h"

#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

namespace murmurscope::e2e {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallBound = 5000;  // ms

// GDBus checks incoming calls against this description before passing them on, so the handlers see
// only the members declared here, with arguments of the declared types.
constexpr const char* kWatcherInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Takes ownership of the error and frees it; the text is copied out first.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A single underscore marks the access key and is dropped, a doubled one stands for itself:
// "_Quit" becomes "Quit" and "a__b" becomes "a_b". Looking at c[1] stays in bounds, as it is at
// worst the terminator.
std::string without_mnemonics(const char* label) {
  std::string out;
  for (const char* c = label; *c != '\0'; ++c) {
    if (*c == '_' && c[1] == '_') {
      out += '_';
      ++c;
    } else if (*c != '_') {
      out += *c;
    }
  }
  return out;
}

}  // namespace

// Everything but items and refusals is set up by start() and then left alone until destruction.
// The mutex is mutable so that const readers can lock it.
struct TrayHost::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<TrayItem> items;
  int refusals = 0;

  // Also cleans up after a start() that failed halfway, which is why each member is tested first.
  // The thread is joined before the object is unregistered and the connection freed, so no handler
  // can still be using them.
  ~State() {
    // Quit from inside the loop: a quit asked before the loop runs would be lost.
    if (thread.joinable()) {
      g_main_context_invoke(
          context,
          [](gpointer running) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      // Closing the connection also gives the watcher's name back to the bus, so another host can
      // take it.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  // Runs on the loop's thread, with the State given at registration as its data.
  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* /*path*/,
                      const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      {
        std::lock_guard lock(self->mutex);
        // With refusals = 2 the first two registrations get an error and are not listed; the third
        // is accepted. This lets a test see whether an item tries again.
        if (self->refusals > 0) {
          --self->refusals;
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.DBus.Error.Failed", "the watcher is not ready");
          return;
        }
      }
      // "&s" borrows the string from the parameters, so it is copied into the item before the
      // invocation is answered.
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names either its object path (on the sender's connection) or its bus name.
      TrayItem item =
          service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
      {
        // Held for the insertion alone, not while the signal is sent.
        std::lock_guard lock(self->mutex);
        self->items.push_back(item);
      }
      // Bus name and path are joined without a separator, since the path brings its slash: ":1.42"
      // and "/Item" give ":1.42/Item".
      const std::string registered = item.bus_name + item.path;
      // No destination is given, so the signal is broadcast. It follows the insertion, so a
      // listener that then reads the property finds the item there.
      g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName,
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", registered.c_str()), nullptr);
    }
    // An empty reply. RegisterStatusNotifierHost comes straight here: it is acknowledged and
    // nothing is stored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                          const gchar* /*path*/, const gchar* /*interface*/, const gchar* property,
                          GError** /*error*/, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
      return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The one declared property left is the list of items, written in the same joined form as in
    // the signal.
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    for (const auto& item : self->items)
      g_variant_builder_add(&names, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&names);
  }

  // Blocks the calling thread for at most kCallBound. A reply of another type than reply_type
  // becomes an error, so callers can unpack without checking. On success the caller owns the reply
  // and must unref it; floating parameters are consumed. The path is separate from the item
  // because its menu is an object of its own.
  std::expected<GVariant*, std::string> call(const TrayItem& item, const char* interface,
                                             const char* method, GVariant* parameters,
                                             const char* reply_type,
                                             const std::string& object_path) const {
    GError* error = nullptr;
    // Without auto-start, a call to an item that has gone fails instead of launching its program
    // anew.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, item.bus_name.c_str(), object_path.c_str(), interface, method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallBound, nullptr, &error);
    if (reply == nullptr) return std::unexpected(fmt::format("{}: {}", method, take_error(error)));
    return reply;
  }

  std::expected<std::string, std::string> menu_path(const TrayItem& item) const {
    auto reply =
        call(item, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)", item.path);
    if (!reply) return std::unexpected(reply.error());
    GVariant* value = nullptr;
    // Unpacking "v" yields a new reference, so both the value and the reply are released below.
    g_variant_get(*reply, "(v)", &value);
    // A property of any other type is treated like a missing menu.
    std::string path = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    g_variant_unref(*reply);
    if (path.empty()) return std::unexpected(std::string("the item has no menu"));
    return path;
  }

  // The top-level entries: (id, label).
  std::expected<std::vector<std::pair<int, std::string>>, std::string> entries(
      const TrayItem& item, const std::string& menu) const {
    // Asks for the children of the root entry 0, one level deep. The empty list of names requests
    // all properties.
    auto reply =
        call(item, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", menu);
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::pair<int, std::string>> out;
    // The reply holds a revision and then the layout; the layout holds id, properties and
    // children, so the children are at index 2.
    GVariant* layout = g_variant_get_child_value(*reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child arrives wrapped in a variant and must be unwrapped before its three fields can
      // be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* properties = nullptr;
      GVariant* grandchildren = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
      const gchar* label = nullptr;
      // Entries without a text label, such as separators, are left out. The label is borrowed from
      // properties, so it is copied before they are released.
      if (g_variant_lookup(properties, "label", "&s", &label))
        out.emplace_back(id, without_mnemonics(label));
      g_variant_unref(grandchildren);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(*reply);
    return out;
  }
};

std::expected<std::unique_ptr<TrayHost>, std::string> TrayHost::start(const std::string& address,
                                                                      int refusals) {
  // On an early return below, the State destructor undoes whatever has been set up so far.
  auto state = std::make_shared<State>();
  state->refusals = refusals;
  GError* error = nullptr;
  // A private connection rather than GLib's shared one, so that closing it affects nobody else.
  // The message bus flag makes it introduce itself to the bus, without which it could not own a
  // name.
  state->connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state->connection == nullptr)
    return std::unexpected("cannot join the session bus: " + take_error(error));
  state->node = g_dbus_node_info_new_for_xml(kWatcherInterface, &error);
  if (state->node == nullptr) return std::unexpected(take_error(error));

  // The watcher's calls are served on a loop of its own, registered from its context.
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  static const GDBusInterfaceVTable vtable = {&State::on_call, &State::on_get, nullptr, {}};
  // GDBus delivers an object's calls in the context that is the thread's default when it is
  // registered. Without this push they would go to the global context, which is not what the
  // thread below runs.
  g_main_context_push_thread_default(state->context);
  // The handlers get a bare pointer to the State, which therefore has to outlive the registration;
  // its destructor ends the registration itself.
  state->registration =
      g_dbus_connection_register_object(state->connection, kWatcherPath, state->node->interfaces[0],
                                        &vtable, state.get(), nullptr, &error);
  g_main_context_pop_thread_default(state->context);
  if (state->registration == 0) return std::unexpected(take_error(error));
  // Captures the loop and context, not the shared State: a thread that owned the State would keep
  // alive the very object whose destructor has to stop it.
  state->thread = std::thread([context = state->context, loop = state->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });

  // Requested only when the object is being served, so a client that reacts to the name appearing
  // finds a watcher that answers.
  GVariant* owned = g_dbus_connection_call_sync(
      state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kWatcherName, 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallBound, nullptr, &error);
  if (owned == nullptr)
    return std::unexpected("cannot own the watcher's name: " + take_error(error));
  guint32 answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  // 1 means that this connection is now the primary owner. Any other answer means that
  // registrations would go elsewhere.
  if (answer != 1) return std::unexpected(std::string("the watcher's name is taken"));
  return std::unique_ptr<TrayHost>(new TrayHost(std::move(state)));
}

TrayHost::~TrayHost() = default;

// A copy in order of registration. An item that registers twice is listed twice.
std::vector<TrayItem> TrayHost::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

// The labels come without mnemonics, in the form that choose() compares against.
std::expected<std::vector<std::string>, std::string> TrayHost::menu_labels(
    const TrayItem& item) const {
  auto menu = state_->menu_path(item);
  if (!menu) return std::unexpected(menu.error());
  auto entries = state_->entries(item, *menu);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> labels;
  for (const auto& entry : *entries) labels.push_back(entry.second);
  return labels;
}

std::expected<std::string, std::string> TrayHost::text_property(const TrayItem& item,
                                                                const std::string& name) const {
  auto reply = state_->call(item, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                            "(v)", item.path);
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  // Kept apart from the empty string: an empty text is a valid result, a value of another type is
  // an error.
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(*reply);
  if (!text) return std::unexpected(fmt::format("{} is not a text", name));
  return *text;
}

// Reads the menu afresh for each choice, so the id sent is the one the item has just reported. The
// label must match exactly and without mnemonics, "Quit" and not "_Quit"; of several equal labels
// the first is clicked.
std::expected<void, std::string> TrayHost::choose(const TrayItem& item,
                                                  const std::string& label) const {
  auto menu = state_->menu_path(item);
  if (!menu) return std::unexpected(menu.error());
  auto entries = state_->entries(item, *menu);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& [id, text] : *entries) {
    if (text != label) continue;
    // The event carries a dummy integer as its data and the current time in seconds. Success means
    // that the item answered the call, not that the action behind the entry has finished.
    auto sent = state_->call(item, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0),
                                           static_cast<guint32>(std::time(nullptr))),
                             "()", *menu);
    if (!sent) return std::unexpected(sent.error());
    g_variant_unref(*sent);
    return {};
  }
  return std::unexpected(fmt::format("the menu has no entry \"{}\"", label));
}

}  // namespace murmurscope::e2e
