#include "error_reporting/scrub.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::error_reporting {
namespace {

TEST(ScrubSecrets, RemovesBearerCredentialsTokensStatesAndCodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Authorization: Bearer eyJhbGciOi.J9.abc-_~+/=", "Authorization: Bearer [Filtered]"},
      {"header bearer abc123 sent", "header bearer [Filtered] sent"},
      {"{\"Authorization\":\"Bearer xyz\"}", "{\"Authorization\":\"Bearer [Filtered]\"}"},
      {"murmurscope://auth/token?token=s3cr3t&next=/home",
       "murmurscope://auth/token?token=[Filtered]&next=/home"},
      {"GET /cb?access_token=abc#frag and refresh_token=def",
       "GET /cb?access_token=[Filtered]#frag and refresh_token=[Filtered]"},
      {"TOKEN=upper", "TOKEN=[Filtered]"},
      {"empty token= stays", "empty token= stays"},
      // Any word after "bearer" counts as a credential: a false alarm costs a word, a miss a
      // secret.
      {"the bearer of news", "the bearer [Filtered] news"},
      {"Bearer", "Bearer"},
      {"unbearer xyz", "unbearer xyz"},
      {"Bearer\tabc and bearer\n  def", "Bearer\t[Filtered] and bearer\n  [Filtered]"},
      // Tokens inside JSON bodies, in any key that ends in "token".
      {R"({"auth_token":"s3cr3t","user":1})", R"({"auth_token":"[Filtered]","user":1})"},
      {R"({"token" : "a\"b", "x":"token"})", R"({"token" : "[Filtered]", "x":"token"})"},
      {R"({"auth_token":"cut short)", R"({"auth_token":"[Filtered])"},
      {R"({"auth_token":""})", R"({"auth_token":""})"},
      // A sign-in's state and code, as whole query names only.
      {"/callback?code=4/abc&state=n0nce", "/callback?code=[Filtered]&state=[Filtered]"},
      {"?auth_code=x", "?auth_code=[Filtered]"},
      {"decode=1 postcode=2 estate=3", "decode=1 postcode=2 estate=3"},
      {"no secrets here", "no secrets here"},
      {"", ""},
  };
  for (const auto& [text, scrubbed] : cases) EXPECT_EQ(scrub_secrets(text), scrubbed) << text;
}

}  // namespace
}  // namespace murmurscope::error_reporting
