/*
 * Builds a top-level GTK window around a WebKit view, connects its signals, starts its page and
 * hands out an object whose methods read and change it. Methods and signal handlers share one
 * State: the object holds a reference, the widget holds another as its data, and timers hold weak
 * ones. When GTK destroys the window, on_destroy clears the pointers in State, and methods that go
 * through with_window then answer kWindowNotFound. A window manager answers a resize later, so the
 * size asked for is remembered, reported while pending and, for a fixed-size window, asked for
 * again.
 */
#include "shell/gtk/gtk_native_window.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "log_pipeline/log.h"
#include "shell/gtk/gtk_monitors.h"
#include "shell/gtk/gtk_option_menu.h"
#include "shell/gtk/gtk_page_bridge.h"
#include "shell/gtk/gtk_window_menus.h"
#include "shell/gtk/gtk_window_state.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {
namespace {

// Nothing keeps an X11 window out of screen captures yet.
constexpr std::string_view kContentProtectionUnavailable =
    "Content protection is not available yet";
constexpr int kLargestWindowSide = 32767;  // X11's limit

// The web view's holder. GTK 3 sizes a fixed-size window by its content's natural size, and a web
// view reports as natural whatever size its page last laid out at, which arrives from the web
// process at any time: a hidden window read before or after that would have either size. The
// holder's natural size is the view's minimum, the size the window declares or was given.
struct ViewHolder {
  // The parent instance has to be the first member: GObject casts the same pointer between the two
  // types.
  GtkBin parent;
};
struct ViewHolderClass {
  GtkBinClass parent_class;
};
// Generates view_holder_get_type, which create() uses, and expects view_holder_init and
// view_holder_class_init under exactly these names.
G_DEFINE_TYPE(ViewHolder, view_holder, GTK_TYPE_BIN)

int view_minimum(GtkWidget* holder, GtkOrientation orientation) {
  // An absent or hidden view asks for no room. The natural size is read along with the minimum and
  // dropped, which keeps the page's last layout out of the window's size.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(holder));
  if (child == nullptr || !gtk_widget_get_visible(child)) return 0;
  int minimum = 0;
  int natural = 0;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    gtk_widget_get_preferred_width(child, &minimum, &natural);
  } else {
    gtk_widget_get_preferred_height(child, &minimum, &natural);
  }
  return minimum;
}

void view_holder_width(GtkWidget* holder, int* minimum, int* natural) {
  *minimum = *natural = view_minimum(holder, GTK_ORIENTATION_HORIZONTAL);
}

void view_holder_height(GtkWidget* holder, int* minimum, int* natural) {
  *minimum = *natural = view_minimum(holder, GTK_ORIENTATION_VERTICAL);
}

// The given width is ignored, so this answer is the same as the one without a width and the
// window's size cannot depend on the order in which GTK asks.
void view_holder_height_for_width(GtkWidget* holder, int, int* minimum, int* natural) {
  view_holder_height(holder, minimum, natural);
}

void view_holder_width_for_height(GtkWidget* holder, int, int* minimum, int* natural) {
  view_holder_width(holder, minimum, natural);
}

// Tells GTK that width and height are not traded against each other, in line with the two
// functions above that ignore the other side.
GtkSizeRequestMode view_holder_request_mode(GtkWidget*) { return GTK_SIZE_REQUEST_CONSTANT_SIZE; }

// The view gets the whole allocation although only its minimum was requested, so the page still
// grows with a resizable window. The rectangle is passed on unchanged because the holder has no
// window of its own and its child uses the same coordinates.
void view_holder_allocate(GtkWidget* holder, GtkAllocation* allocation) {
  gtk_widget_set_allocation(holder, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(holder));
  if (child != nullptr && gtk_widget_get_visible(child))
    gtk_widget_size_allocate(child, allocation);
}

// GtkBin's own size functions would hand the child's natural size on to the window. Both the plain
// and the for-width/for-height variants are replaced, so that no way of asking gets past
// view_minimum.
void view_holder_class_init(ViewHolderClass* type) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(type);
  widget->get_preferred_width = view_holder_width;
  widget->get_preferred_height = view_holder_height;
  widget->get_preferred_height_for_width = view_holder_height_for_width;
  widget->get_preferred_width_for_height = view_holder_width_for_height;
  widget->get_request_mode = view_holder_request_mode;
  widget->size_allocate = view_holder_allocate;
}

// Without a GdkWindow of its own the holder draws into its parent's, so it needs no realize
// function.
void view_holder_init(ViewHolder* holder) { gtk_widget_set_has_window(GTK_WIDGET(holder), FALSE); }

// Maps 0..255 to GDK's 0..1: a channel of 51 becomes 0.2 and 255 becomes 1.
GdkRGBA to_rgba(const Color& color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

}  // namespace

