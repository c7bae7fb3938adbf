/*
 * Answers JSON requests about the program's windows over a Unix socket, all on the GTK main loop.
 * Each connection loops through `read_next`, `on_line` and `handle`, and reads its next line only
 * once the answer is written. Questions about windows, dialogs and menus are answered at once from
 * the GTK widgets, while `find` and `page` run a script in the web view and answer from its
 * callback. Clients and running scripts share ownership of `State`, so it can outlive the hook
 * until they have finished; its cancellable is what ends them.
 */
#include "shell/gtk/gtk_test_hook.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "log_pipeline/log.h"
#include "shell/gtk/backend_core.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {
namespace {

// The hook's own script world: the pages' scripts and the bridge live in the main world.
constexpr const char* kWorld = "murmurscope-test-hook";
// That is 65536 bytes, the newline not counted. A longer line closes the connection without an
// answer.
constexpr std::size_t kLongestRequest = 64 * 1024;

using nlohmann::json;

// Reads only: what matches, where it is, its text and value.
constexpr std::string_view kFindScript = R"js((function (q) {
  const textOf = (e) => (e.innerText || e.textContent || "").trim().replace(/\s+/g, " ");
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && s.visibility !== "hidden" && s.display !== "none";
  };
  const wanted = (e) => {
    if (q.text === undefined || q.text === null) return true;
    const label = e.getAttribute("aria-label") || "";
    const text = textOf(e);
    return q.exact ? text === q.text || label === q.text
                   : text.includes(q.text) || label.includes(q.text);
  };
  const matches = Array.from(document.querySelectorAll(q.selector)).filter((e) => shown(e) && wanted(e));
  if (matches.length === 0) return { found: false, count: 0 };
  const e = matches[0];
  e.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = e.getBoundingClientRect();
  return {
    found: true, count: matches.length, left: r.left, top: r.top, width: r.width, height: r.height,
    disabled: e.disabled === true || e.getAttribute("aria-disabled") === "true",
    text: textOf(e).slice(0, 500), value: "value" in e ? String(e.value) : null,
    background: getComputedStyle(e).backgroundColor,
  };
}))js";

// Ends in `()` and so runs by itself, unlike `kFindScript`, which is a bare function that `handle`
// calls with the query.
constexpr std::string_view kPageScript = R"js((function () {
  return { url: location.href, title: document.title, text: document.body ? document.body.innerText : "" };
})())js";

// Searches depth first and stops at the first web view; null when there is none. The result is
// borrowed from the widget tree.
WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
    found = find_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The view's top-left corner on the screen.
std::optional<std::pair<int, int>> view_origin(GtkWidget* window, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  // Only a realized widget has a GdkWindow to ask for its origin, so before that there is no
  // position to give.
  if (!gtk_widget_get_realized(widget) || !gtk_widget_get_realized(window)) return std::nullopt;
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return std::nullopt;
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &root_x, &root_y);
  // With the window's origin at (100, 50) and the view 30 pixels down inside it, this gives (100,
  // 80).
  return std::pair{root_x + x, root_y + y};
}

// Appends the mapped buttons in tree order. A button's own children are not searched once it is
// taken.
void collect_buttons(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget)) {
    found.push_back(widget);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next)
    collect_buttons(GTK_WIDGET(child->data), found);
  g_list_free(children);
}

// The shown message dialogs: title, texts, and each button's label and centre on the screen.
json message_dialogs() {
  json dialogs = json::array();
  // The list is ours to free, the windows in it are not.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    // `g_object_get` returns copies of both texts, which are freed below; the title and the button
    // labels are borrowed.
    g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    json buttons = json::array();
    std::vector<GtkWidget*> found;
    collect_buttons(widget, found);
    for (GtkWidget* button : found) {
      int x = 0;
      int y = 0;
      gtk_widget_translate_coordinates(button, widget, 0, 0, &x, &y);
      int root_x = 0;
      int root_y = 0;
      gdk_window_get_origin(gtk_widget_get_window(widget), &root_x, &root_y);
      const char* label = gtk_button_get_label(GTK_BUTTON(button));
      // The centre is the dialog's origin, plus the button's offset in it, plus half its size:
      // origin 200, offset 40 and width 81 give 200 + 40 + 40 = 280, the half pixel being dropped.
      buttons.push_back({{"label", label != nullptr ? label : ""},
                         {"x", root_x + x + gtk_widget_get_allocated_width(button) / 2},
                         {"y", root_y + y + gtk_widget_get_allocated_height(button) / 2}});
    }
    dialogs.push_back({{"title", title != nullptr ? title : ""},
                       {"text", text != nullptr ? text : ""},
                       {"secondary_text", secondary != nullptr ? secondary : ""},
                       {"buttons", std::move(buttons)}});
    g_free(text);
    g_free(secondary);
  }
  g_list_free(toplevels);
  return dialogs;
}

