/* One WebKitGTK window on a small page, set up as the program's windows are: drawing on the
 * processor without GL, no JavaScriptCore compilers, a persistent website data manager, the
 * document-viewer cache model, no page cache, the same GL environment. It prints the same two
 * log lines the program does ("Web context ready", "Window main loaded its page"), flushed, so
 * that a bench can time and measure both alike.
 *
 *     bench_minimal_webview DATA_DIR
 */
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>peer</title></head>"
    "<body><div id=\"root\"><p>Idle.</p></div>"
    "<script>document.getElementById('root').dataset.ready = '1';</script></body></html>";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("Window main loaded its page\n");
    fflush(stdout);
  }
}

static gboolean on_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

/* As the program does: libglvnd reads its vendor list at the first EGL call, so make that call
 * with no vendors before GTK and WebKit look for GL. The list the environment gives (the bench
 * names the program's EGL vendor without a driver) is put back for the web process. */
static void start_egl_without_vendors(void) {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl == NULL) return;
  typedef const char* (*QueryString)(void* display, int name);
  QueryString query = (QueryString)dlsym(egl, "eglQueryString");
  if (query != NULL) {
    char* earlier = g_strdup(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"));
    g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
    query(NULL, 0x3055);
    if (earlier != NULL) {
      g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", earlier, TRUE);
    } else {
      g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    }
    g_free(earlier);
  }
  dlclose(egl);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  const char* data_dir = argv[1];
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("JSC_useJIT", "0", FALSE);
  gdk_set_allowed_backends("x11");
  start_egl_without_vendors();
  /* Kept for the web process, as the program keeps it. */
  g_setenv("GDK_GL", "disable", TRUE);
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "cannot open the X display\n");
    return 1;
  }

  char* data = g_build_filename(data_dir, "data", NULL);
  char* cache = g_build_filename(data_dir, "cache", NULL);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, NULL);
  g_free(data);
  g_free(cache);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 120.0);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings",
      pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  printf("Web context ready\n");
  fflush(stdout);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_page_cache(settings, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://peer.invalid/");
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  gtk_main();
  g_object_unref(context);
  return 0;
}
