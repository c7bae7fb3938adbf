/*
 * Runs auth managers over a file token store in a temporary folder and checks what reaches
 * session.json, the log, the state callback and the fake API. The fixture builds a new store and
 * manager on request, while folder, runtime, API and log capture last for the whole test, so a
 * restored token has to come from the file. Tests put a file in place, load it through a manager,
 * and may then run a refresh to see which token was restored. Load failures show as an exact log
 * message and the anonymous state.
 */
#include "auth_manager/store.h"

#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_manager/auth_manager.h"
#include "auth_manager/fakes.h"
#include "base/base64.h"
#include "os/secret/linux/key_file_protector.h"
#include "os/secret/sim/sim_protector.h"
#include "support/log_capture/log_capture.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::auth_manager {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAuthApi;
using test_support::LogCapture;

using test_support::TempFolder;

// Binary mode keeps the bytes as stored. A missing file reads as an empty string, so tests that
// care about the difference check for existence as well.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file; the stream closes on return, so the text is on disk before a store
// reads it.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Comparing saved files with this value works only because the simulated protector gives the same
// bytes for the same token.
std::string sim_sealed(std::string_view token) {
  auto bytes = os::secret::SimProtector::protected_form(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  return base::base64_encode(bytes);
}

class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<AuthManager> manager_over(std::shared_ptr<TokenStore> store) {
    AuthManagerBuilder builder;
    builder.api = api_;
    builder.store = std::move(store);
    // The callback holds a plain pointer to the fixture, and every manager of a test appends to
    // the same list, so loops clear it before each case.
    builder.on_state_change = [this](AuthState state) { notified_.push_back(state); };
    builder.success_interval = 10s;
    builder.error_interval = 10s;
    return build_auth_manager(runtime_, std::move(builder));
  }
  std::shared_ptr<FileTokenStore> sim_store() {
    return std::make_shared<FileTokenStore>(folder_.path(), protector_);
  }
  // The token a restored manager would send (provisioned tokens are not handed out).
  std::string sent_token(const std::shared_ptr<AuthManager>& manager) {
    // A refresh has to send the current token, which makes the hidden value visible in the fake
    // API's record. The newest entry is the one wanted, since earlier cases of the same test have
    // left theirs there.
    auto future = runtime_.spawn_future(manager->refresh_token());
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    auto tokens = api_->refresh_tokens();
    return tokens.empty() ? std::string() : tokens.back();
  }

  // Declared first so that it is destroyed last and still captures what the other members log
  // while they shut down.
  LogCapture logs_;
  TempFolder folder_;
  runtime::Runtime runtime_{2, 1, "test-runtime"};
  std::shared_ptr<FakeAuthApi> api_ = std::make_shared<FakeAuthApi>();
  std::shared_ptr<os::secret::SimProtector> protector_ =
      std::make_shared<os::secret::SimProtector>();
  std::vector<AuthState> notified_;
};

TEST_F(StoreTest, RestoreWithoutAUsableTokenLeavesTheFileAlone) {
  const std::string no_token =
      "No token found in persistent storage. Starting with anonymous session.";
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  // The cases get further and further through the load: no file, text that is not JSON, JSON of
  // the wrong shape, malformed base64, bytes that are not text, and finally a token that is only
  // whitespace. The last one is blank only once the protection is removed, so the blank check must
  // also cover unprotected results.
  const Case cases[] = {
      {"no file", std::nullopt},
      {"empty file", ""},
      {"not JSON", "{token"},
      {"not an object", R"(["token"])"},
      {"no key", R"({"other": 1})"},
      {"not a string", R"({"token": 12})"},
      {"not base64", R"({"token": "t!k"})"},
      {"stray bits", R"({"token": "dB=="})"},
      {"bad padding", R"({"token": "dA"})"},
      {"invalid UTF-8", R"({"token": "//4="})"},
      {"blank", R"({"token": "ICAg"})"},
      {"protected blank", "{\"token\": \"" + sim_sealed(" \t ") + "\"}"},
  };
  auto path = folder_.path() / "session.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the cases independent of their order; removing a file that does not exist is not an
    // error.
    std::filesystem::remove(path);
    // An empty string still creates a file, while nullopt leaves none.
    if (c.file) write_file(path, *c.file);
    notified_.clear();
    auto manager = manager_over(sim_store());
    manager->load_persisted_token();
    EXPECT_EQ(manager->auth_state(), AuthState::Anonymous);
    EXPECT_TRUE(notified_.empty());
    // A failed load may neither create a file nor delete the unusable one.
    EXPECT_EQ(std::filesystem::exists(path), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(path), *c.file);
    }
  }
  // The capture spans the loop, so one message per case adds up to the number of cases.
  EXPECT_EQ(logs_.count_exact(no_token), static_cast<int>(std::size(cases)));
}

