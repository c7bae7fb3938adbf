// The updater against a local HTTPS server: the manifest request with its placeholders and
// headers, both release forms, 204 and versions that are not newer, endpoint fallback, the
// download with its Accept header and signature check, and the install hand-over.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "shell/plugins/support/plugin_app.h"
#include "shell/plugins/updater/test_signer.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support/http_server/test_http_server.h"
#include "support/test_tls/test_tls.h"

namespace murmurscope::shell::plugins::updater {
namespace {

using nlohmann::json;
using test_support::bytes_of;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using test_support::TestSigner;

// Runs a task on the runtime and blocks the test thread for its result. After 20 seconds it
// records a failure and aborts the process, because there is no T to return.
template <typename T>
T run(runtime::Runtime& runtime, runtime::Task<T> task) {
  auto future = runtime.spawn_future(std::move(task));
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not finish";
    std::abort();
  }
  return future.get();
}

// Stands in for the platform's installer: it keeps what it was handed and can be told to fail.
class RecordingInstaller : public UpdateInstaller {
 public:
  std::expected<void, std::string> install(const InstallRequest& request) override {
    // The request is recorded before the failure is considered, so an install that is made to fail
    // still adds an entry. The package is copied into a string, which lets entries be compared by
    // value.
    installed.push_back({request.version, request.target,
                         std::string(request.package.begin(), request.package.end())});
    if (failure) return std::unexpected(*failure);
    return {};
  }
  struct Installed {
    std::string version, target, package;
    bool operator==(const Installed&) const = default;
  };
  std::vector<Installed> installed;
  // While this is set, each install returns it as its error.
  std::optional<std::string> failure;
};

// Gives each test its own HTTPS server, client, key pair and signed package. The members are built
// in the order they are declared, and several initializers read earlier members, so that order
// matters.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : server(TestHttpServer::Options{.scheme = TestHttpServer::Scheme::Https}) {
    net::HttpClientOptions options;
    // The client has to be given the test authority's certificate file, or it would refuse the
    // local server's certificate.
    options.ca_file = test_support::test_certificates().ca_file.string();
    http = *net::make_http_client(options);
  }

  // The placeholders are left in the text on purpose: the updater fills them in when it checks,
  // and the server sees the finished query.
  std::string manifest_endpoint() const {
    return server.url(
        "/desktop/"
        "update-manifest?target={{target}}&arch={{arch}}&current_version={{current_version}}");
  }

  // Builds for windows-x86_64 with the fixture's key, client and installer. The default current
  // version, 2.3.6, is what the versions offered in the tests are measured against.
  UpdaterBuilder builder(std::vector<std::string> endpoints, std::string version = "2.3.6") {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = signer.public_key_base64();
    return UpdaterBuilder(config, std::move(version), "windows-x86_64", "x86_64", http, installer);
  }

  // Describes a release of the fixture's package. With `platforms` the url and signature sit under
  // the platform's key; without it they are merged into the top level. The signature is the whole
  // signature text in base64.
  json release(std::string version, bool platforms = true) {
    json entry = {{"url", server.url("/pkg/package.bin")},
                  {"signature", base::base64_encode(signature)}};
    json out = {{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-01-02T03:04:05Z"},
                {"critical", true},
                {"minimumVersion", "2.3.0"}};
    if (platforms) {
      // The Linux entry is a decoy: choosing it would give a different download url and a
      // signature that is no signature text.
      out["platforms"] = {{"windows-x86_64", entry},
                          {"linux-x86_64", {{"url", "https://elsewhere/"}, {"signature", "x"}}}};
    } else {
      out.update(entry);
    }
    return out;
  }

  // Returns the offered update, or nothing. A check that fails also returns nothing, but it
  // records a test failure with the error's text first, so the two cases can be told apart in the
  // results.
  std::optional<Update> check(const Updater& updater) {
    auto found = run(runtime, updater.check());
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().display());
    return found ? *found : std::nullopt;
  }

  ::murmurscope::runtime::Runtime runtime{2, 1, "updater-test"};
  TestHttpServer server;
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  TestSigner signer;
  std::vector<std::uint8_t> package = bytes_of("PACKAGE-BYTES-0123456789");
  // Made from `signer` and `package`, so it must stay declared after both. A test that alters the
  // package bytes leaves this signature as it was and so gets a mismatch.
  std::string signature = signer.sign(package, /*prehashed=*/true);
};

