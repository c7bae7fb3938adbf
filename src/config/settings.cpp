/*
 * Keeps every setting in one table, kFields, whose rows pair the published description of a
 * setting with a pointer to the Settings member that holds its value. Filling in the defaults and
 * applying the environment are both loops over that table, so neither names a member. The public
 * list is a copy of the descriptions, made in table order, which leaves the member pointers
 * private to the code here. A new setting therefore needs a member in Settings, a row in the table
 * and a larger array size.
 */
#include "config/settings.h"

#include <array>

namespace murmurscope::config {
namespace {

// One row of the table. The texts in info are views, so they must point at storage that lasts as
// long as the program, as string literals do.
struct Field {
  SettingInfo info;
  // Names a member without naming an object, so the same row can write to whichever Settings is
  // being filled.
  std::string Settings::*member;
};

// The update key is public (it only verifies); it has no matching secret in this program.
const std::array<Field, 19> kFields = {{
    {{"API_BASE", "MURMURSCOPE_API_BASE", "https://api.murmurscope.com/api/v1/",
      "Base address of the service API; ends in \"/api/v1/\""},
     &Settings::api_base},
    {{"STT_HOST", "MURMURSCOPE_STT_HOST", "streaming.assemblyai.com",
      "Host of the realtime speech-to-text websocket (wss, path \"/v3/ws\")"},
     &Settings::stt_host},
    {{"ERROR_DSN", "MURMURSCOPE_ERROR_DSN", "",
      "Client key URL of the error-reporting service; empty disables error reporting"},
     &Settings::error_reporting_dsn},
    {{"UPDATE_ENDPOINT", "MURMURSCOPE_UPDATE_ENDPOINT",
      "https://downloads.murmurscope-cdn.com/builds/latest.json",
      "Address of the update release description"},
     &Settings::update_endpoint},
    {{"UPDATE_PUBKEY", "MURMURSCOPE_UPDATE_PUBKEY",
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDM5RDQ5Q0IzOEYyN0YwNgpSV1FHZi9JNHkw"
      "bWRBd0xSbE1vMjhoaXBxM3NGQmN3ekUwVHZtTks0a1prRVN2THhBZG9RNWtjYwo=",
      "Public key that downloaded updates are verified against (base64 of a minisign public key)"},
     &Settings::update_public_key},
    {{"OAUTH_AUTHORIZE_URL", "MURMURSCOPE_OAUTH_AUTHORIZE_URL",
      "https://accounts.google.com/o/oauth2/v2/auth", "Google's OAuth 2.0 authorisation endpoint"},
     &Settings::oauth_authorize_url},
    {{"OAUTH_CLIENT_ID", "MURMURSCOPE_OAUTH_CLIENT_ID",
      "000000000000-00000000000000000000000000000000.apps.googleusercontent.com",
      "OAuth client id of the interface's Google sign-in"},
     &Settings::oauth_client_id},
    {{"WEB_DOMAIN", "MURMURSCOPE_WEB_DOMAIN", "murmurscope.com",
      "The web domain; pages may fetch https addresses on it and its subdomains"},
     &Settings::web_domain},
    {{"OBJECT_STORE_HOST", "MURMURSCOPE_OBJECT_STORE_HOST", "storage.murmurscope-cloud.com",
      "The cloud object store's host; pages may fetch https addresses on it and its subdomains"},
     &Settings::object_store_host},
    {{"MEET_HOST", "MURMURSCOPE_MEET_HOST", "meet.google.com",
      "Host of Google Meet addresses that a browser window shows during a meeting"},
     &Settings::meet_host},
    {{"ZOOM_WEB_HOST", "MURMURSCOPE_ZOOM_WEB_HOST", "app.zoom.us",
      "Host of the Zoom web client's meeting addresses"},
     &Settings::zoom_web_host},
    {{"TEAMS_PERSONAL_HOST", "MURMURSCOPE_TEAMS_PERSONAL_HOST", "teams.live.com",
      "Host of the meeting addresses of Teams for personal accounts"},
     &Settings::teams_personal_host},
    {{"WEB_APP_URL", "MURMURSCOPE_WEB_APP_URL", "https://app.murmurscope.com",
      "The web application that pages open in the browser (meetings, sign-in links)"},
     &Settings::web_app_url},
    {{"WEB_SITE", "MURMURSCOPE_WEB_SITE", "https://murmurscope.com",
      "The web site: e-mail sign-in landing page, terms, privacy policy, product updates"},
     &Settings::web_site},
    {{"SEARCH_HOST", "MURMURSCOPE_SEARCH_HOST", "https://search.murmurscope.com",
      "The search service that the search window queries"},
     &Settings::search_host},
    {{"ANALYTICS_HOST", "MURMURSCOPE_ANALYTICS_HOST", "https://e.murmurscope.com",
      "The analytics proxy that pages send product events to"},
     &Settings::analytics_host},
    {{"ANALYTICS_KEY", "MURMURSCOPE_ANALYTICS_KEY", "",
      "The pages' analytics project key; empty switches analytics off"},
     &Settings::analytics_key},
    {{"INTERFACE_ERROR_DSN", "MURMURSCOPE_INTERFACE_ERROR_DSN", "",
      "Client key URL of the pages' error reporting; empty switches it off"},
     &Settings::interface_error_reporting_dsn},
    {{"HELP_CENTER_URL", "MURMURSCOPE_HELP_CENTER_URL", "https://help.murmurscope.com",
      "The help center that the menus open in the browser"},
     &Settings::help_center_url},
}};

// Has to stay below kFields: objects in one source file are initialised from top to bottom, and
// this one reads the finished table. Its size follows the table's, so the two cannot differ in
// length.
const std::array<SettingInfo, kFields.size()> kInfos = [] {
  std::array<SettingInfo, kFields.size()> infos{};
  for (std::size_t i = 0; i < kFields.size(); ++i) infos[i] = kFields[i].info;
  return infos;
}();

}  // namespace

Settings Settings::defaults() {
  Settings s;
  // The expression reads as s.*(field.member). A member without a row in the table would be left
  // as an empty string here.
  for (const auto& field : kFields) s.*field.member = std::string(field.info.default_value);
  return s;
}

// Starts from the complete defaults and replaces single members, so a partly set environment still
// gives a fully filled result. Tests can pass their own lookup and leave the real environment
// alone.
Settings Settings::from_environment(const std::function<const char*(const char*)>& lookup) {
  Settings s = defaults();
  for (const auto& field : kFields) {
    // A string_view does not promise a terminating zero, which the C-style lookup needs, so the
    // name is copied into a string first.
    std::string variable(field.info.variable);
    // Only a null pointer keeps the default. A variable set to "" replaces it, which is how a
    // setting with a non-empty default can be blanked. The text is copied at once, so the returned
    // pointer need not stay valid.
    if (const char* value = lookup(variable.c_str())) s.*field.member = value;
  }
  return s;
}

const Settings& settings() {
  // The language runs this initialisation once even when several threads arrive together. Later
  // changes to the environment are not seen.
  static const Settings instance = Settings::from_environment();
  return instance;
}

// The span refers to the static array, so callers may keep it.
std::span<const SettingInfo> setting_list() { return kInfos; }

}  // namespace murmurscope::config
