// Minisign verification against keys and signatures made here with libsodium.
#include <gtest/gtest.h>

#include "shell/plugins/updater/test_signer.h"

namespace murmurscope::shell::plugins::updater {
namespace {

using test_support::bytes_of;
using test_support::TestSigner;

// One throwaway key pair signs a package, then one thing at a time is changed. Most refusals are
// matched by exact message, so a rejection for the wrong reason fails too.
TEST(Minisign, BothFormsVerifyAndEveryAlterationIsRefused) {
  TestSigner signer;
  auto key = MinisignPublicKey::from_base64(signer.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id, signer.key_id());
  const auto package = bytes_of("the whole package, byte for byte");

  // Prehashed signatures cover the BLAKE2b-512 hash of the package, legacy ones its raw bytes, so
  // each alteration is tried on both paths.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    std::string signature = signer.sign(package, prehashed);
    EXPECT_TRUE(verify_minisign(*key, signature, package));
    EXPECT_TRUE(
        verify_minisign(*key, base::base64_encode(signature), package));  // as manifests carry it

    auto tampered = package;
    // Flips one bit and keeps the length: the 'h' of "whole" (0x68) becomes 'i' (0x69).
    tampered[5] ^= 0x01;
    EXPECT_EQ(verify_minisign(*key, signature, tampered).error(),
              "the signature does not match the package");
    auto shorter = package;
    shorter.pop_back();
    EXPECT_FALSE(verify_minisign(*key, signature, shorter));

    // The trusted comment is covered by its own signature.
    std::string altered = signature;
    // Both names are 16 characters, so the layout stays intact. The package signature still
    // matches, which leaves the comment's own signature to catch this.
    altered.replace(altered.find("file:package.bin"), 16, "file:evil.bin!!!");
    EXPECT_EQ(verify_minisign(*key, altered, package).error(),
              "the signature's trusted comment has been altered");

    // A signature by another key, whether it names its own id or claims ours.
    TestSigner stranger;
    EXPECT_EQ(verify_minisign(*key, stranger.sign(package, prehashed), package).error(),
              "the signature was made with the key " + key_id_text(stranger.key_id()) +
                  ", not with the trusted key " + key_id_text(signer.key_id()));
    // Claiming our key id gets past the id comparison that stopped the previous case, so the
    // refusal has to come from the signature check itself.
    EXPECT_EQ(
        verify_minisign(*key, stranger.sign(package, prehashed, "c", &signer.key_id()), package)
            .error(),
        "the signature does not match the package");
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  TestSigner signer;
  auto key = *MinisignPublicKey::parse(signer.public_key_text());
  const auto data = bytes_of("x");
  auto good = signer.sign(data, true);
  // Returns the signature text without line `drop`, counted from 0. The text must end in a
  // newline: otherwise `find` gives npos, `end + 1` wraps to 0 and the loop starts over.
  auto lines = [&](int drop) {
    std::string out;
    std::size_t start = 0;
    for (int i = 0; start < good.size(); ++i) {
      auto end = good.find('\n', start);
      if (i != drop) out += good.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  };
  // The dropped lines are, in order, the trusted comment, the signature over it and the package
  // signature.
  for (const std::string& bad :
       {std::string(""), std::string("not base64 !"), lines(2), lines(3), lines(1)}) {
    EXPECT_FALSE(verify_minisign(key, bad, data)) << bad;
  }
  std::string unknown_algorithm = good;
  auto second_line = unknown_algorithm.find('\n') + 1;
  // "ED" starts as "RU" in base64; "RA" decodes to 'D' and 0x04, which names no algorithm.
  unknown_algorithm[second_line + 1] =
      'A';  // the second base64 character carries the algorithm's letters
  EXPECT_FALSE(verify_minisign(key, unknown_algorithm, data));

  EXPECT_FALSE(MinisignPublicKey::from_base64("%%%"));
  // "AAAA" is valid base64 but decodes to 3 bytes, where a key needs 42: 2 for the algorithm, 8
  // for the id, 32 for the key.
  EXPECT_FALSE(MinisignPublicKey::parse("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(MinisignPublicKey::parse(""));
  // Our own configured key parses.
  EXPECT_TRUE(MinisignPublicKey::from_base64(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDM5RDQ5Q0IzOEYyN0YwNgpSV1FHZi9JNHkw"
      "bWRBd0xSbE1vMjhoaXBxM3NGQmN3ekUwVHZtTks0a1prRVN2THhBZG9RNWtjYwo="));
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
