// The Secret Service protector against a real GNOME Keyring on a private session bus, and on
// desktops where no Secret Service answers.
#include <filesystem>
#include <fstream>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/secret/linux/key_file_protector.h"
#include "os/secret/linux/secret_service_keys.h"
#include "os/secret/linux/secret_service_protector.h"
#include "support/atspi/private_accessibility_bus.h"
#include "support/eventually/eventually.h"
#include "support/log_capture/log_capture.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::secret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Keeper = SecretServiceProtector::Keeper;
using test_support::PrivateAccessibilityBus;
using test_support::TempFolder;
using test_support::TestProgram;

constexpr const char* kApplication = "com.murmurscope.lumivex.test";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A private desktop session for this test program (one case a process, as ctest runs them): its own
// session bus, which nothing can be started on, made the process's session bus; and on it, when
// started, a GNOME Keyring whose login collection is made and unlocked with `password` (an empty
// one makes none: there is nowhere to store). Without a bus, the session bus's address names a
// socket nothing listens on. Its keyrings stay in the session's home, so a keyring started again
// finds what an earlier one kept. The keyring is stopped before the bus, both when the object goes,
// even when the test failed.
class DesktopSession {
 public:
  static std::expected<std::unique_ptr<DesktopSession>, std::string> start(bool with_bus = true) {
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    if (!with_bus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murmurscope-test/bus", 1);
      return session;
    }
    auto bus = PrivateAccessibilityBus::start_session_only({});
    if (!bus) return std::unexpected(bus.error());
    session->bus_ = std::move(*bus);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session->bus_->session_bus().c_str(), 1);
    return session;
  }

  ~DesktopSession() {
    keyring_ = TestProgram();
    // GLib ends a process whose shared session-bus connection closes; this bus is about to go.
    if (bus_) {
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
    }
  }

  std::expected<void, std::string> start_keyring(const std::string& password) {
    const fs::path password_file = bus_->folder() / "keyring-password";
    std::ofstream(password_file) << password;
    auto keyring = test_support::start_program(
        {"/bin/sh", "-c",
         "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
         password_file.string()},
        bus_->environment(), bus_->folder() / "keyring.log");
    if (!keyring) return std::unexpected(keyring.error());
    keyring_ = std::move(*keyring);
    const bool answers = test_support::eventually(
        [] {
          return SecretServiceKeys::open({"probe", "probe", "probe"}, 2s).has_value();
        },
        20s, 20ms);
    if (!answers) return std::unexpected(std::string("the private keyring did not answer"));
    return {};
  }
  void stop_keyring() { keyring_ = TestProgram(); }
  // Locks the login collection, as a screen lock or a keyring set to lock does: opening it
  // again needs a prompt.
  std::expected<void, std::string> lock_login_collection() const {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
      const gchar* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
      reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
    }
    if (reply) g_variant_unref(reply);
    if (!error) return {};
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  const TestProgram& keyring() const { return keyring_; }

 private:
  DesktopSession() = default;
  std::unique_ptr<PrivateAccessibilityBus> bus_;
  TestProgram keyring_;  // goes first
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class SecretServiceProtectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = DesktopSession::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    session_ = std::move(*started);
    auto keyring = session_->start_keyring("murmur");
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
  }

  SecretServiceProtector::Options options(const std::string& profile = "config") const {
    return {.key_file = folder_.path() / profile / KeyFileProtector::kKeyFileName,
            .application = kApplication,
            .bound = 10s};
  }
  fs::path key_file() const { return options().key_file; }

  TempFolder folder_;
  test_support::LogCapture log_;
  std::unique_ptr<DesktopSession> session_;
};