// The two queued answers are used up in order: the first check reads the form with platforms, the
// second the form with the url and signature at the top level.
TEST_F(UpdaterTest, CheckFillsThePlaceholdersSendsTheHeadersAndReadsBothForms) {
  server.enqueue("GET", "/desktop/update-manifest",
                 ScriptedResponse::json(200, release("2.4.0").dump()));
  server.enqueue("GET", "/desktop/update-manifest",
                 ScriptedResponse::json(200, release("2.5.0", false).dump()));
  auto setup = builder({manifest_endpoint()});
  ASSERT_TRUE(setup.header("Authorization", "Bearer session-token"));
  auto updater = setup.build();
  ASSERT_TRUE(updater) << updater.error().display();

  auto update = check(*updater);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "2.4.0");
  EXPECT_EQ(update->current_version, "2.3.6");
  EXPECT_EQ(update->body, "Fixes");
  EXPECT_EQ(update->date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(update->download_url, server.url("/pkg/package.bin"));
  // "critical" has no field of its own in these assertions; it is read from the raw description,
  // which keeps such extra entries.
  EXPECT_EQ(update->raw_json["critical"], true);
  // The headers set on the builder travel with the update, so that its download can send them too.
  // The lookup uses another letter case than the setter did.
  EXPECT_EQ(update->headers.get("authorization"), "Bearer session-token");

  // Read before the second check is made, so exactly one request is expected.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "target=windows-x86_64&arch=x86_64&current_version=2.3.6");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer session-token");

  auto top_level = check(*updater);
  ASSERT_TRUE(top_level);
  EXPECT_EQ(top_level->version, "2.5.0");
  EXPECT_EQ(top_level->download_url, server.url("/pkg/package.bin"));
}

// Pairs each answer with the version that should be offered, where no version means that the check
// succeeds and finds nothing.
TEST_F(UpdaterTest, NoContentAndReleasesThatAreNotNewerOfferNothing) {
  auto updater = *builder({server.url("/latest.json")}).build();
  struct Row {
    ScriptedResponse answer;
    std::optional<std::string> offered;
  };
  // The running version is 2.3.6. A pre-release sorts before its release, so 2.3.6-rc.1 is older
  // and not offered, while 2.3.7-beta.1 is newer than 2.3.6 and is offered.
  std::vector<Row> rows = {
      {ScriptedResponse{.status = 204}, std::nullopt},
      {ScriptedResponse::json(200, release("2.3.6").dump()), std::nullopt},
      {ScriptedResponse::json(200, release("2.3.6-rc.1").dump()), std::nullopt},
      {ScriptedResponse::json(200, release("2.2.9").dump()), std::nullopt},
      {ScriptedResponse::json(200, release("2.3.7-beta.1").dump()), "2.3.7-beta.1"},
  };
  // All answers are queued before the first check, and each check takes one, so the second loop
  // must go through the rows in the same order.
  for (auto& row : rows) server.enqueue("GET", "/latest.json", row.answer);
  for (const auto& row : rows) {
    auto update = check(updater);
    EXPECT_EQ(update ? std::optional(update->version) : std::nullopt, row.offered);
  }

  // The comparator decides what is offered.
  server.enqueue("GET", "/latest.json", ScriptedResponse::json(200, release("2.0.0").dump()));
  // By the default rule 2.0.0 is older than 2.3.6 and would be passed over; the comparator set
  // here accepts exactly that version.
  auto setup = builder({server.url("/latest.json")});
  setup.version_comparator(
      [](const base::SemVer&, const RemoteRelease& r) { return r.version_text == "2.0.0"; });
  auto older = check(*setup.build());
  ASSERT_TRUE(older);
  EXPECT_EQ(older->version, "2.0.0");
}