// The shown pop-up menus (their toplevels hold a GtkMenu): the window each opened over, each
// item's label, whether it can be chosen, and its centre on the screen.
json popup_menus(const BackendCore& core) {
  json menus = json::array();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* toplevel = GTK_WIDGET(item->data);
    GtkWidget* menu = GTK_IS_BIN(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
    // A menu can exist without being open, so its toplevel must also be mapped.
    if (menu == nullptr || !GTK_IS_MENU(menu) || !gtk_widget_get_mapped(toplevel)) continue;
    int root_x = 0;
    int root_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &root_x, &root_y);
    json items = json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child != nullptr; child = child->next) {
      GtkWidget* entry = GTK_WIDGET(child->data);
      // Separators and hidden entries are left out, so an index in `items` need not be the entry's
      // position in the menu.
      if (!GTK_IS_MENU_ITEM(entry) || GTK_IS_SEPARATOR_MENU_ITEM(entry) ||
          !gtk_widget_get_mapped(entry))
        continue;
      int x = 0;
      int y = 0;
      gtk_widget_translate_coordinates(entry, toplevel, 0, 0, &x, &y);
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(entry));
      items.push_back({{"label", label != nullptr ? label : ""},
                       {"enabled", gtk_widget_is_sensitive(entry) != FALSE},
                       {"submenu", gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry)) != nullptr},
                       {"x", root_x + x + gtk_widget_get_allocated_width(entry) / 2},
                       {"y", root_y + y + gtk_widget_get_allocated_height(entry) / 2}});
    }
    g_list_free(children);
    // `over` is filled only when the menu is attached to the window widget itself. A submenu is
    // attached to its parent item, so its `over` stays empty.
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
    std::string over;
    for (const auto& [label, widget] : core.windows)
      if (widget == attached) over = label;
    menus.push_back({{"x", root_x},
                     {"y", root_y},
                     {"width", gtk_widget_get_allocated_width(toplevel)},
                     {"height", gtk_widget_get_allocated_height(toplevel)},
                     {"over", over},
                     {"items", std::move(items)}});
  }
  g_list_free(toplevels);
  return menus;
}