namespace {

using State = GtkNativeWindow::State;

// Keeps the latest press for start_dragging, which runs after this event is over. GDK reports a
// double click as an extra event of another type, which the test leaves out. FALSE lets the page
// receive the press as well.
gboolean on_button_press(GtkWidget* /*widget*/, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<State*>(data)->last_press =
        State::Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

// TRUE is returned on each path, so GTK's own handling, which would destroy the window, does not
// run. The window goes only when the shell agrees or there is no host to ask; a window that is not
// closable does not even ask.
gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (!state.config.closable) return TRUE;
  BackendHost* host = state.host();
  bool destroy_now = host == nullptr || host->on_close_requested(state.label());
  // The host may have destroyed the window during the call above, in which case on_destroy has
  // already cleared the pointer.
  if (destroy_now && state.window != nullptr) gtk_widget_destroy(state.window);
  return TRUE;
}

void on_active_changed(GObject* window, GParamSpec* /*spec*/, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (BackendHost* host = state.host()) {
    host->on_window_focus_changed(state.label(), gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
  }
}

// Zooms by a factor of 1.1 per key press and stops at 0.25 and 5: from 1.0 the sixteenth step in
// gives about 4.59 and the seventeenth would give 5.05, so it becomes 5. Keys that are not used
// here return FALSE and go on to the page; the ones used are consumed.
gboolean on_zoom_key(GtkWidget* /*widget*/, GdkEventKey* event, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (state.view == nullptr || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(state.view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    // On many keyboards plus is the shifted equals key, so Ctrl with that key works without Shift
    // too.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom = std::min(zoom * 1.1, 5.0);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoom = std::max(zoom / 1.1, 0.25);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoom = 1.0;
      break;
    default:
      return FALSE;
  }
  webkit_web_view_set_zoom_level(state.view, zoom);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  log::warn(kTarget, "The page process of the window {} ended ({})",
            static_cast<State*>(data)->label(),
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended on request");
}

void on_responsive_changed(GObject* view, GParamSpec* /*spec*/, gpointer data) {
  const auto& state = *static_cast<State*>(data);
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
    log::info(kTarget, "The page process of the window {} answers again", state.label());
  } else {
    log::warn(kTarget, "The page process of the window {} does not answer", state.label());
  }
}

// The web engine can end a page process that is slow to start (a loaded machine) without a
// word to the view: the page's load is dropped and its address is gone, and the window would
// stay empty. The first load is watched until it has finished, and a dropped one is made again.
constexpr guint kPageWatchEveryMs = 2000;
// With one look every 2 seconds, 60 looks watch the first load for about two minutes.
constexpr int kPageWatchTimes = 60;
// Counts the loads made again, not the first one from create().
constexpr int kPageLoadsAgain = 3;

// Runs on a timer that create() starts. Its data is a weak pointer on the heap that belongs to the
// timer, so a waiting timer does not keep the State of a closed window alive. The watch also ends
// once the view is gone or the looks are used up.
gboolean watch_first_load(gpointer data) {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state || state->view == nullptr || ++state->page_watch_ticks > kPageWatchTimes)
    return G_SOURCE_REMOVE;
  const char* uri = webkit_web_view_get_uri(state->view);
  const bool loading = webkit_web_view_is_loading(state->view) != FALSE;
  // An address means the engine still has the page: keep looking while it loads, stop when it is
  // done.
  if (uri != nullptr && uri[0] != '\0') return loading ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  // No address yet, but a load is under way, so it does not count as dropped.
  if (loading) return G_SOURCE_CONTINUE;
  // Neither an address nor a load: the page was dropped. The first three times it is loaded again;
  // the fourth time the error is logged and the watch ends.
  if (++state->page_loads_again > kPageLoadsAgain) {
    log::error(kTarget, "The window {} could not load its page", state->label());
    return G_SOURCE_REMOVE;
  }
  log::warn(kTarget, "The web engine dropped the page of the window {}: loading it again",
            state->label());
  webkit_web_view_load_uri(state->view, state->page_url.c_str());
  return G_SOURCE_CONTINUE;
}

// Runs inside gtk_widget_destroy, whoever called it. The widget pointers are cleared first, so
// code reached from here on finds the window gone and does not touch dying widgets; the host is
// told last, when the State is already taken apart.
void on_destroy(GtkWidget* widget, gpointer data) {
  auto& state = *static_cast<State*>(data);
  state.window = nullptr;
  state.view = nullptr;
  state.menu_bar = nullptr;
  state.box = nullptr;
  // The State holds its own reference to this menu, so destroying the menu alone would not free
  // it.
  if (state.key_menu != nullptr) {
    gtk_widget_destroy(state.key_menu);
    g_object_unref(state.key_menu);
    state.key_menu = nullptr;
  }
  if (state.accelerators != nullptr) {
    g_object_unref(state.accelerators);
    state.accelerators = nullptr;
  }
  detach_page_bridge(state);
  // The label may already belong to a newer window, so the entry is removed only if it still names
  // this widget.
  if (auto found = state.core->windows.find(state.label());
      found != state.core->windows.end() && found->second == widget) {
    state.core->windows.erase(found);
  }
  // The shell may drop its last reference to this window in here; `state` stays alive through
  // the toolkit's own reference.
  if (BackendHost* host = state.host()) host->on_window_destroyed(state.label());
}

// Frees the reference the widget held. GTK calls it when the widget's data goes; the State itself
// lives on if a handle or a posted task still shares it.
void delete_state(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

// GTK 3 keeps a fixed-size window at the larger of its default size and the size it has, so a
// menu bar taken away would leave its height to the page: the window is asked again for the page's
// size, to which GTK adds what the window still holds.
void on_box_child_removed(GtkContainer* /*box*/, GtkWidget* /*child*/, gpointer data) {
  // A resizable window keeps its size when a child goes. While a window is being destroyed its box
  // loses its children too, and no resize must start then.
  auto& state = *static_cast<State*>(data);
  if (state.window == nullptr || state.view == nullptr || state.config.resizable ||
      gtk_widget_in_destruction(state.window))
    return;
  int width = 0;
  int height = 0;
  // For a fixed-size window this request is the page's size, set by create(), set_size() or
  // set_flag(). A side without a request reads as -1, hence the test for positive values.
  gtk_widget_get_size_request(GTK_WIDGET(state.view), &width, &height);
  if (width > 0 && height > 0) gtk_window_resize(GTK_WINDOW(state.window), width, height);
}

// A window the user cannot resize has the size the program gives it: limits are for the user's
// resizing (GTK 3 would keep a fixed-size window at the smallest size they allow).
void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
  // Null hints with an empty mask also clear limits set while the window was still resizable.
  if (!config.resizable) {
    gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
    return;
  }
  GdkGeometry hints{};
  int mask = 0;
  // GTK takes a minimum for both sides at once, so a missing side gets the weakest value: a
  // minimum width of 400 alone becomes 400 by 1.
  if (config.min_width || config.min_height) {
    hints.min_width = config.min_width ? to_pixels(*config.min_width) : 1;
    hints.min_height = config.min_height ? to_pixels(*config.min_height) : 1;
    mask |= GDK_HINT_MIN_SIZE;
  }
  // Likewise a maximum height of 600 alone becomes 32767 by 600, which leaves the width free in
  // practice.
  if (config.max_width || config.max_height) {
    hints.max_width = config.max_width ? to_pixels(*config.max_width) : kLargestWindowSide;
    hints.max_height = config.max_height ? to_pixels(*config.max_height) : kLargestWindowSide;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With no limit given the hints are left as they are; set_size_constraints therefore clears them
  // itself when the last limit goes.
  if (mask != 0)
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// The user-facing switches that X11 window managers read from the window's Motif hints.
void apply_window_functions(GtkWidget* window, const WindowConfig& config) {
  // The hints are stored on the GdkWindow, which exists only once the widget is realized; before
  // that the call does nothing.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  // The bits list what is allowed. GDK_FUNC_ALL stays out of it, because with that bit the others
  // would name what to take away. Moving is allowed whatever the config says.
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

// The window manager answers a resize within moments; an answer that never came (a refused
// resize) stops counting after this.
constexpr gint64 kAskedSizeLifetimeUs = 2 * G_USEC_PER_SEC;

// A window the user cannot resize ends at the size of what it holds: the page's size and the
// menu bar's, if it shows one.
std::pair<int, int> content_size(GtkWindow* window) {
  // The minimum is enough here: ViewHolder reports the view's minimum as its natural size too, and
  // the view's size request is that minimum.
  GtkRequisition minimum{};
  gtk_widget_get_preferred_size(GTK_WIDGET(window), &minimum, nullptr);
  return {minimum.width, minimum.height};
}

// Must run before gtk_window_resize, as it records the window and frame sizes from which
// pending_size later recognises an answer. An earlier request is forgotten first, even when the
// new one is not recorded.
void remember_asked_size(GtkNativeWindow::State& state, GtkWindow* window, int width, int height) {
  state.asked_size.reset();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Unmapped, GTK itself reports the size asked for; maximised or full screen, it keeps the size
  // for later and the window stays as it is.
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
      (gdk_window_get_state(gdk_window) &
       (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0)
    return;
  // For a fixed-size window the size to expect is what its content needs, not the page's size
  // alone: a page of 400 by 300 under a menu bar 25 high gives 400 by 325.
  if (!state.config.resizable) std::tie(width, height) = content_size(window);
  int now_width = 0;
  int now_height = 0;
  gtk_window_get_size(window, &now_width, &now_height);
  // A window that already has the size will not change, so no answer would come and the request
  // would stay pending until its time runs out.
  if (now_width == width && now_height == height) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  state.asked_size = GtkNativeWindow::State::AskedSize{
      width, height, now_width, now_height, frame.width, frame.height, g_get_monotonic_time()};
}

// The size asked for until the window manager has answered it. A resizable window's answer is
// any change of the window or its frame; a fixed-size window can pass through other sizes on its
// way (a menu bar that goes while the resize is under way), and is answered once it has the size
// of what it holds.
std::optional<GtkNativeWindow::State::AskedSize> pending_size(GtkNativeWindow::State& state,
                                                              GtkWindow* window) {
  // Besides telling what is still expected this drops a request that is answered or too old, so
  // reading a size can change the State.
  if (!state.asked_size) return std::nullopt;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  auto& asked = *state.asked_size;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkRectangle frame{};
  if (gdk_window != nullptr) gdk_window_get_frame_extents(gdk_window, &frame);
  bool answered = false;
  if (state.config.resizable) {
    // Asked to go from 640 by 480 to 800 by 600, a window that comes out at 700 by 500 counts as
    // answered too: the window manager has decided, and its real size is reported from then on.
    answered = width != asked.from_width || height != asked.from_height ||
               frame.width != asked.from_frame_width || frame.height != asked.from_frame_height;
  } else {
    // Worked out anew on each call, because a menu bar may have come or gone since the request was
    // made.
    std::tie(asked.width, asked.height) = content_size(window);
    answered = width == asked.width && height == asked.height;
  }
  // An unmapped window gets no answer from the window manager, so its request is dropped like one
  // older than two seconds.
  if (answered || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
      g_get_monotonic_time() - asked.at_us > kAskedSizeLifetimeUs) {
    state.asked_size.reset();
    return std::nullopt;
  }
  return asked;
}

// A fixed-size window can be answered with the size it had (a window manager that takes the
// resize while it still holds the limits of the size before), and GTK asks only for a size it has
// not asked for already: until it has the size of what it holds, it is asked again, through GDK,
// at this pace and at most this many times.
constexpr guint kAskAgainEveryMs = 250;
// Six looks, 250 ms apart, cover about a second and a half after set_size; the seventh call only
// ends the timer.
constexpr int kAskAgainTimes = 6;

// Started by set_size for a fixed-size window. Each run first compares the size and asks again if
// it is wrong; only with the right size does it look at the position. Both kinds of retry use up
// the same count of tries.
gboolean ask_again_for_fixed_size(gpointer data) {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  // The id is cleared before the timer ends: set_size removes the timer behind a nonzero id, and
  // an id of a finished timer must not be passed to g_source_remove.
  const auto done = [&] {
    state->ask_again_source = 0;
    return G_SOURCE_REMOVE;
  };
  if (state->window == nullptr || state->view == nullptr || state->config.resizable ||
      !gtk_widget_get_mapped(state->window) || ++state->asked_again > kAskAgainTimes)
    return done();
  GtkWindow* window = GTK_WINDOW(state->window);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const auto [wanted_width, wanted_height] = content_size(window);
  // The wanted size includes a menu bar, while the resize below names the page's size only, to
  // which GTK adds the rest.
  if (width != wanted_width || height != wanted_height) {
    log::debug(kTarget, "The window {} is {}x{}, not {}x{}: asking again", state->label(), width,
               height, wanted_width, wanted_height);
    // GTK keeps a fixed-size window's limits at the size it was answered with; asked again for
    // the page's size, it sets them to that size first.
    int page_width = 0;
    int page_height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(state->view), &page_width, &page_height);
    gtk_window_resize(window, page_width, page_height);
    state->size_asked_again = true;
    return G_SOURCE_CONTINUE;
  }
  // Meanwhile the window manager kept the larger window on the screen, away from where it was put.
  if (state->size_asked_again && state->asked_position) {
    // Reached with the right size, and only if a resize had to be repeated and set_position was
    // called after set_size, which forgets older positions. After a move the timer goes on, so
    // that the next run checks whether the window arrived.
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    if (std::pair{x, y} != *state->asked_position) {
      gtk_window_move(window, state->asked_position->first, state->asked_position->second);
      return G_SOURCE_CONTINUE;
    }
  }
  return done();
}

// Frees the weak pointer a timer was given, both when the timer ends by itself and when
// g_source_remove stops it.
void delete_weak_state(gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }

// What the window manager's frame adds to the window (left + right, top + bottom), as it
// declares it: unlike the frame's size, never a mix of the sizes before and after a resize.
std::pair<int, int> frame_thickness(GdkWindow* gdk_window) {
  GdkAtom type = GDK_NONE;
  int format = 0;
  int length = 0;
  guchar* data = nullptr;
  // Stays at zero when the window manager has not set the property or it has an unexpected format.
  std::pair<int, int> thickness{0, 0};
  // GDK hands out items of format 32 as longs, whatever the size of a long, so the length asked
  // for and checked is counted in longs: 32 bytes where a long has 8.
  if (gdk_property_get(gdk_window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 4 * sizeof(long), FALSE, &type,
                       &format, &length, &data) &&
      format == 32 && length >= static_cast<int>(4 * sizeof(long))) {
    // The four values come as left, right, top, bottom: 1, 1, 24, 1 gives a thickness of 2 across
    // and 25 down.
    const auto* extents = reinterpret_cast<const long*>(data);
    thickness = {static_cast<int>(extents[0] + extents[1]),
                 static_cast<int>(extents[2] + extents[3])};
  }
  g_free(data);
  return thickness;
}

// The new settings object belongs to the caller, which has to release its reference after the view
// is made.
WebKitSettings* make_settings(const WindowConfig& config) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  // A script may not open windows on its own, without an action of the user.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page restored from the back-forward cache would keep the secret of an earlier load.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_page_cache(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  // The windows are small pages of text: drawing them on the processor keeps the GL stack (and
  // the tens of megabytes of a software or hardware driver it loads) out of every process.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace

// Runs on the main thread only. The order matters: State is tied to the widget before a handler
// can use it, the surface exists before the window functions are set, and the window is shown
// last, so it first appears with its final size, state and content.
ShellResult<std::shared_ptr<GtkNativeWindow>> GtkNativeWindow::create(
    std::shared_ptr<BackendCore> core, const WindowConfig& config, const std::string& page_url) {
  if (!core->on_main_thread()) {
    return std::unexpected(ShellError{ShellError::Kind::kNotOnMainThread, "create_window"});
  }
  auto state = std::make_shared<State>();
  state->core = core;
  state->config = config;
  if (config.content_protected) {
    log::warn(kTarget, "{}: the window {} can still be captured", kContentProtectionUnavailable,
              config.label);
  }

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  state->window = widget;
  // Gives the widget a strong reference of its own. The signal handlers below get the bare State
  // pointer, which stays valid through this reference even after the handle is gone.
  g_object_set_data_full(G_OBJECT(widget), kStateKey, new std::shared_ptr<State>(state),
                         &delete_state);

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_resizable(window, config.resizable);
  // A default size is for a resizable window only; a fixed-size one is sized further down through
  // the view's size request.
  if (config.resizable)
    gtk_window_set_default_size(window, to_pixels(config.width), to_pixels(config.height));
  apply_size_limits(window, config);
  // A position counts only with both coordinates and wins over centering.
  if (config.x && config.y) {
    gtk_window_move(window, to_pixels(*config.x), to_pixels(*config.y));
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  // Above and below exclude each other; if both are configured, above wins.
  gtk_window_set_keep_below(window, config.always_on_bottom && !config.always_on_top);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.window_classname) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window, config.window_classname->c_str(),
                           config.window_classname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // The parent is looked up by label among the windows registered so far, so it has to be created
  // first. An unknown parent costs a warning, not the window.
  if (config.parent) {
    if (auto parent = core->windows.find(*config.parent); parent != core->windows.end()) {
      gtk_window_set_transient_for(window, GTK_WINDOW(parent->second));
    } else {
      log::warn(kTarget, "The window {} names the parent {}, which does not exist", config.label,
                *config.parent);
    }
  }
  if (config.theme) {
    // GTK 3 knows the preference only for the whole application.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *config.theme == Theme::kDark, nullptr);
  }
  // Records whether transparency was really set up, not just asked for; the page's background
  // below depends on it.
  bool see_through = false;
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    // Without a compositor an RGBA window shows garbage behind it: stay opaque.
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      // The visual has to be set before the widget is realized, since the surface is created with
      // it.
      gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
      see_through = true;
    }
  }

  attach_page_bridge(*state);
  if (config.transparent && !see_through) show_opaque_ground(*state);

  WebKitSettings* settings = make_settings(config);
  GtkWidget* view_widget = GTK_WIDGET(core->contexts->new_view(config, state->content, settings));
  // Releases the reference make_settings returned, now that the view has been made with the
  // settings.
  g_object_unref(settings);
  state->view = WEBKIT_WEB_VIEW(view_widget);
  show_option_menus_in_page_colours(state->view);
  // Without a colour a see-through window gets alpha 0. With one, its own alpha holds when the
  // window is see-through and becomes 1 when it is opaque: an alpha of 128 gives about 0.5 or 1.
  // If neither applies, WebKit's default background stays.
  if (see_through || config.background_color) {
    GdkRGBA background =
        config.background_color ? to_rgba(*config.background_color) : GdkRGBA{1, 1, 1, 1};
    if (see_through && !config.background_color) background.alpha = 0;
    if (!see_through) background.alpha = 1;
    webkit_web_view_set_background_color(state->view, &background);
  }
  if (!config.resizable) {
    // A fixed-size GTK 3 window takes its size from its content.
    gtk_widget_set_size_request(view_widget, to_pixels(config.width), to_pixels(config.height));
  }
  // The view goes into the holder instead of straight into the box, otherwise its changing natural
  // size would reach the window.
  GtkWidget* holder = GTK_WIDGET(g_object_new(view_holder_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(holder), view_widget);
  gtk_widget_show(holder);
  state->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end with expand and fill, the page sits at the bottom and takes the height
  // that other children leave.
  gtk_box_pack_end(GTK_BOX(state->box), holder, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), state->box);
  gtk_widget_show(view_widget);
  gtk_widget_show(state->box);

  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), state.get());
  g_signal_connect(state->box, "remove", G_CALLBACK(on_box_child_removed), state.get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), state.get());
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active_changed), state.get());
  // Connected to the top-level window, the handler sees the key before the window passes it on to
  // the focused view.
  if (config.zoom_hotkeys_enabled)
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_zoom_key), state.get());
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), state.get());
  watch_page_loads(*state, view_widget);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   state.get());

  // Realizing creates the surface without showing it; apply_window_functions does nothing without
  // one.
  gtk_widget_realize(widget);
  apply_window_functions(widget, config);
  // Asked for before the window is shown, these states apply from its first appearance.
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);

  // From here the window can be found by its label, for instance as the parent of a later one.
  // on_destroy removes the entry.
  core->windows[config.label] = widget;
  show_menu_bar(*state);
  webkit_web_view_load_uri(state->view, page_url.c_str());
  // Kept for watch_first_load: a dropped page has lost its address in the view.
  state->page_url = page_url;
  g_signal_connect(view_widget, "notify::is-web-process-responsive",
                   G_CALLBACK(on_responsive_changed), state.get());
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPageWatchEveryMs, &watch_first_load,
                     new std::weak_ptr<State>(state), &delete_weak_state);
  // A window configured as hidden is complete too and loads its page; show() only has to make it
  // visible.
  if (config.visible) gtk_widget_show(widget);
  return std::shared_ptr<GtkNativeWindow>(new GtkNativeWindow(std::move(state)));
}

