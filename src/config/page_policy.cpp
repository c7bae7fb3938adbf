#include "config/page_policy.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "shell/core/authority/url.h"

namespace murmurscope::config {
namespace {

// "scheme://host[:port]" of an address; nothing for one that does not parse or has no host.
std::optional<std::string> origin_of(std::string_view address) {
  auto url = shell::parse_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  return url->port ? fmt::format("{}://{}:{}", url->scheme, url->host, *url->port)
                   : fmt::format("{}://{}", url->scheme, url->host);
}

// A list of sources of one directive, each written once.
class Sources {
 public:
  explicit Sources(std::string first) { items_.push_back(std::move(first)); }
  void add(const std::optional<std::string>& source) {
    if (source && std::find(items_.begin(), items_.end(), *source) == items_.end())
      items_.push_back(*source);
  }
  // A host setting ("storage.example.com", or with a port) and every subdomain of it, over https.
  void add_host_and_subdomains(std::string_view host) {
    add(fmt::format("https://{}", host));
    add(fmt::format("https://*.{}", host));
  }
  std::string text() const { return fmt::format("{}", fmt::join(items_, " ")); }

 private:
  std::vector<std::string> items_;
};

}  // namespace

nlohmann::ordered_json page_settings(const Settings& settings) {
  return {
      {"apiBase", settings.api_base},
      {"webAppUrl", settings.web_app_url},
      {"webSite", settings.web_site},
      {"searchHost", settings.search_host},
      {"analyticsHost", settings.analytics_host},
      {"analyticsKey", settings.analytics_key},
      {"errorReportingDsn", settings.interface_error_reporting_dsn},
      {"googleClientId", settings.oauth_client_id},
      {"helpCenterUrl", settings.help_center_url},
      {"webDomain", settings.web_domain},
      {"objectStoreHost", settings.object_store_host},
  };
}

std::string content_security_policy(const Settings& settings,
                                    const std::vector<std::string>& script_hashes) {
  Sources scripts("'self'");
  for (const auto& hash : script_hashes) scripts.add(hash);

  Sources connections("'self'");
  const auto service = origin_of(settings.api_base);
  connections.add(service);
  // The cable: the service's host over the websocket scheme of the same security.
  if (service) {
    connections.add(service->starts_with("https:") ? "wss" + service->substr(5)
                                                   : "ws" + service->substr(4));
  }
  connections.add(origin_of(settings.search_host));
  connections.add(origin_of(settings.analytics_host));
  if (!settings.interface_error_reporting_dsn.empty())
    connections.add(origin_of(settings.interface_error_reporting_dsn));
  // Uploads go to addresses the service hands out, on the object store.
  connections.add_host_and_subdomains(settings.object_store_host);

  Sources images("'self'");
  images.add_host_and_subdomains(settings.object_store_host);
  images.add_host_and_subdomains(settings.web_domain);

  // What the pages need beyond those hosts, in one place:
  // - style attributes and the style elements that the editor and the toasts write
  //   ('unsafe-inline' styles; scripts stay strict);
  // - images and fonts inlined in the style sheets (data:), and the editor's local preview of an
  //   image being uploaded (blob:);
  // - the integration connection's form, which posts to the service.
  images.add("data:");
  images.add("blob:");
  Sources forms("'self'");
  forms.add(service);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src {}; "
      "font-src 'self' data:; connect-src {}; form-action {}; object-src 'none'; "
      "base-uri 'self'; frame-src 'none'",
      scripts.text(), images.text(), connections.text(), forms.text());
}

}  // namespace murmurscope::config
