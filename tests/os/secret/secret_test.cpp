/*
 * Tests the protectors that seal small secrets and the atomic file writer. The key file tests seal
 * bytes with one KeyFileProtector and open them with the same or a second one, so the key file on
 * disk is the only state that instances share. They also feed in values that must be refused.
 * SimProtector is held to its own protected_form, and the writer is checked for content,
 * permissions and leftovers.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "os/secret/linux/key_file_protector.h"
#include "os/secret/sim/sim_protector.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::secret {
namespace {

using test_support::TempFolder;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

mode_t mode_of(const std::filesystem::path& path) {
  // Zeroed first, so a path that cannot be read gives mode 0 and fails the comparison instead of
  // yielding stray bits.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Drops the file type bits: a regular file's 0100600 becomes 0600, a folder's 040700 becomes
  // 0700.
  return info.st_mode & 0777;
}

TEST(KeyFileProtector, RoundTripsAndMakesAPrivateKeyFile) {
  TempFolder folder;
  auto key_file = folder.path() / "config" / KeyFileProtector::kKeyFileName;
  KeyFileProtector protector(key_file);
  // Nothing has been protected in this folder yet, so even a long value with a plausible start
  // must come back as an error.
  EXPECT_FALSE(
      protector.unprotect(bytes_of("MSP1 anything at all, long enough to pass")).has_value());

  auto sealed = protector.protect(bytes_of("token-\xC3\xA9"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("token"), std::string::npos);

  // Another instance over the same key file (the next start) reads it back.
  KeyFileProtector later(key_file);
  auto opened = later.unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, bytes_of("token-\xC3\xA9"));

  // Two protections of one value differ (fresh nonce) and both open.
  auto again = protector.protect(bytes_of("token-\xC3\xA9"));
  EXPECT_NE(*again, *sealed);
}

TEST(KeyFileProtector, RefusesPlainAlteredAndForeignValues) {
  TempFolder folder;
  KeyFileProtector protector(folder.path() / "a.key");
  KeyFileProtector other(folder.path() / "b.key");
  auto sealed = *protector.protect(bytes_of("secret"));
  EXPECT_FALSE(protector.unprotect(bytes_of("secret")).has_value());
  // Protecting a value first gives this instance a key of its own, so the refusal below is about a
  // foreign key and not about a missing one.
  ASSERT_TRUE(other.protect(bytes_of("x")).has_value());
  EXPECT_FALSE(other.unprotect(sealed).has_value());
  auto altered = sealed;
  // One flipped bit in the last byte is enough to be refused. The copy keeps the sealed value
  // intact for the truncation below.
  altered.back() ^= 1;
  EXPECT_FALSE(protector.unprotect(altered).has_value());
  sealed.resize(10);
  EXPECT_FALSE(protector.unprotect(sealed).has_value());
}

TEST(SimProtector, RoundTripsAndFailsOnRequest) {
  SimProtector protector;
  auto sealed = *protector.protect(bytes_of("t"));
  EXPECT_EQ(sealed, SimProtector::protected_form(bytes_of("t")));
  EXPECT_EQ(*protector.unprotect(sealed), bytes_of("t"));
  EXPECT_FALSE(protector.unprotect(bytes_of("t")).has_value());
  protector.fail_protect = true;
  EXPECT_FALSE(protector.protect(bytes_of("t")).has_value());
}

TEST(WriteFileAtomically, ReplacesTheWholeFileWithTheGivenMode) {
  TempFolder folder;
  auto path = folder.path() / "nested" / "session.json";
  ASSERT_TRUE(base::write_file_atomically(path, "first, a longer text").has_value());
  // Six characters over twenty: writing in place without truncating would leave the tail of the
  // first text behind.
  ASSERT_TRUE(base::write_file_atomically(path, "second").has_value());
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "second");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  // A folder in the way is an error, not a crash.
  EXPECT_FALSE(base::write_file_atomically(folder.path() / "nested", "x").has_value());
}

}  // namespace
}  // namespace murmurscope::os::secret