// Covers two kinds of failure: an endpoint that answers with an error status, and one that answers
// 200 with a description that cannot be used.
TEST_F(UpdaterTest, FailingEndpointsFallThroughAndBadDescriptionsAreErrors) {
  server.route("GET", "/broken", ScriptedResponse::json(500, "{}"));
  server.route("GET", "/good", ScriptedResponse::json(200, release("2.4.0").dump()));
  // The first endpoint answers 500, so the offer of 2.4.0 can only come from the second one.
  auto fallback = check(*builder({server.url("/broken"), server.url("/good")}).build());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->version, "2.4.0");

  // With no endpoint left to try, the failure itself becomes the result, and its text names the
  // endpoint and the status.
  auto only_broken = run(runtime, builder({server.url("/broken")}).build()->check());
  ASSERT_FALSE(only_broken);
  EXPECT_EQ(only_broken.error().display(), "the release description at " + server.url("/broken") +
                                               " answered 500 Internal Server Error");

  // An empty `error` means that only the error's kind is checked for that body, not its wording.
  struct Row {
    std::string body;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"not json", ""},
      {R"([1, 2])", "invalid release description: the release description is not a JSON object"},
      {R"({"version": "v2.4.0", "url": "https://a/", "signature": "s"})", ""},
      {json{{"version", "2.4.0"},
            {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}
           .dump(),
       "invalid release description: the release offers nothing for the platform windows-x86_64"},
      {R"({"version": "2.4.0", "url": "https://a/"})",
       "invalid release description: the release description has no text \"signature\""},
  };
  for (const auto& row : rows) {
    // Each row queues its own answer just before its check, so a failing row does not shift the
    // answers of the rows after it.
    server.enqueue("GET", "/odd", ScriptedResponse::json(200, row.body));
    auto result = run(runtime, builder({server.url("/odd")}).build()->check());
    ASSERT_FALSE(result) << row.body;
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::kInvalidRelease) << row.body;
    if (!row.error.empty()) {
      EXPECT_EQ(result.error().display(), row.error);
    }
  }
}

// Nothing is requested from a server here: each bad value is refused by the setter or by build().
TEST_F(UpdaterTest, OnlyHttpsEndpointsAndCleanHeadersAreTaken) {
  auto setup = builder({server.url("/latest.json")});
  // The setter refuses the address at once, so it does not matter that no server is expected on
  // port 1.
  auto insecure = setup.endpoints({"http://127.0.0.1:1/latest.json"});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().display(),
            "the updater accepts only https endpoints: http://127.0.0.1:1/latest.json");
  EXPECT_EQ(setup.endpoints({"ftp://x/"}).error().kind, UpdaterError::Kind::kInsecureEndpoint);
  EXPECT_EQ(setup.endpoints({"https://exa mple/"}).error().kind,
            UpdaterError::Kind::kInvalidEndpoint);
  // Endpoints that come in through the configuration do not pass through the endpoints() setter,
  // so build() has to apply the same rule to them.
  EXPECT_EQ(builder({"http://127.0.0.1:1/x"}).build().error().kind,
            UpdaterError::Kind::kInsecureEndpoint);
  EXPECT_EQ(builder({}).build().error().kind, UpdaterError::Kind::kNoEndpoints);
  // A line break in a value would end the header and let the rest be read as a further header,
  // here "Host: other".
  EXPECT_EQ(setup.header("X-Evil", "a\r\nHost: other").error().kind,
            UpdaterError::Kind::kInvalidHeader);
  // A space is not allowed in a header name.
  EXPECT_EQ(setup.header("Bad Name", "a").error().kind, UpdaterError::Kind::kInvalidHeader);
  EXPECT_EQ(builder({server.url("/x")}, "not-a-version").build().error().kind,
            UpdaterError::Kind::kInvalidVersion);

  // The builder is made directly here because the fixture's helper would put in the signer's valid
  // key.
  UpdaterConfig config;
  config.endpoints = {server.url("/x")};
  config.pubkey = "bm90IGEga2V5";
  EXPECT_EQ(UpdaterBuilder(config, "2.3.6", "t", "a", http, nullptr).build().error().kind,
            UpdaterError::Kind::kInvalidPublicKey);
}

