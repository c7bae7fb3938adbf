#include "error_reporting/dsn.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace murmurscope::error_reporting {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

TEST(Dsn, ParsesTheClientKeyUrl) {
  auto dsn = parse_dsn(std::string("https://") + kKey + "@o123.ingest.errors.example/4505");
  ASSERT_TRUE(dsn) << dsn.error().display();
  EXPECT_EQ(dsn->public_key, kKey);
  EXPECT_EQ(dsn->host, "o123.ingest.errors.example");
  EXPECT_EQ(dsn->port, 0);
  EXPECT_EQ(dsn->project_id, "4505");
  EXPECT_EQ(dsn->envelope_url(), "https://o123.ingest.errors.example/api/4505/envelope/");
  EXPECT_EQ(dsn->to_string(), std::string("https://") + kKey + "@o123.ingest.errors.example/4505");

  auto with_port = parse_dsn(std::string("https://") + kKey + "@localhost:8443/prefix/path/7");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->envelope_url(), "https://localhost:8443/prefix/path/api/7/envelope/");

  auto ipv6 = parse_dsn(std::string("https://") + kKey + "@[::1]:9000/1");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->envelope_url(), "https://[::1]:9000/api/1/envelope/");
}

TEST(Dsn, RefusesMalformedAddresses) {
  const std::string key = kKey;
  const std::vector<std::pair<std::string, DsnError::Kind>> cases = {
      {"http://" + key + "@host/1", DsnError::Kind::NotHttps},
      {"host/1", DsnError::Kind::NotHttps},
      {"https://host/1", DsnError::Kind::InvalidPublicKey},
      {"https://" + key.substr(1) + "@host/1", DsnError::Kind::InvalidPublicKey},
      {"https://0123456789ABCDEF0123456789abcdef@host/1", DsnError::Kind::InvalidPublicKey},
      {"https://" + key + ":secret@host/1", DsnError::Kind::InvalidPublicKey},
      {"https://" + key + "@/1", DsnError::Kind::InvalidHost},
      {"https://" + key + "@ho st/1", DsnError::Kind::InvalidHost},
      {"https://" + key + "@host:/1", DsnError::Kind::InvalidPort},
      {"https://" + key + "@host:70000/1", DsnError::Kind::InvalidPort},
      {"https://" + key + "@host:12a/1", DsnError::Kind::InvalidPort},
      {"https://" + key + "@host", DsnError::Kind::InvalidProjectId},
      {"https://" + key + "@host/", DsnError::Kind::InvalidProjectId},
      {"https://" + key + "@host/abc", DsnError::Kind::InvalidProjectId},
      {"https://" + key + "@host/1/", DsnError::Kind::InvalidProjectId},
      {"https://" + key + "@host/1?x=y", DsnError::Kind::Unexpected},
      {"https://" + key + "@host/1#frag", DsnError::Kind::Unexpected},
      {"https://" + key + "@a..example/1", DsnError::Kind::InvalidHost},
      {"https://" + key + "@example./1", DsnError::Kind::InvalidHost},
      {"https://" + key + "@host/../1", DsnError::Kind::Unexpected},
      {"https://" + key + "@host/a/./1", DsnError::Kind::Unexpected},
  };
  for (const auto& [text, kind] : cases) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_EQ(dsn.error().kind, kind) << text << " gave " << dsn.error().debug();
    EXPECT_TRUE(dsn.error().display().starts_with("invalid error-reporting DSN: "));
  }
}

}  // namespace
}  // namespace murmurscope::error_reporting
