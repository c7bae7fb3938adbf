// Updates as the user meets them: the update CDN offers a newer release signed with the key the
// program trusts; the program downloads and verifies it in the background and its update card
// announces it. The package here is no program for this machine, so "Install & Restart" is
// refused and the card says that this version keeps running.
#include <fmt/format.h>

#include "base/base64.h"
#include "e2e/support/e2e_test.h"
#include "support/minisign_tool/minisign_tool.h"

namespace murmurscope::e2e {
namespace {

using nlohmann::json;

constexpr const char* kPackagePath = "/pkg/murmurscope-99.0.0";

class UpdateTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    extra_environment_["MURMURSCOPE_UPDATE_PUBKEY"] = tool_.public_key_base64();
    const json release = {{"version", "99.0.0"},
                          {"notes", "Fixes"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", service_->base_url() + kPackagePath},
                              {"signature", base::base64_encode(tool_.sign(package_, true))}}}}}};
    service_->route("GET", "/builds/latest.json",
                    test_support::ScriptedResponse::json(200, release.dump()));
    service_->route("GET", kPackagePath, test_support::ScriptedResponse{.body = package_});
  }

  test_support::MinisignTool tool_;
  std::string package_ = "#!/bin/sh\necho 'Murmurscope 99.0.0'\n";
};

TEST_F(UpdateTest, AStagedUpdateIsAnnouncedByTheUpdateCardAndARefusedInstallSaysSo) {
  program_ = launch();
  ASSERT_TRUE(program_);
  ASSERT_TRUE(element("update-manager", ".card-subtitle", "99.0.0 is ready to install", 90s));
  EXPECT_TRUE(element("update-manager", ".card-title", "New version available"));
  EXPECT_FALSE(requests("GET", kPackagePath).empty());

  ASSERT_TRUE(click("update-manager", "button.card-action", "Install & Restart"));
  ASSERT_TRUE(element("update-manager", "main[data-kind=\"failed\"] .card-subtitle",
                      "99.0.0 was not installed", 60s));
  EXPECT_TRUE(element("update-manager", ".card-subtitle", "This version keeps running."));
  EXPECT_TRUE(element("update-manager", ".card-title", "Update not installed"));
  EXPECT_TRUE(program_->running());
}

}  // namespace
}  // namespace murmurscope::e2e