// The mask 077 picks the group's and others' permission bits: mode 0700 leaves 0 and passes, mode
// 0750 leaves 050 and is refused. `stat` follows links, so a linked folder is judged by its
// target. A folder that cannot be read counts as not private.
bool folder_is_private(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

// Always held by `shared_ptr`, since `shared_from_this` is how clients and running scripts keep it
// alive past the hook's own end.
struct GtkTestHook::State : std::enable_shared_from_this<GtkTestHook::State> {
  std::shared_ptr<BackendCore> core;
  std::filesystem::path path;
  GSocketService* service = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  // The script contexts of the answers, held for the process's life: the last release of one
  // ends its JavaScriptCore VM, whose clean-up reaches the standard library's shared-pointer code
  // of this executable, which the undefined-behaviour sanitizer of the tests' build then takes
  // for a fault (the engine is built without type information).
  std::set<JSCContext*> held_contexts;

  ~State() {
    g_object_unref(cancellable);
    if (service != nullptr) g_object_unref(service);
  }

  // One connection, passed through the asynchronous calls as a raw pointer. It owns a reference to
  // each of its streams, and `close_client` is the one place that frees it.
  struct Client {
    std::shared_ptr<State> state;
    GSocketConnection* connection;
    GDataInputStream* input;
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* state = static_cast<State*>(data);
    GInputStream* raw = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    // The connection is referenced because the service's own hold on it need not last beyond this
    // signal. The data stream keeps the raw input stream alive itself.
    auto* client =
        new Client{state->shared_from_this(), G_SOCKET_CONNECTION(g_object_ref(connection)),
                   g_data_input_stream_new(raw)};
    read_next(client);
    return TRUE;
  }

  // At most one read is under way for a client, so its answers come in the order of its requests.
  static void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT,
                                        client->state->cancellable, &on_line, client);
  }

  // Nothing may use the client after this. Deleting it also drops its share of `State`, which may
  // be the last one.
  static void close_client(Client* client) {
    g_io_stream_close(G_IO_STREAM(client->connection), nullptr, nullptr);
    g_object_unref(client->input);
    g_object_unref(client->connection);
    delete client;
  }

  static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    GError* error = nullptr;
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
    // A null line is the end of the stream when there is no error, and otherwise a failed or
    // cancelled read; either way the client is done. An empty line is not null: it goes on to
    // `handle` and is answered with an error.
    if (line == nullptr || length > kLongestRequest) {
      if (error != nullptr) g_error_free(error);
      g_free(line);
      close_client(client);
      return;
    }
    std::string text(line, length);
    g_free(line);
    // The callback must run exactly once for each request: without it the client would never read
    // again, and after a failed write it has already deleted the client.
    client->state->handle(text, [client](json answer) {
      // JSON escapes the line breaks inside strings, so the answer stays on one line and the added
      // newline marks its end.
      std::string reply = answer.dump() + "\n";
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
      if (!g_output_stream_write_all(out, reply.data(), reply.size(), nullptr,
                                     client->state->cancellable, nullptr)) {
        close_client(client);
        return;
      }
      read_next(client);
    });
  }

  // Null when no window has this label, as when it closed since the request came in.
  GtkWidget* window_named(const std::string& label) const {
    auto found = core->windows.find(label);
    return found == core->windows.end() ? nullptr : found->second;
  }

  void handle(const std::string& text, std::function<void(json)> answer) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // gets the same answer as a missing `op`. That answer carries no `id`, which is read only
    // afterwards.
    json request = json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
      answer({{"error", "a request is a JSON object with \"op\""}});
      return;
    }
    json id = request.value("id", json());
    // Every later answer goes through this wrapper, which adds the request's `id`, of whatever
    // JSON type, unless it is absent or null.
    auto reply = [answer = std::move(answer), id](json value) {
      if (!id.is_null()) value["id"] = id;
      answer(std::move(value));
    };
    const std::string op = request["op"];
    if (op == "windows") {
      json windows = json::array();
      for (const auto& [label, widget] : core->windows) {
        WebKitWebView* view = find_view(widget);
        // Keys reach the page only when its window has the keyboard and the view its focus.
        json entry = {{"label", label},
                      {"visible", gtk_widget_get_mapped(widget) != FALSE},
                      {"keys", gtk_window_is_active(GTK_WINDOW(widget)) != FALSE &&
                                   view != nullptr && gtk_widget_is_focus(GTK_WIDGET(view))}};
        // A window without a web view is listed without `url`, and one not yet realized is listed
        // without a position or size.
        if (view != nullptr) {
          const char* uri = webkit_web_view_get_uri(view);
          entry["url"] = uri != nullptr ? uri : "";
          if (auto origin = view_origin(widget, view)) {
            entry["x"] = origin->first;
            entry["y"] = origin->second;
            entry["width"] = gtk_widget_get_allocated_width(GTK_WIDGET(view));
            entry["height"] = gtk_widget_get_allocated_height(GTK_WIDGET(view));
          }
        }
        windows.push_back(std::move(entry));
      }
      reply({{"windows", std::move(windows)}});
      return;
    }
    if (op == "dialogs") {
      reply({{"dialogs", message_dialogs()}});
      return;
    }
    if (op == "menus") {
      reply({{"menus", popup_menus(*core)}});
      return;
    }
    const std::string label = request.value("window", "");
    GtkWidget* window = window_named(label);
    WebKitWebView* view = window != nullptr ? find_view(window) : nullptr;
    // The window is looked up before the op is checked, so an unknown op on an unknown window is
    // answered with this error.
    if (view == nullptr) {
      reply({{"error", fmt::format("no window \"{}\"", label)}});
      return;
    }
    std::string script;
    if (op == "find") {
      if (!request.contains("selector") || !request["selector"].is_string()) {
        reply({{"error", "find needs a \"selector\""}});
        return;
      }
      // A missing `text` becomes null, which the script takes as no condition on the text.
      json query = {{"selector", request["selector"]},
                    {"text", request.value("text", json())},
                    {"exact", request.value("exact", false)}};
      // Appending the query in parentheses calls the function: for the selector `button` the end
      // reads `({"exact":false,"selector":"button","text":null})`. As `dump` escapes the quotes, a
      // selector or text cannot break out of its string. The script is an argument and not the
      // format, so its braces are left alone.
      script = fmt::format("{}({})", kFindScript, query.dump());
    } else if (op == "page") {
      script = std::string(kPageScript);
    } else {
      reply({{"error", fmt::format("unknown op \"{}\"", op)}});
      return;
    }
    // What the answer needs once `handle` has returned. The window is kept by label and not by
    // pointer, because it may be closed while the script runs.
    struct Pending {
      std::shared_ptr<State> state;
      std::string label;
      bool find;
      std::function<void(json)> reply;
    };
    auto* pending = new Pending{shared_from_this(), label, op == "find", std::move(reply)};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes the request back from the raw pointer, so that it is freed on every way out.
          std::unique_ptr<Pending> done(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // No value means that the script threw or that the evaluation failed or was cancelled,
          // as happens when the hook is destroyed.
          if (value == nullptr) {
            json failure = {{"error", error != nullptr ? error->message : "no result"}};
            if (error != nullptr) g_error_free(error);
            done->reply(std::move(failure));
            return;
          }
          JSCContext* context = jsc_value_get_context(value);
          // Only the first sight of a context takes a reference, so each is held once. This must
          // come before `value` is released, since the context is borrowed from it.
          if (done->state->held_contexts.insert(context).second) g_object_ref(context);
          char* encoded = jsc_value_to_json(value, 0);
          json found = json::parse(encoded != nullptr ? encoded : "null", nullptr, false);
          g_free(encoded);
          g_object_unref(value);
          if (!found.is_object()) found = {{"error", "the page gave no answer"}};
          // Only a match gets screen coordinates; `found: false` and the answer to `page` go out
          // as the script gave them.
          if (done->find && found.value("found", false)) {
            // The position is read now and not at the request, so it fits the window as it is when
            // the answer goes out.
            GtkWidget* shown = done->state->window_named(done->label);
            WebKitWebView* shown_view = shown != nullptr ? find_view(shown) : nullptr;
            auto origin = shown_view != nullptr ? view_origin(shown, shown_view) : std::nullopt;
            if (!origin) {
              done->reply({{"error", "the window is not on the screen"}});
              return;
            }
            const double zoom = webkit_web_view_get_zoom_level(shown_view);
            // The script measures in CSS pixels, which the zoom level turns into the view's own.
            // With the view at 100, left 20, width 50 and zoom 1.5, the centre is 100 + (20 + 25)
            // * 1.5, cut to 167.
            found["x"] =
                origin->first +
                static_cast<int>((found["left"].get<double>() + found["width"].get<double>() / 2) *
                                 zoom);
            found["y"] =
                origin->second +
                static_cast<int>((found["top"].get<double>() + found["height"].get<double>() / 2) *
                                 zoom);
          }
          done->reply(std::move(found));
        },
        pending);
  }
};