// Destroys the window along with its handle. GTK must be used on the main thread, so from another
// thread the work is posted, and the lambda's copy of the pointer keeps State alive until it runs.
// The window may be gone by then, hence the test inside as well.
GtkNativeWindow::~GtkNativeWindow() {
  auto state = std::move(state_);
  if (!state) return;
  if (state->core->on_main_thread()) {
    // Set before the destroy, because on_destroy runs within that call.
    state->report = false;
    if (state->window != nullptr) gtk_widget_destroy(state->window);
    return;
  }
  state->core->queue->post([state] {
    state->report = false;
    if (state->window != nullptr) gtk_widget_destroy(state->window);
  });
}

const std::string& GtkNativeWindow::label() const { return state_->label(); }
// Null once the window is destroyed, as is web_view(): on_destroy clears both pointers while the
// handle may live on.
GtkWindow* GtkNativeWindow::gtk_window() const {
  return state_->window ? GTK_WINDOW(state_->window) : nullptr;
}
WebKitWebView* GtkNativeWindow::web_view() const { return state_->view; }

// The label comes from State, so the error can name the window even after it is gone.
ShellResult<GtkWindow*> GtkNativeWindow::alive() const {
  if (state_->window == nullptr)
    return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label()});
  return GTK_WINDOW(state_->window);
}

