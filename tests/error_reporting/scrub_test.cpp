#include "error_reporting/scrub.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::error_reporting {
namespace {

TEST(ScrubSecrets, RemovesBearerCredentialsAndTokenQueryValues) {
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
      {"no secrets here", "no secrets here"},
      {"", ""},
  };
  for (const auto& [text, scrubbed] : cases) EXPECT_EQ(scrub_secrets(text), scrubbed) << text;
}

}  // namespace
}  // namespace murmurscope::error_reporting
