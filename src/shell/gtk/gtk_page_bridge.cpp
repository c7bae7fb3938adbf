/*
 * Carries a page's calls to the window's `BackendHost`, and replies and events back to the page.
 * Each load start or redirect replaces the content manager's scripts with those the host returns
 * for that address. A call comes in through `on_page_call`, is parsed, and goes to the host as a
 * `PageMessage` whose callback shares one `PendingReply`. The handlers get the window's `State` as
 * a raw pointer and read its `content`, `view` and host, so it must outlive their connections.
 */
#include "shell/gtk/gtk_page_bridge.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/core/app/page_origin.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/log_target.h"
#include "shell/gtk/page_channel.h"

namespace murmurscope::shell::gtk {
namespace {

using State = GtkNativeWindow::State;

// The JSC string is made here and released here; the reply and context stay the caller's.
void send_to(WebKitScriptMessageReply* target, JSCContext* context, const Reply& reply) {
  std::string text = reply_text(reply);
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(target, value);
  g_object_unref(value);
}

// The answer to one page call. WebKit's reply object belongs to the main thread, so a copy of
// the shell's reply callback that dies elsewhere hands the release back to it.
class PendingReply {
 public:
  // Takes its own references on the reply and the context, because the host may answer long after
  // the signal handler that received them has returned.
  PendingReply(std::shared_ptr<MainQueue> queue, std::thread::id main_thread,
               WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(std::move(queue)),
        main_thread_(main_thread),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingReply() {
    // A call the shell never answered (it went away first) still gets an answer, so that no page
    // waits forever.
    auto release = [reply = reply_, context = context_, sent = sent_] {
      // The lambda holds copies of the pointers and the flag rather than `this`: when posted, it
      // runs after this object is gone.
      if (!sent) send_to(reply, context, Reply{false, R"("The call was dropped")"});
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (std::this_thread::get_id() == main_thread_) {
      release();
    } else {
      // When the loop is gone the process is ending: the objects are left be.
      (void)queue_->post(release);
    }
  }

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The first answer wins and later ones are ignored. `sent_` is a plain flag and the reply is
  // used directly, so this has to be called on the main thread; only the destructor changes
  // threads.
  void send(const Reply& reply) {
    if (sent_) return;
    sent_ = true;
    send_to(reply_, context_, reply);
  }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::thread::id main_thread_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool sent_ = false;
};

// Removing the old scripts comes before the early returns, so a page without a host, an address or
// a bridge does not keep the previous load's secret. Style sheets are kept apart from scripts and
// survive this.
void install_page_scripts(State& state, const char* uri) {
  webkit_user_content_manager_remove_all_scripts(state.content);
  BackendHost* host = state.host();
  if (host == nullptr || uri == nullptr) return;
  auto bridge = host->on_page_load(state.label(), uri);
  if (!bridge) return;
  // Only the top frame of our own pages, even if the load ends up elsewhere.
  const std::string pattern = fmt::format("{}/*", kAppOrigin);
  // WebKit reads the list up to the null entry.
  const gchar* allow_list[] = {pattern.c_str(), nullptr};
  auto add = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(state.content, script);
    webkit_user_script_unref(script);
  };
  // The bridge script is added ahead of the host's own scripts, which follow in the order the host
  // gave them.
  add(bridge_script(bridge->secret, state.core->os_info));
  for (const auto& script : bridge->scripts) add(script);
}

// A redirect changes the address, so the host is asked again, and what it gave for the first
// address is replaced. One load can therefore reach `on_page_load` more than once.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    install_page_scripts(*static_cast<State*>(data), webkit_web_view_get_uri(view));
  } else if (event == WEBKIT_LOAD_FINISHED) {
    log::debug(kTarget, "Window {} loaded its page", static_cast<State*>(data)->label());
  }
}

// A page of ours that does not load leaves its window empty: said, with the engine's reason.
gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, const char* uri,
                        GError* error, gpointer data) {
  // A load the next one replaced is no failure the user sees.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    log::warn(kTarget, "Window {} could not load {}: {}", static_cast<State*>(data)->label(),
              uri != nullptr ? uri : "", error != nullptr ? error->message : "no reason given");
  // FALSE leaves the failure to WebKit's default handling.
  return FALSE;
}

// Returns TRUE on every path, which tells WebKit that the reply is taken care of, now or later.
// Refusals are sent before returning; an accepted call is answered through the callback in its
// message.
gboolean on_page_call(WebKitUserContentManager* /*content*/, JSCValue* value,
                      WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<State*>(data);
  auto pending = std::make_shared<PendingReply>(state.core->queue, state.core->main_thread, reply,
                                                jsc_value_get_context(value));
  // The reason is encoded as a JSON string, so that `the window is closing` is sent with its
  // quotes. Invalid UTF-8 is replaced, as the default handler would throw from inside a GTK
  // signal.
  auto refuse = [&](const std::string& why) {
    pending->send(Reply{
        false, nlohmann::json(why).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  };
  BackendHost* host = state.host();
  if (host == nullptr || state.view == nullptr) {
    refuse("the window is closing");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    refuse("invalid call: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto call = parse_page_call(text != nullptr ? text : "");
  g_free(text);
  if (!call) {
    refuse(fmt::format("invalid call: {}", call.error()));
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(state.view);
  // The address is the view's at the time of the call, or empty if it has none. The callback's
  // copy of `pending` keeps the reply open after this function returns; if the host drops every
  // copy unanswered, the destructor answers.
  PageMessage message{state.label(),
                      state.label(),
                      uri != nullptr ? uri : "",
                      std::move(call->secret),
                      std::move(call->command),
                      std::move(call->payload),
                      [pending](const Reply& answer) { pending->send(answer); }};
  host->on_page_message(std::move(message));
  return TRUE;
}

}  // namespace

void attach_page_bridge(State& state) {
  state.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      state.content, kMessageHandlerName.data(), nullptr);
  const std::string signal =
      fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
  // The signal's detail is the handler name, so only messages posted under that name arrive. The
  // id is kept for `detach_page_bridge`.
  state.call_handler =
      g_signal_connect(state.content, signal.c_str(), G_CALLBACK(on_page_call), &state);
}

void show_opaque_ground(State& state) {
  const std::string pattern = fmt::format("{}/*", kAppOrigin);
  const gchar* allow_list[] = {pattern.c_str(), nullptr};
  // An `!important` rule at user level outranks the page's own rules, even its `!important` ones.
  // This needs `state.content`, so it comes after `attach_page_bridge`.
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      "html, body { background: var(--opaque-window-ground, transparent) !important; }",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
  webkit_user_content_manager_add_style_sheet(state.content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void watch_page_loads(State& state, GtkWidget* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
}

void detach_page_bridge(State& state) {
  if (state.content == nullptr) return;
  // The handler goes first: the web view may hold its own reference to the content manager, which
  // would then live on with a raw pointer to `state`. Clearing `content` makes a second call do
  // nothing.
  g_signal_handler_disconnect(state.content, state.call_handler);
  webkit_user_content_manager_unregister_script_message_handler(state.content,
                                                                kMessageHandlerName.data());
  g_object_unref(state.content);
  state.content = nullptr;
}

// An event for a window without a view is dropped. The script runs in the page's main world, where
// the bridge is, and with no callback given its result is not looked at.
void GtkNativeWindow::deliver_event(const PageEvent& event) {
  if (state_->view == nullptr) return;
  std::string script = dispatch_script(event);
  webkit_web_view_evaluate_javascript(state_->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace murmurscope::shell::gtk