// The common entry of the operations: it runs the body with a live window or returns the error
// from alive() in its place. The body's return type therefore has to be a ShellResult, which can
// take that error. State's view is not null inside a body either, since on_destroy clears the two
// together.
template <typename Body>
std::invoke_result_t<Body, GtkWindow*> GtkNativeWindow::with_window(Body&& body) const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return std::forward<Body>(body)(*window);
}

ShellResult<> GtkNativeWindow::show() {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

ShellResult<> GtkNativeWindow::hide() {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  });
}

ShellResult<> GtkNativeWindow::set_focus() {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    // Presenting also shows a hidden window and restores a minimised one, so this does more than
    // move the focus.
    gtk_window_present(window);
    return {};
  });
}

// Tells whether the window is meant to be shown; one that is minimised or covered by others still
// counts as visible.
ShellResult<bool> GtkNativeWindow::is_visible() {
  return with_window([&](GtkWindow* window) -> ShellResult<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  });
}

ShellResult<bool> GtkNativeWindow::is_focused() {
  return with_window([&](GtkWindow* window) -> ShellResult<bool> {
    return gtk_window_is_active(window) != FALSE;
  });
}

ShellResult<std::string> GtkNativeWindow::url() {
  return with_window([&](GtkWindow*) -> ShellResult<std::string> {
    // WebKit has no address before a load has begun; that becomes an empty string, not an error.
    const char* uri = webkit_web_view_get_uri(state_->view);
    return std::string(uri != nullptr ? uri : "");
  });
}