TEST_F(SecretServiceProtectorTest, KeepsTheKeyInTheKeyringAndNoneBesideTheToken) {
  SecretServiceProtector protector(options());
  auto sealed = protector.protect(bytes_of("token-\xC3\xA9"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(protector.keeper(), Keeper::kSecretService);
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(log_.count_containing("kept in the desktop's Secret Service"), 1u);

  // The next start finds the key in the keyring.
  SecretServiceProtector later(options());
  auto opened = later.unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, bytes_of("token-\xC3\xA9"));
  EXPECT_FALSE(later.unprotect(bytes_of("token")).has_value());

  // Another profile has a key of its own.
  SecretServiceProtector other(options("other-profile"));
  ASSERT_TRUE(other.protect(bytes_of("x")).has_value());
  EXPECT_EQ(other.keeper(), Keeper::kSecretService);
  EXPECT_FALSE(other.unprotect(*sealed).has_value());
}

TEST_F(SecretServiceProtectorTest, MovesAnEarlierKeyFileIntoTheKeyringOnce) {
  auto sealed = KeyFileProtector(key_file()).protect(bytes_of("token"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  ASSERT_TRUE(fs::exists(key_file()));

  SecretServiceProtector protector(options());
  auto opened = protector.unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, bytes_of("token"));
  EXPECT_EQ(protector.keeper(), Keeper::kSecretService);
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(log_.contains("moved from the key file"));

  // Only the keyring holds it now, and it still opens the token.
  auto again = SecretServiceProtector(options()).unprotect(*sealed);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, bytes_of("token"));
}

TEST_F(SecretServiceProtectorTest, AKeyringThatGoesAndComesBackKeepsTheNewestToken) {
  auto first = SecretServiceProtector(options()).protect(bytes_of("first"));
  ASSERT_TRUE(first.has_value()) << first.error();

  // A start without the keyring cannot open the token: the user signs in again, and that
  // token's key goes to a key file.
  session_->stop_keyring();
  SecretServiceProtector without(options());
  EXPECT_FALSE(without.unprotect(*first).has_value());
  EXPECT_TRUE(log_.contains("the user signs in again"));
  auto second = without.protect(bytes_of("second"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(without.keeper(), Keeper::kKeyFile);
  ASSERT_TRUE(fs::exists(key_file()));

  // With the keyring back (holding the first key), the key of the newest token replaces it.
  auto keyring = session_->start_keyring("murmur");
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  SecretServiceProtector back(options());
  auto opened = back.unprotect(*second);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, bytes_of("second"));
  EXPECT_EQ(back.keeper(), Keeper::kSecretService);
  EXPECT_FALSE(fs::exists(key_file()));
  auto later = SecretServiceProtector(options()).unprotect(*second);
  ASSERT_TRUE(later.has_value()) << later.error();
}

TEST_F(SecretServiceProtectorTest, AKeyringThatHangsIsLeftAfterTheBound) {
  session_->keyring().pause();
  auto hung = options();
  hung.bound = 1s;
  SecretServiceProtector protector(hung);
  auto sealed = protector.protect(bytes_of("token"));
  session_->keyring().resume();
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(protector.keeper(), Keeper::kKeyFile);
  EXPECT_TRUE(log_.contains("did not answer within 1000 ms"));
  EXPECT_TRUE(fs::exists(key_file()));
}

TEST_F(SecretServiceProtectorTest, ALockedKeyringWhosePromptNoOneAnswersIsLeft) {
  auto sealed = SecretServiceProtector(options()).protect(bytes_of("token"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  auto locked = session_->lock_login_collection();
  ASSERT_TRUE(locked.has_value()) << locked.error();

  // No prompter runs on this bus, so the unlock prompt is dismissed.
  SecretServiceProtector protector(options());
  EXPECT_FALSE(protector.unprotect(*sealed).has_value());
  EXPECT_TRUE(log_.contains("collection stays locked"));
  EXPECT_TRUE(log_.contains("the user signs in again"));
  ASSERT_TRUE(protector.protect(bytes_of("new")).has_value());
  EXPECT_EQ(protector.keeper(), Keeper::kKeyFile);
}

// Desktops where no Secret Service keeps the key: a session bus without one, a keyring without
// a login collection, a locked keyring whose store waits on a prompt, no session bus at all.
enum class Desktop {
  kBusWithoutSecretService,
  kKeyringWithoutCollection,
  kLockedKeyring,
  kNoSessionBus
};

class SecretServiceFallbackTest : public ::testing::TestWithParam<Desktop> {};

TEST_P(SecretServiceFallbackTest, KeepsTheKeyInAKeyFile) {
  auto session = DesktopSession::start(GetParam() != Desktop::kNoSessionBus);
  ASSERT_TRUE(session.has_value()) << session.error();
  if (GetParam() == Desktop::kKeyringWithoutCollection || GetParam() == Desktop::kLockedKeyring) {
    auto keyring = (*session)->start_keyring(GetParam() == Desktop::kLockedKeyring ? "murmur" : "");
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
  }
  if (GetParam() == Desktop::kLockedKeyring) {
    auto locked = (*session)->lock_login_collection();
    ASSERT_TRUE(locked.has_value()) << locked.error();
  }
  TempFolder folder;
  test_support::LogCapture log;
  SecretServiceProtector::Options options{
      .key_file = folder.path() / "config" / KeyFileProtector::kKeyFileName,
      .application = kApplication,
      .bound = 3s};
  SecretServiceProtector protector(options);
  auto sealed = protector.protect(bytes_of("token"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(protector.keeper(), Keeper::kKeyFile);
  EXPECT_EQ(mode_of(options.key_file), 0600u);
  ASSERT_TRUE(protector.protect(bytes_of("again")).has_value());
  EXPECT_EQ(log.count_containing("No Secret Service keeps the session key"), 1u);

  auto opened = SecretServiceProtector(options).unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, bytes_of("token"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, SecretServiceFallbackTest,
                         ::testing::Values(Desktop::kBusWithoutSecretService,
                                           Desktop::kKeyringWithoutCollection,
                                           Desktop::kLockedKeyring, Desktop::kNoSessionBus),
                         [](const auto& param_info) {
                           switch (param_info.param) {
                             case Desktop::kBusWithoutSecretService:
                               return "BusWithoutSecretService";
                             case Desktop::kKeyringWithoutCollection:
                               return "KeyringWithoutCollection";
                             case Desktop::kLockedKeyring:
                               return "LockedKeyring";
                             case Desktop::kNoSessionBus:
                               return "NoSessionBus";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace murmurscope::os::secret
