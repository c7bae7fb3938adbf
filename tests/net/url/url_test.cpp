#include <gtest/gtest.h>

#include "net/url/form.h"
#include "net/url/url_split.h"

namespace murmurscope::net {
namespace {

struct SplitCase {
  const char* input;
  bool parses;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;  // nullptr: none
};

TEST(SplitUrl, ReadsAddressesTheWayBrowsersDo) {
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
    ASSERT_EQ(parts.has_value(), c.parses);
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    if (c.query) {
      EXPECT_EQ(parts->query, std::optional<std::string>(c.query));
    } else {
      EXPECT_EQ(parts->query, std::nullopt);
    }
  }
  auto full = split_url("murmurscope://user:pw@auth:8080/token#frag");
  EXPECT_EQ(full->userinfo, "user:pw");
  EXPECT_EQ(full->port, std::optional<std::string>("8080"));
  EXPECT_EQ(full->fragment, std::optional<std::string>("frag"));
  EXPECT_TRUE(split_url("murmurscope:token")->opaque_path);
}

TEST(Form, DecodesLenientlyInOrder) {
  auto pairs = parse_form("a=1&&b=x+y%2Bz&c&=empty&d=%zz%4&e=%C3%A9&f=%FF&a=2");
  FormPairs expected = {
      {"a", "1"},        {"b", "x y+z"},        {"c", ""}, {"", "empty"}, {"d", "%zz%4"},
      {"e", "\xC3\xA9"}, {"f", "\xEF\xBF\xBD"}, {"a", "2"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(parse_form("").empty());
  EXPECT_EQ(parse_form("k=a=b"), (FormPairs{{"k", "a=b"}}));
}

TEST(Form, EncodesLikeTheUrlStandard) {
  EXPECT_EQ(form_encode("openid email profile"), "openid+email+profile");
  EXPECT_EQ(form_encode("http://127.0.0.1:51789/callback"),
            "http%3A%2F%2F127.0.0.1%3A51789%2Fcallback");
  EXPECT_EQ(form_encode("az-AZ_09.*~+&=\xC3\xA9"), "az-AZ_09.*%7E%2B%26%3D%C3%A9");
  EXPECT_EQ(encode_form({{"a b", "c"}, {"d", ""}}), "a+b=c&d=");
  // What is encoded reads back the same.
  std::string text = "x y+z&=%\xE2\x82\xAC";
  EXPECT_EQ(parse_form("k=" + form_encode(text)), (FormPairs{{"k", text}}));
}

}  // namespace
}  // namespace murmurscope::net