// GTK moves windows in application pixels, so a physical position is divided by the scale first:
// (200, 100) at scale 2 moves the window to (100, 50).
ShellResult<> GtkNativeWindow::set_position(const Position& position) {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    auto scale = scale_factor();
    LogicalPosition logical = to_logical(position, scale ? *scale : 1.0);
    gtk_window_move(window, to_pixels(logical.x), to_pixels(logical.y));
    // Remembered so that ask_again_for_fixed_size can put the window back if a repeated resize
    // displaced it.
    state_->asked_position = std::pair{to_pixels(logical.x), to_pixels(logical.y)};
    return {};
  });
}

// The steps depend on their order. The view's size request comes first, as content_size reads it;
// the request is recorded next, while the window still has its old size; only then is the resize
// made.
ShellResult<> GtkNativeWindow::set_size(const Size& size) {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    auto scale = scale_factor();
    LogicalSize logical = to_logical(size, scale ? *scale : 1.0);
    // GTK refuses a resize to zero or less, so each side is at least 1.
    int width = std::max(1, to_pixels(logical.width));
    int height = std::max(1, to_pixels(logical.height));
    if (!state_->config.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(state_->view), width, height);
      // GTK 3 sizes a fixed-size window to its default size when that is larger than its content.
      gtk_window_set_default_size(window, width, height);
    }
    remember_asked_size(*state_, window, width, height);
    gtk_window_resize(window, width, height);
    if (!state_->config.resizable) {
      // One timer at a time: the old one is stopped and its counters start afresh, so this size
      // gets the full number of tries.
      if (state_->ask_again_source != 0) g_source_remove(state_->ask_again_source);
      state_->asked_again = 0;
      state_->size_asked_again = false;
      // A position asked for before this resize is not restored; one set after it is.
      state_->asked_position.reset();
      state_->ask_again_source =
          g_timeout_add_full(G_PRIORITY_DEFAULT, kAskAgainEveryMs, &ask_again_for_fixed_size,
                             new std::weak_ptr<State>(state_), &delete_weak_state);
    }
    return {};
  });
}

