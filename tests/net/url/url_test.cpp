/*
 * Checks the URL code against tables of inputs and exact outputs. Two parsers are held to
 * different standards: split_url repairs an address the way a browser would and cuts it into
 * parts, while parse_request_url refuses spellings that readers may take differently and writes
 * the rest in one normal form. The form and percent-encoding tests fix how malformed escapes are
 * treated and that encoded text decodes back to itself.
 */
#include <gtest/gtest.h>

#include "net/url/form.h"
#include "net/url/percent_encoding.h"
#include "net/url/request_url.h"
#include "net/url/url_split.h"

namespace murmurscope::net {
namespace {

// When parses is false, the loop goes on to the next row before it looks at the string fields.
struct SplitCase {
  const char* input;
  bool parses;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;  // nullptr: none
};

TEST(SplitUrl, ReadsAddressesTheWayBrowsersDo) {
  // The scheme decides several rows. For https a backslash counts as a slash, extra slashes before
  // the host are skipped and an empty path becomes "/"; murmurscope keeps an empty path empty, and
  // "murmurscope:/token" has no host. An escaped dot pair such as "%2E%2e" still works as "..",
  // but other escapes like "%74" stay as written.
  const SplitCase cases[] = {
      {"murmurscope://auth/token?token=abc", true, "murmurscope", "auth", "/token", "token=abc"},
      {"  MurmurScope://auth/token?token=x \n", true, "murmurscope", "auth", "/token", "token=x"},
      {"murmurscope://auth/to\tk\nen?token=x", true, "murmurscope", "auth", "/token", "token=x"},
      {"murmurscope://auth/a/../token", true, "murmurscope", "auth", "/token", nullptr},
      {"murmurscope://auth/./token/.", true, "murmurscope", "auth", "/token/", nullptr},
      {"murmurscope://auth/%2E%2e/token", true, "murmurscope", "auth", "/token", nullptr},
      {"murmurscope://auth/%74oken", true, "murmurscope", "auth", "/%74oken", nullptr},
      {"murmurscope://auth/to ken|^", true, "murmurscope", "auth", "/to%20ken|^", nullptr},
      {"murmurscope://token?token=x", true, "murmurscope", "token", "", "token=x"},
      {"murmurscope:/token?token=x", true, "murmurscope", "", "/token", "token=x"},
      {"murmurscope:token?token=x", true, "murmurscope", "", "token", "token=x"},
      {"murmurscope://user:pw@auth:8080/token#frag", true, "murmurscope", "auth", "/token",
       nullptr},
      {"https://EXAMPLE.com\\token?x", true, "https", "example.com", "/token", "x"},
      {"https:///example.com/token", true, "https", "example.com", "/token", nullptr},
      {"https://example.com", true, "https", "example.com", "/", nullptr},
      {"murmurscope://bad host/token", false, "", "", "", nullptr},
      {"murmurscope://auth:99999/token", false, "", "", "", nullptr},
      {"murmurscope://auth:12a/token", false, "", "", "", nullptr},
      {"https:///", false, "", "", "", nullptr},
      {"/token?token=x", false, "", "", "", nullptr},
      {"1abc://x/token", false, "", "", "", nullptr},
      {"", false, "", "", "", nullptr},
      {"not a url", false, "", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parts = split_url(c.input);
    // A mismatch here ends the whole table, because the parts below could not be read. A row that
    // is meant to fail just moves on.
    ASSERT_EQ(parts.has_value(), c.parses);
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    // A missing query and an empty one are different results, so the null case is compared with
    // nullopt and not with "".
    if (c.query) {
      EXPECT_EQ(parts->query, std::optional<std::string>(c.query));
    } else {
      EXPECT_EQ(parts->query, std::nullopt);
    }
  }
  // The table has no columns for these parts. The port comes back as text, not as a number.
  auto full = split_url("murmurscope://user:pw@auth:8080/token#frag");
  EXPECT_EQ(full->userinfo, "user:pw");
  EXPECT_EQ(full->port, std::optional<std::string>("8080"));
  EXPECT_EQ(full->fragment, std::optional<std::string>("frag"));
  EXPECT_TRUE(split_url("murmurscope:token")->opaque_path);
}

TEST(Form, DecodesLenientlyInOrder) {
  // "&&" adds no pair, "c" gets an empty value and "=empty" an empty name. The broken escapes
  // "%zz" and "%4" stay as text, while the lone byte from "%FF" is not valid UTF-8 and becomes
  // U+FFFD. The second "a" is kept as a pair of its own, in its place at the end.
  auto pairs = parse_form("a=1&&b=x+y%2Bz&c&=empty&d=%zz%4&e=%C3%A9&f=%FF&a=2");
  FormPairs expected = {
      {"a", "1"},        {"b", "x y+z"},        {"c", ""}, {"", "empty"}, {"d", "%zz%4"},
      {"e", "\xC3\xA9"}, {"f", "\xEF\xBF\xBD"}, {"a", "2"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(parse_form("").empty());
  // Only the first "=" splits name from value.
  EXPECT_EQ(parse_form("k=a=b"), (FormPairs{{"k", "a=b"}}));
}

TEST(Form, EncodesLikeTheUrlStandard) {
  EXPECT_EQ(form_encode("openid email profile"), "openid+email+profile");
  EXPECT_EQ(form_encode("http://127.0.0.1:51789/callback"),
            "http%3A%2F%2F127.0.0.1%3A51789%2Fcallback");
  // "-", "_", "." and "*" pass unchanged while "~" is escaped, and a character of two bytes turns
  // into two escapes.
  EXPECT_EQ(form_encode("az-AZ_09.*~+&=\xC3\xA9"), "az-AZ_09.*%7E%2B%26%3D%C3%A9");
  EXPECT_EQ(encode_form({{"a b", "c"}, {"d", ""}}), "a+b=c&d=");
  // What is encoded reads back the same.
  std::string text = "x y+z&=%\xE2\x82\xAC";
  EXPECT_EQ(parse_form("k=" + form_encode(text)), (FormPairs{{"k", text}}));
}

TEST(RequestUrl, ReadsOnlySpellingsEveryReaderAgreesOn) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM:443/a/./b/../c?x=1&y=%41#frag", "https://example.com/a/c?x=1&y=%41"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:/p", "https://example.com/p"},
      {"https://example.com:08443/p", "https://example.com:8443/p"},
      {"https://ex%61mple.com/", "https://example.com/"},
      {"https://b\xC3\xBC"
       "cher.example/k",
       "https://xn--bcher-kva.example/k"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://127.0.0.1.:8443/x", "https://127.0.0.1:8443/x"},
      {"http://[::FFFF:7f00:1]:8080/x?q", "http://[::ffff:127.0.0.1]:8080/x?q"},
      {"https://h/a\xC3\xA9?q=a'b\"c<>", "https://h/a%C3%A9?q=a%27b%22c%3C%3E"},
      {"wss://rt.example/v3/ws?x=1", "wss://rt.example/v3/ws?x=1"},
      {"https://h/p?path=a\\b", "https://h/p?path=a\\b"},
      // What the URL Standard only repairs, and other readers take otherwise.
      {"https:/h/p", nullptr},
      {"https:h/p", nullptr},
      {"https:///h/p", nullptr},
      {"https:\\\\h/p", nullptr},
      {"https:/\\h/p", nullptr},
      {"https://h\\p", nullptr},
      {"https://h/a\\b", nullptr},
      {"https://h@evil.example/", nullptr},
      {"https://user:pw@h/", nullptr},
      {"https://h/a\tb", nullptr},
      {"https://h/a\nb", nullptr},
      {"https://h\r\n.example/", nullptr},
      {" https://h/", nullptr},
      {"https://h/ ", nullptr},
      {"https://h/a b", nullptr},
      // Hosts and ports no reader can contact.
      {"https://", nullptr},
      {"https:///", nullptr},
      {"https://:443/", nullptr},
      {"https://%2F/", nullptr},
      {"https://h^x/", nullptr},
      {"https://1.2.3.256/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://0x1g.example.9/", nullptr},
      {"https://[::1/", nullptr},
      {"https://[::g]/", nullptr},
      {"https://xn--a.example/", nullptr},
      {"https://bad\xFF.example/", nullptr},
      {"https://h:99999/", nullptr},
      {"https://h:12a/", nullptr},
      // Other schemes.
      {"ftp://h/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"murmurscope://auth/token", nullptr},
      {"//h/p", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_request_url(c.input);
    if (c.href == nullptr) {
      // The message is evaluated only when the expectation fails, which is just when there is a
      // URL to print.
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    // What it writes reads back as itself.
    auto again = parse_request_url(url->href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *url);
  }
  auto url = parse_request_url("wss://[::1]:8080/v3/ws?x=1");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->secure());
  // The brackets stay part of the host here, unlike in parse_websocket_url, which returns "::1".
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->effective_port(), 8080);
  EXPECT_EQ(url->target(), "/v3/ws?x=1");
  // The refusal says why without quoting the address, which may carry a signature.
  auto refused = parse_request_url("https:/store.example/o?X-Signature=secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("secret"), std::string::npos);
}

TEST(PercentEncoding, DecodesEscapesAndKeepsBrokenOnes) {
  // "%41" and "%4a" decode to "A" and "J", so hex digits may be in either case. "%4Z", "%4" before
  // another "%" and the final "%" are incomplete and stay as they are.
  EXPECT_EQ(percent_decode("a%41%4a%4Z%4%"), "aAJ%4Z%4%");
  EXPECT_EQ(percent_decode("a+b%2B"), "a+b+");
  // The flag turns a literal plus into a space, but "%2B" must still give a plus, so the
  // replacement cannot be made on text that is already decoded.
  EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('c'), 12);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

}  // namespace
}  // namespace murmurscope::net
