#include "shell/gtk/web_contexts.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "log_pipeline/log.h"
#include "shell/core/app/page_origin.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {
namespace {

// Between two of the web process's measurements of its own memory.
constexpr double kMemoryPollSeconds = 120.0;

// What a context's scheme handler needs; owned by the context's registration, so that it lives
// exactly as long as the context can call it.
struct SchemeServer {
  std::shared_ptr<const EmbeddedFiles> assets;
  AssetServer server;
  SchemeServer(std::shared_ptr<const EmbeddedFiles> files, PageValues pages)
      : assets(std::move(files)), server(*assets, std::move(pages)) {}
};

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_page_url(uri)) {
    finish_with_error(request, "Not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = scheme->server.serve(path != nullptr && path[0] != '\0' ? path : "/");
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  if (!answer.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void delete_scheme_server(gpointer data) { delete static_cast<SchemeServer*>(data); }

// WebKit makes its folders and files with the process's umask (0755, 0644), and they hold what
// the pages store (the session's mirror among it). The folder is made 0700 before WebKit opens
// it, so nothing inside is reachable by another user, and whatever earlier runs left in it is
// tightened to folders 0700 and files 0600. Symbolic links are left as they are, not followed.
void keep_private(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error && ::chmod(folder.c_str(), 0700) != 0)
    error = std::error_code(errno, std::generic_category());
  if (error) {
    log::warn(kTarget, "Could not make the web data folder {} private: {}", folder.string(),
              error.message());
    return;
  }
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    auto type = entry->symlink_status(error).type();
    if (error) break;
    mode_t mode = type == fs::file_type::directory ? 0700 : 0600;
    if (type != fs::file_type::symlink && ::chmod(entry->path().c_str(), mode) != 0) {
      log::warn(kTarget, "Could not make {} private: {}", entry->path().string(),
                std::error_code(errno, std::generic_category()).message());
    }
  }
  if (error) {
    log::warn(kTarget, "Could not read the web data folder {}: {}", folder.string(),
              error.message());
  }
}

}  // namespace

WebContexts::WebContexts(Options options) : options_(std::move(options)) {}

WebContexts::~WebContexts() {
  for (auto& [context, views] : views_) {
    for (WebKitWebView* view : views) {
      g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&forget_view), this);
    }
  }
  for (auto& [key, context] : contexts_) g_object_unref(context);
}

WebKitWebView* WebContexts::new_view(const WindowConfig& config, WebKitUserContentManager* content,
                                     WebKitSettings* settings) {
  WebKitWebContext* context = context_for(config);
  std::vector<WebKitWebView*>& views = views_[context];
  // Every web process costs tens of megabytes; the windows' pages come from one origin, so
  // they can live in one.
  WebKitWebView* view = views.empty()
                            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           context, "user-content-manager", content,
                                                           "settings", settings, nullptr))
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                           views.front(), "user-content-manager",
                                                           content, "settings", settings, nullptr));
  views.push_back(view);
  g_signal_connect(view, "destroy", G_CALLBACK(&forget_view), this);
  return view;
}

void WebContexts::forget_view(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<WebContexts*>(data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  for (auto& [context, views] : self->views_) std::erase(views, view);
}

WebKitWebContext* WebContexts::context_for(const WindowConfig& config) {
  std::optional<std::filesystem::path> data_dir;
  if (config.data_directory) {
    std::filesystem::path folder(*config.data_directory);
    data_dir = folder.is_absolute() ? folder : options_.local_data_dir / folder;
  }
  bool ephemeral = config.incognito;
  std::string key =
      fmt::format("{}|{}|{}", ephemeral ? "ephemeral" : (data_dir ? data_dir->string() : ""),
                  config.proxy_url.value_or(""), ephemeral);
  if (auto found = contexts_.find(key); found != contexts_.end()) return found->second;
  WebKitWebContext* context = make_context(data_dir, ephemeral, config.proxy_url);
  contexts_.emplace(key, context);
  return context;
}

WebKitWebContext* WebContexts::make_context(const std::optional<std::filesystem::path>& data_dir,
                                            bool ephemeral,
                                            const std::optional<std::string>& proxy_url) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (ephemeral) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::filesystem::path data = data_dir.value_or(options_.website_data_dir);
    std::filesystem::path cache = data_dir ? *data_dir / "cache" : options_.website_cache_dir;
    keep_private(data);
    keep_private(cache);
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
  }
  if (proxy_url && !proxy_url->empty()) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager,
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  // The web process measures its memory by reading /proc/self/smaps, tens of milliseconds for
  // our pages, every 30 s by default: most of the idle app's CPU. Our own pages change slowly.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // The pages come from the embedded files and never browse: no memory cache is worth keeping.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_app_request,
                                         new SchemeServer(options_.assets, options_.pages),
                                         &delete_scheme_server);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  log::debug(
      kTarget, "Web context ready (data: {})",
      ephemeral ? std::string("none") : data_dir.value_or(options_.website_data_dir).string());
  return context;
}

}  // namespace murmurscope::shell::gtk