// The origin of the content without the window manager's frame. Only a mapped window has a
// meaningful origin on the screen; otherwise GTK's own idea of the position is used.
ShellResult<PhysicalPosition> GtkNativeWindow::inner_position() {
  return with_window([&](GtkWindow* window) -> ShellResult<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int x = 0;
    int y = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      gdk_window_get_origin(gdk_window, &x, &y);
    } else {
      gtk_window_get_position(window, &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

// Like inner_position, but a mapped window answers with the corner of its frame.
ShellResult<PhysicalPosition> GtkNativeWindow::outer_position() {
  return with_window([&](GtkWindow* window) -> ShellResult<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      return PhysicalPosition{frame.x * scale, frame.y * scale};
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  });
}

// While a resize is unanswered the size asked for is reported, so a caller that sets 800 by 600
// and reads the size at once gets 800 by 600, times the scale, instead of the old size.
ShellResult<PhysicalSize> GtkNativeWindow::inner_size() {
  return with_window([&](GtkWindow* window) -> ShellResult<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    if (auto asked = pending_size(*state_, window)) {
      width = asked->width;
      height = asked->height;
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

ShellResult<PhysicalSize> GtkNativeWindow::outer_size() {
  return with_window([&](GtkWindow* window) -> ShellResult<PhysicalSize> {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // An unmapped window has no frame yet, so its outer size is the inner one.
    if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return inner_size();
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    if (auto asked = pending_size(*state_, window)) {
      // A frame of 642 by 505 around 640 by 480 becomes 802 by 625 when 800 by 600 is asked for:
      // the difference between the sizes is added to the frame.
      if (state_->config.resizable) {
        // The frame around the size asked for is as wide as the one around the size now.
        frame.width += asked->width - asked->from_width;
        frame.height += asked->height - asked->from_height;
      } else {
        // A fixed-size window may pass through other sizes on its way, so its frame is not
        // compared with the old one but built from the declared thickness: 400 by 300 with 2
        // across and 25 down gives 402 by 325.
        const auto [across, down] = frame_thickness(gdk_window);
        frame.width = asked->width + across;
        frame.height = asked->height + down;
      }
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, frame.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, frame.height * scale))};
  });
}

// GTK 3 has integer scales only, so the result is a whole number such as 1.0 or 2.0.
ShellResult<double> GtkNativeWindow::scale_factor() {
  return with_window([&](GtkWindow* window) -> ShellResult<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  });
}

ShellResult<std::optional<Monitor>> GtkNativeWindow::current_monitor() {
  return with_window([&](GtkWindow* window) -> ShellResult<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    // A realized window is asked for directly; before that the monitor is found from the position
    // GTK holds for the window.
    if (gdk_window != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(monitor));
  });
}

// The window manager takes over the move and needs the button, the screen position and the time of
// the press that began it. They come from on_button_press, so a window without any press so far
// returns an error.
ShellResult<> GtkNativeWindow::start_dragging() {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    if (!state_->last_press)
      return std::unexpected(ShellError::backend("no mouse button was pressed in the window"));
    const auto& press = *state_->last_press;
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
    return {};
  });
}