TEST_F(StoreTest, RestoreReadsProtectedAndPlainValues) {
  auto path = folder_.path() / "session.json";
  struct Case {
    const char* name;
    std::string value;
  };
  // Whitespace is trimmed at two levels: around the encoded text in the file, as in the last case,
  // and around the decoded token, so "  tok \n" is sent as "tok".
  const Case cases[] = {
      {"protected", sim_sealed("tok")},
      {"protected with spaces", sim_sealed("  tok \n")},
      {"plain", base::base64_encode(std::string_view("tok"))},
      {"plain with spaces", " " + base::base64_encode(std::string_view("  tok  ")) + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, R"({"keep": true, "token": ")" + c.value + "\"}");
    notified_.clear();
    auto manager = manager_over(sim_store());
    manager->load_persisted_token();
    EXPECT_EQ(manager->auth_state(), AuthState::Provisioned);
    // Exactly one notification per restore; a repeated one would make the vector longer and fail
    // here.
    EXPECT_EQ(notified_, std::vector<AuthState>{AuthState::Provisioned});
    EXPECT_EQ(sent_token(manager), "tok");
  }
  EXPECT_EQ(logs_.count_exact("Persisted token restored"), 4u);
}

TEST_F(StoreTest, SaveReplacesAPlainValueWithTheProtectedFormAndKeepsOtherKeys) {
  auto path = folder_.path() / "session.json";
  // Starts from an unprotected value beside an unrelated key, so one save shows both the change of
  // form and the merge.
  write_file(path,
             R"({"keep": true, "token": ")" + base::base64_encode(std::string_view("old")) + "\"}");
  auto manager = manager_over(sim_store());
  manager->load_persisted_token();
  ASSERT_EQ(manager->set_token("new"), true);
  auto saved = nlohmann::json::parse(read_file(path));
  EXPECT_EQ(saved["token"], sim_sealed("new"));
  EXPECT_EQ(saved["keep"], true);
  // Clearing removes the token key but keeps the file, which must still parse and hold the other
  // key.
  manager->clear_persisted_token();
  saved = nlohmann::json::parse(read_file(path));
  EXPECT_FALSE(saved.contains("token"));
  EXPECT_EQ(saved["keep"], true);
}

TEST_F(StoreTest, DamagedFileIsReplacedByTheNextSave) {
  auto path = folder_.path() / "session.json";
  write_file(path, "not json at all");
  auto manager = manager_over(sim_store());
  manager->load_persisted_token();
  ASSERT_EQ(manager->set_token("tok"), true);
  // Compares the whole object, so nothing of the damaged text may survive beside the token.
  EXPECT_EQ(nlohmann::json::parse(read_file(path)), (nlohmann::json{{"token", sim_sealed("tok")}}));
}

TEST_F(StoreTest, UnresolvableFolderIsReportedAndWritesFail) {
  // The empty path stands for a folder that could not be found; load, save and clear must each log
  // their own message about it.
  auto manager =
      manager_over(std::make_shared<FileTokenStore>(std::filesystem::path(), protector_));
  manager->load_persisted_token();
  EXPECT_EQ(manager->auth_state(), AuthState::Anonymous);
  EXPECT_EQ(
      logs_.count_exact(
          "Failed to load persisted token: The application data folder could not be resolved. "
          "Starting with anonymous session."),
      1);
  // The result is still true although nothing was written: a failed save is visible in the log,
  // not in the return value.
  ASSERT_EQ(manager->set_token("tok"), true);
  EXPECT_EQ(logs_.count_exact(
                "Failed to persist token: The application data folder could not be resolved"),
            1u);
  manager->clear_persisted_token();
  EXPECT_EQ(
      logs_.count_exact(
          "Failed to clear persisted token: The application data folder could not be resolved"),
      1u);
}

TEST_F(StoreTest, ANewManagerOverTheSameFolderRestoresTheProtectedSession) {
  // The test does not create this folder, so the first save has to.
  auto config = folder_.path() / "config";
  auto key_file = config / os::secret::KeyFileProtector::kKeyFileName;
  {
    // The inner block drops the first manager, store and protector, leaving the session file and
    // the key file as the link to the second set.
    auto store = std::make_shared<FileTokenStore>(
        config, std::make_shared<os::secret::KeyFileProtector>(key_file));
    auto manager = manager_over(store);
    ASSERT_EQ(manager->set_token("session-token-1"), true);
  }
  std::string stored = read_file(config / "session.json");
  EXPECT_EQ(stored.find("session-token-1"), std::string::npos);
  auto value = nlohmann::json::parse(stored)["token"].get<std::string>();
  // Plain base64 would also hide the token from the text search above, so the decoded bytes are
  // searched too.
  auto bytes = base::base64_decode(value);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("session-token-1"), std::string::npos);

  // The next start: new protector and store instances over the same files.
  auto store = std::make_shared<FileTokenStore>(
      config, std::make_shared<os::secret::KeyFileProtector>(key_file));
  auto manager = manager_over(store);
  manager->load_persisted_token();
  EXPECT_EQ(manager->auth_state(), AuthState::Provisioned);
  // Must come before the next check, because this call runs the refresh that replaces the restored
  // token with the fake API's "refreshed".
  EXPECT_EQ(sent_token(manager), "session-token-1");
  EXPECT_EQ(manager->auth_token(), "refreshed");
}

}  // namespace
}  // namespace murmurscope::auth_manager
