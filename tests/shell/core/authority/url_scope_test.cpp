#include "shell/core/authority/url_scope.h"

#include <gtest/gtest.h>

namespace murmurscope::shell {
namespace {

TEST(ParseUrlTest, SplitsTheComponents) {
  auto url = parse_url("HTTPS://User:pw@Files.Example.COM.:8443/a/b?q=1#frag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->userinfo, "User:pw");
  EXPECT_EQ(url->host, "files.example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");

  auto mail = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value()) << mail.error();
  EXPECT_FALSE(mail->has_authority);
  EXPECT_EQ(mail->path, "someone@example.com");

  auto v6 = parse_url("http://[::1]:3000/x");
  ASSERT_TRUE(v6.has_value()) << v6.error();
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->effective_port(), 3000);
  EXPECT_EQ(parse_url("https://a.example")->effective_port(), 443);
  for (const char* numeric : {"http://127.0.0.1:3000/", "http://0.0.0.0/", "https://1.example.com/",
                              "https://10.0.0.255./"}) {
    EXPECT_TRUE(parse_url(numeric).has_value()) << numeric;
  }
}

TEST(ParseUrlTest, RefusesWhatParsersReadDifferently) {
  for (const char* text : {
           "",
           "no-scheme",
           "https:example.com",
           "https://",
           "https://a b.example/",
           "https://attacker.example\\@good.example/",
           "https://a@b@good.example/",
           "https://good.example%2eattacker.example/",
           "https://good.example:99999/",
           "https://good.example:8x/",
           "https://good.example/a/../b",
           "https://good.example/%2e%2E/b",
           "https://good.example/./b",
           "https://good.example/%zz",
           "https://[::1/",
           "https://good..example/",
           "https://gööd.example/",
           "https://a.example/\t",
           "https://[]/",
           "https://[1234]/",
           "http://2130706433/",
           "http://0x7f000001/",
           "http://0x7f.1/",
           "http://127.1/",
           "http://0177.0.0.1/",
           "http://127.0.0.256/",
           "http://1.2.3.4.5/",
           "http://example.123/",
       }) {
    EXPECT_FALSE(parse_url(text).has_value()) << text;
  }
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool expected;
};

TEST(UrlPatternTest, MatchesParsedComponentsOnly) {
  const MatchCase cases[] = {
      // Host or any subdomain of it.
      {"https://*.host.example/*", "https://host.example/", true},
      {"https://*.host.example/*", "https://a.b.host.example/upload?sig=1", true},
      {"https://*.host.example/*", "https://HOST.example/x", true},
      // Spoofs: the pattern's text elsewhere in the address, or a look-alike host.
      {"https://*.host.example/*", "https://attacker.example/x.host.example/y", false},
      {"https://*.host.example/*", "https://attacker.example/?u=https://a.host.example/", false},
      {"https://*.host.example/*", "https://attacker.example#.host.example/", false},
      {"https://*.host.example/*", "https://evilhost.example/", false},
      {"https://*.host.example/*", "https://host.example.attacker.example/", false},
      {"https://*.host.example/*", "https://a.host.example@attacker.example/", false},
      {"https://*.host.example/*", "https://attacker.example:443@a.host.example/", true},
      // Scheme and port.
      {"https://*.host.example/*", "http://a.host.example/", false},
      {"https://*.host.example/*", "https://a.host.example:443/", true},
      {"https://*.host.example/*", "https://a.host.example:8443/", false},
      {"http://localhost:3000/*", "http://localhost:3000/api/v1/x", true},
      {"http://localhost:3000/*", "http://localhost:3001/", false},
      {"http://localhost:3000/*", "http://localhost/", false},
      {"http://localhost:3000/*", "http://localhost.attacker.example:3000/", false},
      {"http://localhost:3000/api/*", "http://localhost:3000/other", false},
      // Whole-scheme patterns of the opener.
      {"mailto:*", "mailto:help@example.com", true},
      {"tel:*", "tel:+15551234", true},
      {"https://*", "https://anything.example:8443/x", true},
      {"https://*", "http://anything.example/", false},
      {"https://*", "javascript:alert(1)", false},
      {"mailto:*", "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.expected)
        << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPatternTest, RefusesMalformedPatterns) {
  for (const char* text :
       {"", "*", "https//x", "https://", "https://x.example:abc/*", "https://x.example/*?q",
        "https://user@x.example/*", "https://*x.example/*"}) {
    EXPECT_FALSE(UrlPattern::parse(text).has_value()) << text;
  }
}

TEST(UrlScopeTest, DenyWinsAndObjectsNeedTheirKey) {
  Scope scope{{{{"url", "https://*.example.com/*"}}}, {{{"url", "https://secret.example.com/*"}}}};
  auto urls = UrlScope::from_scope(scope);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  EXPECT_TRUE(urls->allows("https://cdn.example.com/a"));
  EXPECT_FALSE(urls->allows("https://secret.example.com/a"));
  EXPECT_FALSE(urls->allows("not a url"));

  EXPECT_FALSE(UrlScope::from_scope(Scope{{{{"path", "/x"}}}, {}}).has_value());
  EXPECT_FALSE(UrlScope().allows("https://example.com/"));
}

}  // namespace
}  // namespace murmurscope::shell
