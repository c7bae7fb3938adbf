// Signatures made by the real `minisign` tool (Debian package "minisign"), for tests: a fresh key
// pair without a password in a private temporary folder, and signatures of given bytes in the
// prehashed or the legacy form. A failing tool aborts the test run with its exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace murmurscope::test_support {

class MinisignTool {
 public:
  MinisignTool();  // generates the key pair
  ~MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  // The two-line public-key file, and base64 of it (the form the configuration holds).
  std::string public_key_text() const;
  std::string public_key_base64() const;

  // The four-line signature file of `data`.
  std::string sign(std::span<const std::uint8_t> data, bool prehashed,
                   std::string_view trusted_comment = "file:package.bin") const;
  std::string sign(std::string_view data, bool prehashed,
                   std::string_view trusted_comment = "file:package.bin") const;

 private:
  std::filesystem::path folder_;
};

}  // namespace murmurscope::test_support
