// The verifier against signatures made by the real minisign tool: both forms verify, and a
// changed package, a changed trusted comment or a signature by another key is refused.
#include "support/minisign_tool/minisign_tool.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "shell/plugins/updater/minisign.h"

namespace murmurscope::shell::plugins::updater {
namespace {

using test_support::MinisignTool;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Replaces the trusted comment line's text, keeping the global signature as it was.
std::string with_trusted_comment(const std::string& signature, std::string_view comment) {
  auto start = signature.find("\ntrusted comment: ") + 1;
  auto end = signature.find('\n', start);
  return signature.substr(0, start) + "trusted comment: " + std::string(comment) +
         signature.substr(end);
}

TEST(MinisignTool, SignaturesOfTheToolVerifyAndAlterationsAreRefused) {
  MinisignTool tool;
  MinisignTool stranger;
  auto key = MinisignPublicKey::from_base64(tool.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  const auto package = bytes_of(std::string(4096, 'x') + "PACKAGE");

  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const std::string signature = tool.sign(package, prehashed, "timestamp:1\tfile:package.bin");
    EXPECT_TRUE(verify_minisign(*key, base::base64_encode(signature), package));
    EXPECT_TRUE(verify_minisign(*key, signature, package));

    auto flipped = package;
    flipped[100] ^= 0x01;
    auto changed = verify_minisign(*key, base::base64_encode(signature), flipped);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "the signature does not match the package");

    auto altered = verify_minisign(*key, with_trusted_comment(signature, "timestamp:2"), package);
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error(), "the signature's trusted comment has been altered");

    auto other = verify_minisign(*key, stranger.sign(package, prehashed), package);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().find("not with the trusted key"), std::string::npos) << other.error();
  }
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