// Uses one update for several downloads, changing its headers or the server's answer between them.
TEST_F(UpdaterTest, DownloadSendsTheHeadersAndVerifiesThePackage) {
  server.route("GET", "/latest.json", ScriptedResponse::json(200, release("2.4.0").dump()));
  server.route(
      "GET", "/pkg/package.bin",
      ScriptedResponse{.status = 200, .body = std::string(package.begin(), package.end())});
  auto setup = builder({server.url("/latest.json")});
  ASSERT_TRUE(setup.header("Authorization", "Bearer session-token"));
  auto update = check(*setup.build());
  ASSERT_TRUE(update);

  update->headers.remove("Authorization");  // a signed-in check's package goes without the token
  // download() returns the bytes only after the signature check, so the comparison below is made
  // on a package that has passed it.
  auto bytes = run(runtime, update->download());
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(*bytes, package);
  // The last request is the package download; the check's own request comes before it.
  auto download = server.requests().back();
  EXPECT_EQ(download.path, "/pkg/package.bin");
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  EXPECT_FALSE(download.header("Authorization"));

  // Replaces the Accept value that download() sends by default, and the lower-case name shows that
  // letter case does not matter.
  update->headers.set("accept", "application/x-custom");
  ASSERT_TRUE(run(runtime, update->download()));
  EXPECT_EQ(server.requests().back().header("Accept"), "application/x-custom");

  // The new body has the same length as the package and differs only in its last character, 0
  // instead of 9, so a check of the size alone would not notice it.
  server.route("GET", "/pkg/package.bin",
               ScriptedResponse{.status = 200, .body = "PACKAGE-BYTES-0123456780"});
  auto tampered = run(runtime, update->download());
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().display(),
            "signature verification failed: the signature does not match the package");

  // An error status is reported as such and not as a signature failure, although the empty body
  // would not match the signature either.
  server.route("GET", "/pkg/package.bin", ScriptedResponse{.status = 404});
  EXPECT_EQ(run(runtime, update->download()).error().display(),
            "the package download answered 404 Not Found");
}

TEST_F(UpdaterTest, RedirectsDropTheTokenForAnotherHostAndNeverLeaveHttps) {
  // The certificate names both "localhost" and 127.0.0.1: the same server under another host.
  std::string other_host = "https://127.0.0.1:" + std::to_string(server.port());
  // The redirect keeps the server and port but changes the host name, which is enough for the
  // token to be dropped.
  server.route(
      "GET", "/moved.json",
      ScriptedResponse{.status = 302, .headers = {{"Location", other_host + "/latest.json"}}});
  server.route("GET", "/latest.json", ScriptedResponse::json(200, release("2.4.0").dump()));
  auto setup = builder({server.url("/moved.json")});
  ASSERT_TRUE(setup.header("Authorization", "Bearer session-token"));
  ASSERT_TRUE(check(*setup.build()));
  auto requests = server.requests();
  // Both hops reach the same server, so its record shows the first request with the token and the
  // followed one without it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer session-token");
  EXPECT_EQ(requests[1].path, "/latest.json");
  EXPECT_FALSE(requests[1].header("Authorization"));

  // The first address is https and passes the builder's rule, so this case depends on how the
  // redirect is handled during the check.
  server.route(
      "GET", "/downgraded.json",
      ScriptedResponse{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/latest.json"}}});
  auto downgraded = run(runtime, builder({server.url("/downgraded.json")}).build()->check());
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().kind, UpdaterError::Kind::kNetwork);
}

// The server takes the request and never answers, so only a time limit can end the check.
TEST_F(UpdaterTest, AStalledServerEndsTheCheckAtItsTimeLimit) {
  server.route("GET", "/stalled.json", ScriptedResponse{.never_answer = true});
  auto setup = builder({server.url("/stalled.json")});
  // The check's limit of 300 ms is far below both the 2000 ms allowed for connecting and the 20
  // seconds that run() waits, so it is the one expected to end the check.
  setup.timeouts(UpdaterTimeouts{.connect = std::chrono::milliseconds(2000),
                                 .check = std::chrono::milliseconds(300),
                                 .download = std::chrono::milliseconds(300)});
  auto stalled = run(runtime, setup.build()->check());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, UpdaterError::Kind::kNetwork);
}