std::unique_ptr<GtkTestHook> GtkTestHook::start_if_asked(std::shared_ptr<BackendCore> core) {
  const char* value = std::getenv(kVariable);
  // An empty variable counts as unset, and neither is logged.
  if (value == nullptr || value[0] == '\0') return nullptr;
  std::filesystem::path path(value);
  if (!path.is_absolute() || !folder_is_private(path.parent_path()) ||
      std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found) {
    log::warn(kTarget,
              "Test hook not started: {} must name a new socket in a folder only this user can "
              "enter",
              kVariable);
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->core = std::move(core);
  state->path = path;
  state->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(
                             G_SOCKET_LISTENER(state->service), address, G_SOCKET_TYPE_STREAM,
                             G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error) != FALSE;
  g_object_unref(address);
  // Binding creates the socket file, whose mode is then narrowed to its owner. If only `chmod`
  // failed, `error` is still null and the fixed text is logged.
  if (!listening || ::chmod(path.c_str(), 0600) != 0) {
    log::warn(kTarget, "Test hook not started: {}",
              error != nullptr ? error->message : "the socket's mode cannot be set");
    if (error != nullptr) g_error_free(error);
    std::error_code ignored;
    // The file is removed only if this call created it by binding; otherwise whatever is at the
    // path belongs to someone else.
    if (listening) std::filesystem::remove(path, ignored);
    return nullptr;
  }
  // The handler gets a raw pointer. The hook's `shared_ptr` keeps it valid until the destructor
  // disconnects the handler.
  g_signal_connect(state->service, "incoming", G_CALLBACK(&State::on_incoming), state.get());
  g_socket_service_start(state->service);
  log::info(kTarget, "Test hook listening");
  // The constructor is private, out of reach of `make_unique`.
  return std::unique_ptr<GtkTestHook>(new GtkTestHook(std::move(state)));
}

GtkTestHook::~GtkTestHook() {
  // Cancelling makes the pending reads and scripts finish with an error. Their callbacks still run
  // later from the main loop, on the `State` they share: a read then closes its client, and a
  // script's failure answer cannot be written, which closes the client too.
  g_cancellable_cancel(state_->cancellable);
  g_socket_service_stop(state_->service);
  g_socket_listener_close(G_SOCKET_LISTENER(state_->service));
  // Disconnected by its data pointer, because the service may be referenced elsewhere and must not
  // call back into a `State` that is gone.
  g_signal_handlers_disconnect_by_data(state_->service, state_.get());
  std::error_code ignored;
  // Closing the listener does not delete the socket file, and one left behind would make the next
  // start with the same path refuse it.
  std::filesystem::remove(state_->path, ignored);
}

}  // namespace murmurscope::shell::gtk