// Closes without asking: no delete-event is sent, so neither closable nor the host's
// on_close_requested has a say. on_destroy runs before this returns.
ShellResult<> GtkNativeWindow::destroy() {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    gtk_widget_destroy(GTK_WIDGET(window));
    return {};
  });
}

// Null while no bar is shown and after the window is destroyed.
GtkMenuBar* GtkNativeWindow::menu_bar() const {
  return state_->menu_bar != nullptr ? GTK_MENU_BAR(state_->menu_bar) : nullptr;
}

namespace {

// Without a surface there is no state to read, and the answer is false. If `wanted` has several
// bits, one of them is enough.
bool has_state(GtkWindow* window, GdkWindowState wanted) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & wanted) != 0;
}

}  // namespace

// Most flags are written to the config as well as to GTK, because on_delete,
// apply_window_functions and flag() read them from there later.
ShellResult<> GtkNativeWindow::set_flag(WindowFlag flag, bool on) {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    auto& config = state_->config;
    GtkWidget* widget = GTK_WIDGET(window);
    switch (flag) {
      case WindowFlag::kAlwaysOnTop:
        config.always_on_top = on;
        gtk_window_set_keep_above(window, on);
        break;
      case WindowFlag::kDecorations:
        config.decorations = on;
        gtk_window_set_decorated(window, on);
        show_menu_bar(*state_);
        break;
      case WindowFlag::kResizable: {
        // Setting the same value again must not touch the sizes: a repeated off would pin the view
        // to the window's current size.
        if (config.resizable == on) break;
        int width = 0;
        int height = 0;
        // The size is read before anything changes, so a window that becomes fixed keeps the size
        // the user gave it.
        gtk_window_get_size(window, &width, &height);
        config.resizable = on;
        // A fixed-size GTK 3 window takes its size from its content; a resizable one must not.
        if (on) {
          // Drops the view's size request, which would otherwise remain as the smallest size the
          // user can shrink the window to.
          gtk_widget_set_size_request(GTK_WIDGET(state_->view), -1, -1);
        } else {
          gtk_widget_set_size_request(GTK_WIDGET(state_->view), width, height);
          gtk_window_set_default_size(window, width, height);
        }
        gtk_window_set_resizable(window, on);
        // Both calls read config.resizable and so have to follow its change: the limits are
        // cleared for a fixed-size window and come back from the config for a resizable one.
        apply_size_limits(window, config);
        apply_window_functions(widget, config);
        break;
      }
      case WindowFlag::kMaximizable:
        config.maximizable = on;
        apply_window_functions(widget, config);
        break;
      case WindowFlag::kMinimizable:
        config.minimizable = on;
        apply_window_functions(widget, config);
        break;
      case WindowFlag::kClosable:
        config.closable = on;
        gtk_window_set_deletable(window, on);
        apply_window_functions(widget, config);
        break;
      case WindowFlag::kContentProtected:
        // Only switching it on is refused; switching it off succeeds, as the windows are not
        // protected anyway.
        if (on) {
          log::info(kTarget, "{}", kContentProtectionUnavailable);
          return not_supported("keeping a window out of screen captures");
        }
        break;
      case WindowFlag::kShadow:
        // Just remembered for flag(); nothing on the screen changes.
        state_->shadow = on;
        break;
      case WindowFlag::kVisibleOnAllWorkspaces:
        config.visible_on_all_workspaces = on;
        if (on) {
          gtk_window_stick(window);
        } else {
          gtk_window_unstick(window);
        }
        break;
      case WindowFlag::kIgnoreCursorEvents: {
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        // The input shape belongs to the surface, so a window that is not realized returns an
        // error and the flag keeps its old value.
        if (gdk_window == nullptr)
          return std::unexpected(ShellError::backend("the window has no surface yet"));
        if (on) {
          // An empty input shape lets every pointer event through to what lies below.
          cairo_region_t* nothing = cairo_region_create();
          gdk_window_input_shape_combine_region(gdk_window, nothing, 0, 0);
          cairo_region_destroy(nothing);
        } else {
          // A null region removes the shape, and the whole window takes pointer events again.
          gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
        }
        state_->ignores_cursor = on;
        break;
      }
      case WindowFlag::kFullscreen:
        config.fullscreen = on;
        if (on) {
          gtk_window_fullscreen(window);
        } else {
          gtk_window_unfullscreen(window);
        }
        break;
      case WindowFlag::kMaximized:
        config.maximized = on;
        if (on) {
          gtk_window_maximize(window);
        } else {
          gtk_window_unmaximize(window);
        }
        break;
      // Not kept in the config, unlike maximised and full screen: flag() can read it only from the
      // surface.
      case WindowFlag::kMinimized:
        if (on) {
          gtk_window_iconify(window);
        } else {
          gtk_window_deiconify(window);
        }
        break;
    }
    return {};
  });
}