// install() is called with bytes given by the caller, so it has to verify them itself and cannot
// rely on an earlier download.
TEST_F(UpdaterTest, InstallHandsOnlyASignedPackageToThePlatform) {
  server.route("GET", "/latest.json", ScriptedResponse::json(200, release("2.4.0").dump()));
  auto update = check(*builder({server.url("/latest.json")}).build());
  ASSERT_TRUE(update);

  auto altered = package;
  // Flips the lowest bit of the first byte, which turns 'P' (0x50) into 'Q' (0x51).
  altered[0] ^= 1;
  EXPECT_EQ(update->install(altered).error().kind, UpdaterError::Kind::kSignature);
  // The refusal has to come before the hand-over: the installer must not have seen the altered
  // bytes.
  EXPECT_TRUE(installer->installed.empty());

  ASSERT_TRUE(update->install(package));
  // Exactly one entry, with the release's version, the builder's target and the unchanged package.
  EXPECT_EQ(installer->installed,
            (std::vector<RecordingInstaller::Installed>{
                {"2.4.0", "windows-x86_64", std::string(package.begin(), package.end())}}));
  // The signature still verifies, so this error comes from the installer, and its text is placed
  // behind a fixed prefix.
  installer->failure = "the file is busy";
  EXPECT_EQ(update->install(package).error().display(),
            "the installation failed: the file is busy");

  UpdaterConfig config;
  config.endpoints = {server.url("/latest.json")};
  config.pubkey = signer.public_key_base64();
  // A null installer does not prevent checking for updates; only install() fails.
  auto bare =
      check(*UpdaterBuilder(config, "2.3.6", "windows-x86_64", "x86_64", http, nullptr).build());
  ASSERT_TRUE(bare);
  // The package given here is the properly signed one, so the missing installer is what is
  // reported.
  EXPECT_EQ(bare->install(package).error().display(),
            "installing updates is not available on this platform");
}

// Goes through a started application instead of the fixture's helper: the endpoint and key come
// from the plugin's settings, while the client, installer and target come from its options.
TEST_F(UpdaterTest, TheApplicationsBuilderCarriesTheConfiguredEndpointAndKey) {
  server.route("GET", "/builds/latest.json", ScriptedResponse::json(200, release("2.4.0").dump()));
  test_support::PluginApp fixture;
  // This local hides the fixture's builder() method for the rest of the test.
  auto builder = fixture.builder();
  builder.plugin(
      std::make_unique<UpdaterPlugin>(UpdaterOptions{http, installer, "windows-x86_64"}));
  auto context = test_support::PluginApp::context();
  // These settings must be in the context before the application starts, since the context is
  // moved into it.
  context.plugin_settings["updater"] = {{"active", true},
                                        {"dialog", true},
                                        {"endpoints", {server.url("/builds/latest.json")}},
                                        {"install", true},
                                        {"pubkey", signer.public_key_base64()}};
  auto app = fixture.start(std::move(builder), std::move(context));

  auto from_app = updater_builder(app);
  ASSERT_TRUE(from_app);
  auto update = check(*from_app->build());
  ASSERT_TRUE(update);
  // No version is passed in this test, so the value has to come through the application.
  EXPECT_EQ(update->current_version, "2.3.6");
  // Succeeds only if both the configured key and the installer from the options have reached the
  // update.
  ASSERT_TRUE(update->install(package));

  // The program's own settings name the content-delivery endpoint and a key that parses.
  auto configured =
      config_from_settings(config::plugin_settings(config::Settings::defaults())["updater"]);
  EXPECT_FALSE(configured.settings_error);
  EXPECT_EQ(configured.endpoints,
            std::vector<std::string>{config::Settings::defaults().update_endpoint});
  EXPECT_TRUE(MinisignPublicKey::from_base64(configured.pubkey));
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
