// The background and on-demand checks against a local HTTPS service: which manifest is asked
// with which headers, what is staged and announced, and what stops a check before any request.
#include "update_manager/update_check.h"

#include <gtest/gtest.h>

#include "support/log_capture/log_capture.h"
#include "update_manager/update_fixture.h"

namespace murmurscope::update_manager {
namespace {

using test_support::kFallbackPath;
using test_support::kPackagePath;
using test_support::kSignedInPath;
using test_support::LogCapture;
using test_support::ScriptedResponse;
using test_support::UpdateFixture;

using Answer = std::expected<std::optional<std::string>, std::string>;
// Runs background and on-demand update checks against the fixture's server and judges them by the
// requests it received, the update staged in the manager and the window opened. A test scripts the
// manifest and package answers, makes a manager and passes a clone of it to the check; the clone
// shares its state, so the result is read from the original. Background checks report through the
// log and the window, while on-demand checks return an Answer. An Answer separates a refusal, held
// as the error, from a finished check that found nothing, held as an empty optional.
Answer no_update() { return Answer(std::in_place, std::nullopt); }
// Both sides of Answer can be made from a string, so std::in_place states that the text is the
// value; a refusal is written with std::unexpected.
Answer version(std::string text) { return Answer(std::in_place, std::move(text)); }

class UpdateCheckTest : public ::testing::Test, public UpdateFixture {
 protected:
  void SetUp() override {
    // Without arguments the app runs as 2.3.6, the version the manifest query reports, and the
    // releases in these tests are chosen around it.
    start();
    serve_package();
  }
};

TEST_F(UpdateCheckTest, NotSignedInReadsTheFallbackAndStagesAndAnnouncesTheRelease) {
  serve_release(kFallbackPath, release("2.4.0"));
  auto manager = make_manager();
  run(check_and_stage_update(manager.clone()));

  EXPECT_TRUE(requests_to(kSignedInPath).empty());
  auto manifest = requests_to(kFallbackPath);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_FALSE(manifest[0].header("Authorization"));
  auto download = requests_to(kPackagePath);
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("Accept"), "application/octet-stream");

  EXPECT_EQ(manager.get_pending_update_version(), "2.4.0");
  auto staged = manager.take_staged();
  ASSERT_TRUE(staged);
  EXPECT_EQ(std::string(staged->bytes.begin(), staged->bytes.end()), package);
  // take_staged emptied the slot, so the update goes back in; the second check below asks nobody
  // only because something is staged.
  manager.stage(std::move(*staged));

  auto window = update_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->config().url, "update-manager.html?kind=available&version=2.4.0");
  EXPECT_FALSE(window->visible);

  // Staged: the next background check asks nobody.
  server.clear_requests();
  run(check_and_stage_update(manager.clone()));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UpdateCheckTest, TheSignedInManifestDecidesUnlessItFails) {
  struct Case {
    const char* name;
    ScriptedResponse signed_in;
    bool fallback_asked;
    std::optional<std::string> staged;
  };
  // The two manifests offer different versions, so the staged one tells which manifest decided. A
  // 204 and a release that is not newer are valid answers and end the check, even though the
  // fallback has 2.4.0. A 500 and a body that is not JSON count as failures and lead to the
  // fallback.
  const Case cases[] = {
      {"release", ScriptedResponse::json(200, release("2.5.0").dump()), false, "2.5.0"},
      {"no update", ScriptedResponse{.status = 204}, false, std::nullopt},
      {"not newer", ScriptedResponse::json(200, release("2.3.6").dump()), false, std::nullopt},
      {"server error", ScriptedResponse::json(500, "{}"), true, "2.4.0"},
      {"unreadable", ScriptedResponse::json(200, "<html>"), true, "2.4.0"},
  };
  serve_release(kFallbackPath, release("2.4.0"));
  sign_in("session-7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    serve(kSignedInPath, c.signed_in);
    LogCapture logs;
    // A new manager for each case, because an update staged by the previous one would stop the
    // check before its first request.
    auto manager = make_manager();
    run(check_and_stage_update(manager.clone()));

    auto signed_in = requests_to(kSignedInPath);
    ASSERT_EQ(signed_in.size(), 1u);
    EXPECT_EQ(signed_in[0].header("Authorization"), "Bearer session-7");
    EXPECT_EQ(signed_in[0].query, "target=linux-x86_64&arch=x86_64&current_version=2.3.6");
    auto fallback = requests_to(kFallbackPath);
    EXPECT_EQ(fallback.size(), c.fallback_asked ? 1u : 0u);
    // The session token belongs to the signed-in manifest alone and must not reach the fallback or
    // the package download.
    for (const auto& request : fallback) EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(logs.contains("Signed-in update check failed, falling back to the CDN: "),
              c.fallback_asked);
    for (const auto& download : requests_to(kPackagePath))
      EXPECT_FALSE(download.header("Authorization"));
    EXPECT_EQ(manager.get_pending_update_version(), c.staged);
  }
}

