/*
 * Checks the content security policy and the settings handed to the pages, both built from the
 * same Settings. The policy text is taken apart into sets of sources by directive, so the tests do
 * not depend on the order of sources. One test uses local addresses to show that hosts follow the
 * settings, another the defaults, and the last compares the page settings field by field.
 */
#include "config/page_policy.h"

#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace murmurscope::config {
namespace {

// Directive name → its sources.
std::map<std::string, std::set<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::set<std::string>> out;
  std::stringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::stringstream words(part);
    std::string name;
    words >> name;
    // Browsers ignore a repeated directive, so its sources would be lost; the check reports it
    // before the map merges the two.
    EXPECT_FALSE(out.contains(name)) << "twice: " << name;
    auto& sources = out[name];
    for (std::string word; words >> word;) sources.insert(word);
  }
  return out;
}

// Most services get a port of their own, so a source in the policy can be traced to its setting:
// 4434 is the search host, 4435 analytics. The API and the object store share 4431.
Settings stand_ins() {
  Settings s = Settings::defaults();
  s.api_base = "https://localhost:4431/api/v1/";
  s.search_host = "https://localhost:4434";
  s.analytics_host = "https://localhost:4435/";
  s.interface_error_reporting_dsn = "https://0123abcd@localhost:4436/42";
  s.object_store_host = "localhost:4431";
  s.web_domain = "localhost:4433";
  return s;
}

TEST(PagePolicy, AllowsExactlyTheHostsTheSettingsName) {
  auto policy = directives(content_security_policy(stand_ins(), {"'sha256-abc='"}));
  using Set = std::set<std::string>;
  EXPECT_EQ(policy["default-src"], Set{"'self'"});
  EXPECT_EQ(policy["script-src"], (Set{"'self'", "'sha256-abc='"}));
  EXPECT_EQ(policy["connect-src"], (Set{"'self'", "https://localhost:4431", "wss://localhost:4431",
                                        "https://localhost:4434", "https://localhost:4435",
                                        "https://localhost:4436", "https://*.localhost:4431"}));
  EXPECT_EQ(policy["img-src"],
            (Set{"'self'", "https://localhost:4431", "https://*.localhost:4431",
                 "https://localhost:4433", "https://*.localhost:4433", "data:", "blob:"}));
  EXPECT_EQ(policy["form-action"], (Set{"'self'", "https://localhost:4431"}));
  EXPECT_EQ(policy["object-src"], Set{"'none'"});
  EXPECT_EQ(policy["frame-src"], Set{"'none'"});
  // Nothing of the compiled-in hosts survives the settings.
  EXPECT_EQ(content_security_policy(stand_ins(), {}).find("murmurscope"), std::string::npos);
}

TEST(PagePolicy, TheCompiledInPolicyNamesTheProductHosts) {
  Settings defaults = Settings::defaults();
  auto policy = directives(content_security_policy(defaults, {}));
  EXPECT_EQ(policy["script-src"], std::set<std::string>{"'self'"});
  for (const char* source :
       {"https://api.murmurscope.com", "wss://api.murmurscope.com",
        "https://search.murmurscope.com", "https://e.murmurscope.com",
        "https://storage.murmurscope-cloud.com", "https://*.storage.murmurscope-cloud.com"}) {
    // Tests for presence only, so further sources are allowed here; the exact sets are compared in
    // the test above.
    EXPECT_TRUE(policy["connect-src"].contains(source)) << source;
  }
  // No error-reporting DSN, no error-reporting host; a plain-http service gets a ws cable.
  defaults.api_base = "http://127.0.0.1:8080/api/v1/";
  policy = directives(content_security_policy(defaults, {}));
  EXPECT_TRUE(policy["connect-src"].contains("ws://127.0.0.1:8080"));
  EXPECT_FALSE(policy["connect-src"].contains("wss://127.0.0.1:8080"));
}

TEST(PagePolicy, PageSettingsCarryTheInterfacesAddresses) {
  const Settings s = stand_ins();
  const auto values = page_settings(s);
  // Pages get the addresses unchanged, path included, where the policy holds just the origins.
  EXPECT_EQ(values["apiBase"], s.api_base);
  EXPECT_EQ(values["webAppUrl"], s.web_app_url);
  EXPECT_EQ(values["webSite"], s.web_site);
  EXPECT_EQ(values["searchHost"], s.search_host);
  EXPECT_EQ(values["analyticsHost"], s.analytics_host);
  EXPECT_EQ(values["analyticsKey"], s.analytics_key);
  EXPECT_EQ(values["errorReportingDsn"], s.interface_error_reporting_dsn);
  EXPECT_EQ(values["googleClientId"], s.oauth_client_id);
  EXPECT_EQ(values["helpCenterUrl"], s.help_center_url);
}

}  // namespace
}  // namespace murmurscope::config