// Where the user or the window manager can change a state, a mapped window is asked for the real
// one; the other flags give back what was last set.
ShellResult<bool> GtkNativeWindow::flag(WindowFlag flag) {
  return with_window([&](GtkWindow* window) -> ShellResult<bool> {
    const auto& config = state_->config;
    switch (flag) {
      case WindowFlag::kAlwaysOnTop:
        return config.always_on_top;
      case WindowFlag::kDecorations:
        return gtk_window_get_decorated(window) != FALSE;
      case WindowFlag::kResizable:
        return gtk_window_get_resizable(window) != FALSE;
      case WindowFlag::kMaximizable:
        return config.maximizable;
      case WindowFlag::kMinimizable:
        return config.minimizable;
      case WindowFlag::kClosable:
        return config.closable;
      case WindowFlag::kContentProtected:
        return false;
      case WindowFlag::kShadow:
        return state_->shadow;
      case WindowFlag::kVisibleOnAllWorkspaces:
        return config.visible_on_all_workspaces;
      case WindowFlag::kIgnoreCursorEvents:
        return state_->ignores_cursor;
      case WindowFlag::kFullscreen:
        // Before the window is mapped its surface does not carry the state yet, so the configured
        // wish is the answer.
        return gtk_widget_get_mapped(GTK_WIDGET(window))
                   ? has_state(window, GDK_WINDOW_STATE_FULLSCREEN)
                   : config.fullscreen;
      case WindowFlag::kMaximized:
        return gtk_widget_get_mapped(GTK_WIDGET(window)) ? gtk_window_is_maximized(window) != FALSE
                                                         : config.maximized;
      case WindowFlag::kMinimized:
        return has_state(window, GDK_WINDOW_STATE_ICONIFIED);
    }
    return false;
  });
}

// Replaces all four limits at once: one missing from `constraints` is removed, not kept. For a
// fixed-size window they are only stored and take effect when set_flag makes it resizable.
ShellResult<> GtkNativeWindow::set_size_constraints(const SizeConstraints& constraints) {
  return with_window([&](GtkWindow* window) -> ShellResult<> {
    auto& config = state_->config;
    config.min_width = constraints.min_width;
    config.min_height = constraints.min_height;
    config.max_width = constraints.max_width;
    config.max_height = constraints.max_height;
    if (!constraints.min_width && !constraints.min_height && !constraints.max_width &&
        !constraints.max_height) {
      // apply_size_limits leaves the hints alone when there is no limit, so the old ones have to
      // be cleared here.
      gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
    } else {
      apply_size_limits(window, config);
    }
    return {};
  });
}

ShellResult<std::string> GtkNativeWindow::title() {
  return with_window([&](GtkWindow* window) -> ShellResult<std::string> {
    const char* text = gtk_window_get_title(window);
    return std::string(text != nullptr ? text : "");
  });
}

// A theme set in the config wins. Otherwise the window counts as dark if the application prefers
// dark or the theme's name contains "dark" in any case, as in "Adwaita-dark".
ShellResult<std::optional<Theme>> GtkNativeWindow::theme() {
  return with_window([&](GtkWindow* window) -> ShellResult<std::optional<Theme>> {
    if (state_->config.theme) return state_->config.theme;
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    std::string name = theme_name != nullptr ? theme_name : "";
    // g_object_get returns a copy of the string, which has to be freed here.
    g_free(theme_name);
    bool dark = prefer_dark || base::to_lower_ascii(name).find("dark") != std::string::npos;
    return std::optional<Theme>(dark ? Theme::kDark : Theme::kLight);
  });
}

ShellResult<> GtkNativeWindow::run_editing_command(EditingCommand command) {
  return with_window([&](GtkWindow*) -> ShellResult<> {
    // The starting value keeps the name from being null should a command match none of the cases.
    const char* name = WEBKIT_EDITING_COMMAND_COPY;
    switch (command) {
      case EditingCommand::kUndo:
        name = WEBKIT_EDITING_COMMAND_UNDO;
        break;
      case EditingCommand::kRedo:
        name = WEBKIT_EDITING_COMMAND_REDO;
        break;
      case EditingCommand::kCut:
        name = WEBKIT_EDITING_COMMAND_CUT;
        break;
      case EditingCommand::kCopy:
        name = WEBKIT_EDITING_COMMAND_COPY;
        break;
      case EditingCommand::kPaste:
        name = WEBKIT_EDITING_COMMAND_PASTE;
        break;
      case EditingCommand::kSelectAll:
        name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        break;
    }
    // The view applies the command to whatever is focused or selected in its page; whether it had
    // an effect is not reported back.
    webkit_web_view_execute_editing_command(state_->view, name);
    return {};
  });
}

}  // namespace murmurscope::shell::gtk