TEST_F(UpdateCheckTest, ABadSignatureOrDownloadStagesNothing) {
  test_support::MinisignTool stranger;
  struct Case {
    const char* name;
    nlohmann::json release;
    ScriptedResponse package;
  };
  // Each row breaks one step: a signature made with a stranger's key over the right bytes, a body
  // one space longer than what was signed, a signature that cannot be decoded, and a download that
  // answers 404.
  const Case cases[] = {
      {"another key", release("2.4.0", {}, base::base64_encode(stranger.sign(package, true))),
       ScriptedResponse{.status = 200, .body = package}},
      {"changed package", release("2.4.0"), ScriptedResponse{.status = 200, .body = package + " "}},
      {"not base64", release("2.4.0", {}, "%%%"), ScriptedResponse{.status = 200, .body = package}},
      {"missing package", release("2.4.0"), ScriptedResponse{.status = 404}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_release(kFallbackPath, c.release);
    serve(kPackagePath, c.package);
    LogCapture logs;
    auto manager = make_manager(/*fallback_only=*/true);
    run(check_and_stage_update(manager.clone()));
    EXPECT_FALSE(manager.has_staged_update());
    EXPECT_TRUE(logs.contains("Updater service encountered an error: ")) << logs.text();
    // The window is opened only for a staged update. The cases share one fixture, so a window from
    // an earlier row would show up here too.
    EXPECT_EQ(update_window(), nullptr);
  }
}

TEST_F(UpdateCheckTest, RecordingStopsEveryCheckBeforeAnyRequest) {
  // A newer release is on offer, so only the recording can explain that no request is made.
  serve_release(kFallbackPath, release("2.4.0"));
  recording = true;
  auto manager = make_manager();
  run(check_and_stage_update(manager.clone()));
  auto now = run(check_for_updates_now(manager.clone()));
  EXPECT_EQ(now, std::unexpected(std::string("Recording in progress")));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(manager.has_staged_update());
}

TEST_F(UpdateCheckTest, PendingUploadsDeferOnlyOptionalReleases) {
  uploads_pending = true;
  auto manager = make_manager(/*fallback_only=*/true);

  serve_release(kFallbackPath, release("2.4.0"));
  LogCapture logs;
  run(check_and_stage_update(manager.clone()));
  EXPECT_TRUE(logs.has(log::Level::Info, "Update 2.4.0 waits for pending transcript uploads"));
  EXPECT_EQ(run(check_for_updates_now(manager.clone())),
            std::unexpected(std::string("Transcript upload pending")));
  // The manifest has to be read first, since it says whether the release is critical; the deferral
  // comes after that and before the download.
  EXPECT_TRUE(requests_to(kPackagePath).empty());
  EXPECT_FALSE(manager.has_staged_update());

  // Uploads are still pending here, so the critical flag alone is what lets 2.4.1 through.
  serve_release(kFallbackPath, release("2.4.1", {{"critical", true}}));
  run(check_and_stage_update(manager.clone()));
  EXPECT_EQ(manager.get_pending_update_version(), "2.4.1");
  EXPECT_TRUE(manager.is_update_mandatory());
}

TEST_F(UpdateCheckTest, OnDemandChecksAnswerTheVersionAndOpenNoWindow) {
  auto manager = make_manager(/*fallback_only=*/true);
  serve(kFallbackPath, ScriptedResponse{.status = 204});
  EXPECT_EQ(run(check_for_updates_now(manager.clone())), no_update());

  serve_release(kFallbackPath, release("2.4.0"));
  serve(kPackagePath, ScriptedResponse{.status = 500});
  LogCapture logs;
  // A failed download is answered like no update, and only the log tells them apart. Recording and
  // pending uploads, in contrast, come back as errors.
  EXPECT_EQ(run(check_for_updates_now(manager.clone())), no_update());
  EXPECT_TRUE(logs.contains("On demand update check failed: "));

  // Two at once: the second waits for the first and answers its version without a download.
  serve_package();
  // Drops the requests of the failed attempt, so that the count below covers just the two
  // concurrent checks.
  server.clear_requests();
  auto first = app.runtime().spawn_future(check_for_updates_now(manager.clone()));
  auto second = app.runtime().spawn_future(check_for_updates_now(manager.clone()));
  // Waiting with a limit first keeps a stuck check from blocking get() for good.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get(), version("2.4.0"));
  EXPECT_EQ(second.get(), version("2.4.0"));
  EXPECT_EQ(requests_to(kPackagePath).size(), 1u);
  EXPECT_EQ(update_window(), nullptr);

  // Staged: answered at once, even while recording.
  recording = true;
  server.clear_requests();
  // A staged version is answered before the recording state is looked at, so this gives 2.4.0 and
  // not "Recording in progress".
  EXPECT_EQ(run(check_for_updates_now(manager.clone())), version("2.4.0"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UpdateCheckTest, EachSignInStartsOneCheck) {
  // A 204 stages nothing, so later checks still send a request and can be counted.
  serve(kFallbackPath, ScriptedResponse{.status = 204});
  auto manager = make_manager(/*fallback_only=*/true);
  // Only a change to signed in starts a check: the first true and the last one do, the repeated
  // true and the false do not, which makes two.
  for (bool signed_in : {true, true, false, true}) manager.set_signed_in(signed_in);
  ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(20)));
  // Queued behind any check already waiting for the lock.
  EXPECT_EQ(run(check_for_updates_now(manager.clone())), no_update());
  // Two checks from the sign-ins plus the on-demand one make three. A check started by the
  // repeated true would raise the count to four.
  EXPECT_EQ(requests_to(kFallbackPath).size(), 3u);
}

}  // namespace
}  // namespace murmurscope::update_manager
