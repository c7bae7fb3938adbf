/*
 * Checks a transcript upload from end to end: asking the service for addresses, storing the
 * transcript, sending the debug logs and finalising the meeting log. Two plain tests cover address
 * building and decoding errors without a server. The others run on UploadFixture: a success test
 * pins down the requests and log records, a table of failures breaks one step at a time and checks
 * the retry queue and the meeting log afterwards, and the last tests cover edge cases of the
 * capture id and the logs.
 */
#include "transcript_uploader/upload_transcript.h"

#include <functional>
#include <regex>
#include <system_error>

#include "transcript_uploader/meeting_log_steps.h"
#include "transcript_uploader/resolved_urls.h"
#include "transcript_uploader/upload_address.h"
#include "upload_fixture.h"

namespace murmurscope::transcript_uploader {}
namespace murmurscope::test_support {
using namespace murmurscope::transcript_uploader;
namespace {

// Where each of `names` stands among the request's headers (-1 when missing).
std::vector<int> header_positions(const RecordedRequest& request,
                                  const std::vector<std::string>& names) {
  std::vector<int> positions;
  for (const auto& name : names) {
    int found = -1;
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
      // Names are compared byte for byte, so upper and lower case count, and a repeated header
      // reports its last position.
      if (request.headers[i].first == name) found = static_cast<int>(i);
    }
    positions.push_back(found);
  }
  return positions;
}

// Only relative order counts, so other headers may stand between the named ones. A missing name
// has position -1, which the first check reports.
void expect_in_order(const RecordedRequest& request, const std::vector<std::string>& names) {
  auto positions = header_positions(request, names);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_GE(positions[i], 0) << names[i] << " missing";
    if (i > 0) {
      EXPECT_LT(positions[i - 1], positions[i]) << names[i - 1] << " before " << names[i];
    }
  }
}

// The third group must start with 4 and the fourth with 8, 9, a or b, the version and variant
// marks of a random UUID. Upper-case digits do not match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Letters, digits, '-', '_', '.' and '~' pass unchanged, while characters such as '/', '?' and '%'
// become %XX: "sp ace%" gives "sp%20ace%25". Dots inside a longer id stay, but an id of just ".."
// becomes "%2E%2E".
TEST(UploadAddress, TrailingSlashesGoAndTheIdStaysOneSegment) {
  struct Case {
    std::string_view base, capture_id, address;
  } cases[] = {
      {"https://api.example/api/v1/", "c-1_2.3~",
       "https://api.example/api/v1/captures/c-1_2.3~/generate_upload_urls"},
      {"https://api.example/api/v1///", "C",
       "https://api.example/api/v1/captures/C/generate_upload_urls"},
      {"https://api.example/api/v1", "a/../b?x=1#f",
       "https://api.example/api/v1/captures/a%2F..%2Fb%3Fx%3D1%23f/generate_upload_urls"},
      {"https://api.example/api/v1/", "..",
       "https://api.example/api/v1/captures/%2E%2E/generate_upload_urls"},
      {"https://api.example/api/v1/", "sp ace%",
       "https://api.example/api/v1/captures/sp%20ace%25/generate_upload_urls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_urls_address(c.base, c.capture_id), c.address) << c.capture_id;
  }
}

// The answer's addresses carry signatures: no error repeats one, whatever the fault.
TEST(ResolvedUrls, NoErrorQuotesAnAddressOfTheAnswer) {
  const std::string address = "https://store.example/t?X-Signature=s3cret";
  const std::string fields = R"("microphone_audio_storage_url":"A","system_audio_storage_url":"A",)"
                             R"("cancelled_audio_storage_url":"A","notes_url":"A",)"
                             R"("capture_debug":"A")";
  // Puts the address in for each capital A, so the templates must use that letter for nothing
  // else. The search resumes behind the inserted text: with the 42-character address placed at 0,
  // at becomes 41 and the next search starts at 42.
  auto with = [&](std::string text) {
    for (auto at = text.find("A"); at != std::string::npos; at = text.find("A", at + 1)) {
      text.replace(at, 1, address);
      at += address.size() - 1;
    }
    return text;
  };
  // The faults in turn: transcript_json_url is missing, holds an array, is cut off inside its
  // string, or is followed by a stray second string; then data is a string, and last the top level
  // is an array.
  for (const std::string& answer : {
           with(R"({"data":{)" + fields + "}}"),
           with(R"({"data":{)" + fields + R"(,"transcript_json_url":["A"]}})"),
           with(R"({"data":{)" + fields + R"(,"transcript_json_url":"A)"),
           with(R"({"data":{)" + fields + R"(,"transcript_json_url":"A" "A"}})"),
           with(R"({"data":")" + std::string("A") + R"("})"),
           with(R"(["A"])"),
       }) {
    auto decoded = decode_resolve_urls_response(answer);
    ASSERT_FALSE(decoded) << answer;
    EXPECT_EQ(decoded.error().find("s3cret"), std::string::npos) << decoded.error();
  }
}

TEST_F(UploadFixture, StoresTranscriptAndMeetingLinesInTheirExactForm) {
  serve_everything("capture-1");
  // One line ends in LF and the other in CRLF; the debug payload checked below must hold both
  // without their endings.
  start_meeting_log("capture-1", {"first line\n", "second line\r\n"});
  const auto body = body_for("capture-1");

  ASSERT_TRUE(upload(body).has_value());

  auto requests = server_.requests();
  // Exactly three, in this order: addresses, transcript, debug logs. A retry or a stray request
  // would break the count or shift the indexes below.
  ASSERT_EQ(requests.size(), 3u);
  const RecordedRequest& urls = requests[0];
  EXPECT_EQ(urls.method, "POST");
  EXPECT_EQ(urls.target, "/api/v1/captures/capture-1/generate_upload_urls");
  EXPECT_EQ(urls.body, "");
  expect_in_order(urls, {"Authorization", "Accept", "X-Client-Version", "X-Client-Name"});
  EXPECT_EQ(urls.header("Authorization"), "Bearer T");
  EXPECT_EQ(urls.header("Accept"), "application/json");
  EXPECT_EQ(urls.header("X-Client-Version"), "2.3.6");
  EXPECT_EQ(urls.header("X-Client-Name"), "windows");

  const RecordedRequest& stored = requests[1];
  EXPECT_EQ(stored.method, "PUT");
  EXPECT_EQ(stored.target, "/store/transcript?X-Signature=sig-secret");
  expect_in_order(stored, {"Content-Type", "X-Request-ID"});
  EXPECT_EQ(stored.header("Content-Type"), "application/text");
  // The session token goes to the service alone; the request to the store has only the signature
  // in its address.
  EXPECT_FALSE(stored.header("Authorization").has_value());
  // Both sides come from the same serializer, so this shows that the body is sent unaltered but
  // does not pin down the JSON format itself.
  EXPECT_EQ(stored.body, *transcript::transcript_upload_to_json(body));

  const RecordedRequest& debug = requests[2];
  EXPECT_EQ(debug.method, "PUT");
  EXPECT_EQ(debug.target, "/store/debug?X-Signature=sig-secret");
  expect_in_order(debug, {"Content-Type", "X-Request-ID"});
  EXPECT_EQ(debug.header("Content-Type"), "application/text");
  // The upload's own lines reach the meeting log until it is finalised; nothing is installed
  // here that would write them, so the payload holds exactly what was written.
  EXPECT_EQ(debug.body, R"({"source":"meeting_log","lines":["first line","second line"]})");

  std::string first_id = *stored.header("X-Request-ID");
  std::string second_id = *debug.header("X-Request-ID");
  EXPECT_TRUE(std::regex_match(first_id, kUuidV4)) << first_id;
  EXPECT_TRUE(std::regex_match(second_id, kUuidV4)) << second_id;
  EXPECT_NE(first_id, second_id);
  for (const auto& id : {first_id, second_id}) {
    EXPECT_TRUE(logs_.has(log::Level::Info, "Uploaded to S3 with X-Request-ID: " + id));
  }

  EXPECT_TRUE(logs_.has(log::Level::Info, "Uploading transcript"));
  EXPECT_TRUE(logs_.has(log::Level::Info, "Resolved transcript upload URLs"));
  EXPECT_TRUE(
      logs_.has(log::Level::Info, "Preparing serialized transcript for upload. Sentence count: 2"));
  EXPECT_TRUE(logs_.has(log::Level::Info, "Meeting log finalized at " + meeting_log().string()));
  // Success closes the log and also deletes its file; in the failure table meeting_log_kept says
  // which of the failures leave it on disk.
  EXPECT_FALSE(meetings_->is_active());
  EXPECT_FALSE(fs::exists(meeting_log()));
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(queue_files().empty());
  EXPECT_FALSE(logs_.contains("sig-secret"));
}

struct FailureCase {
  std::string name;
  std::function<void(UploadFixture&)> script;
  std::string error;  // the returned error starts with this
  bool queued;
  bool meeting_log_kept;
  std::function<void(UploadFixture&)> more_checks = [](UploadFixture&) {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class UploadFailures : public UploadFixture, public ::testing::WithParamInterface<FailureCase> {};

const std::string kUrlsPath = "/api/v1/captures/capture-1/generate_upload_urls";

// One server for the whole process, started on first use. Its request count carries over between
// the two cases that expect zero, so a request let through by the earlier one also fails the later
// one.
TestHttpServer& plain_http_store() {
  static TestHttpServer store;
  store.route("PUT", "/store/transcript", ScriptedResponse{});
  return store;
}

TEST_P(UploadFailures, QueueMeetingLogAndResultFollowTheFailedStep) {
  const FailureCase& c = GetParam();
  serve_everything("capture-1");
  // Runs after serve_everything() so that its routes replace the working ones. Steps that the
  // script leaves alone still succeed.
  c.script(*this);
  start_meeting_log("capture-1", {"meeting line\n"});

  auto result = upload(body_for("capture-1"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().display().starts_with(c.error)) << result.error().display();

  EXPECT_EQ(queued_ids(),
            c.queued ? std::vector<std::string>{"capture-1"} : std::vector<std::string>{});
  EXPECT_EQ(queue_files().size(), c.queued ? 1u : 0u);
  // Holds for every row, whichever step failed: the upload closes the meeting log even when its
  // file is kept.
  EXPECT_FALSE(meetings_->is_active());
  EXPECT_EQ(fs::exists(meeting_log()), c.meeting_log_kept);
  if (c.meeting_log_kept) {
    EXPECT_EQ(read_file(meeting_log()), "meeting line\n");
  }
  EXPECT_FALSE(logs_.contains("sig-secret"));
  EXPECT_FALSE(result.error().display().find("sig-secret") != std::string::npos);
  c.more_checks(*this);
}

// queued and meeting_log_kept are equal in every row: both true when the transcript was not
// stored, both false when it was stored and only the debug logs failed.
INSTANTIATE_TEST_SUITE_P(
    Steps, UploadFailures,
    ::testing::Values(
        FailureCase{
            "AddressesRefusedPastTheLimit",
            [](UploadFixture& f) {
              // A 500 is retried, so this route keeps the loop going until resolve_limit_ (3 s)
              // ends it.
              f.server_.route("POST", kUrlsPath, ScriptedResponse::json(500, "{}"));
            },
            "timed out resolving upload URLs", true, true,
            [](UploadFixture& f) {
              std::size_t attempts = f.requests_to("POST", kUrlsPath).size();
              // One attempt at least, and no more than 3 s of 200 ms pauses allow.
              EXPECT_GE(attempts, 1u);
              // 3000 ms / 200 ms gives 15 pauses, which with the first attempt makes 16 requests;
              // slow answers only lower the number.
              EXPECT_LE(attempts, 16u);
              // Each answer is logged; the limit may cut the last one short after the server
              // took its request.
              const std::size_t logged = f.logs_.count_exact(
                  "Failed to resolve upload URLs; retrying: HTTP status server error (500 Internal "
                  "Server Error)");
              EXPECT_LE(logged, attempts);
              EXPECT_GE(logged + 1, attempts);
              EXPECT_TRUE(f.logs_.has(log::Level::Error,
                                      "Failed to generate upload urls. Adding to retry queue"));
              // The limit cancels the loop: no request comes after it.
              EXPECT_FALSE(f.server_.wait_for_requests(attempts + 1, 700ms));
              EXPECT_TRUE(f.requests_to("PUT", "/store/transcript").empty());
            }},
        FailureCase{
            "AnswerWithoutCaptureDebug",
            [](UploadFixture& f) {
              // The status is 200 and the fault lies in the content, which is not retried: one
              // request here, where a 500 is asked again until the limit.
              f.server_.route("POST", kUrlsPath, ScriptedResponse::json(200, f.urls_answer(false)));
            },
            "error decoding response body: missing field `capture_debug`", true, true,
            [](UploadFixture& f) { EXPECT_EQ(f.requests_to("POST", kUrlsPath).size(), 1u); }},
        FailureCase{
            "UnreadableAnswer",
            [](UploadFixture& f) {
              // The reader's error must not quote the signed address it stopped in.
              f.server_.route("POST", kUrlsPath,
                              ScriptedResponse::json(200,
                                                     "{\"data\":{\"transcript_json_url\":"
                                                     "\"https://s.test/t?X-Signature="
                                                     "sig-secret\n\"}}"));
            },
            "error decoding response body: ", true, true,
            [](UploadFixture& f) { EXPECT_EQ(f.requests_to("POST", kUrlsPath).size(), 1u); }},
        FailureCase{"TranscriptRefused",
                    [](UploadFixture& f) {
                      ScriptedResponse refused;
                      refused.status = 403;
                      refused.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
                      // 0xE9 is é in ISO-8859-1. The expected error holds its UTF-8 form, C3 A9,
                      // so the body has to be decoded by the charset in its Content-Type.
                      refused.body = "nop\xE9";
                      f.server_.route("PUT", "/store/transcript", refused);
                    },
                    "Upload failed: 403 Forbidden nop\xC3\xA9", true, true,
                    [](UploadFixture& f) {
                      EXPECT_TRUE(f.logs_.has(
                          log::Level::Error, "Failed to upload transcript. Adding to retry queue"));
                      EXPECT_TRUE(f.requests_to("PUT", "/store/debug").empty());
                    }},
        FailureCase{"PlainHttpTranscriptAddress",
                    [](UploadFixture& f) {
                      // A store that would take the transcript without TLS.
                      std::string answer = f.urls_answer();
                      std::string https_store = f.server_.base_url() + "/store/transcript";
                      answer.replace(answer.find(https_store), https_store.size(),
                                     plain_http_store().url("/store/transcript"));
                      f.server_.route("POST", kUrlsPath, ScriptedResponse::json(200, answer));
                    },
                    "Upload refused: the upload address is not https", true, true,
                    [](UploadFixture& f) {
                      EXPECT_TRUE(f.logs_.has(
                          log::Level::Error, "Failed to upload transcript. Adding to retry queue"));
                      // Zero requests shows that the address was refused before anything was sent,
                      // not after the store replied.
                      EXPECT_EQ(plain_http_store().request_count(), 0u);
                      EXPECT_TRUE(f.requests_to("PUT", "/store/debug").empty());
                    }},
        FailureCase{"OneSlashTranscriptAddressThatRedirectsToPlainHttp",
                    [](UploadFixture& f) {
                      // "https:/host/…" reads as https to a lenient reader, but the stand-in
                      // sends whoever arrives on to a store without TLS.
                      std::string answer = f.urls_answer();
                      std::string https_store = f.server_.base_url() + "/store/transcript";
                      std::string one_slash = https_store;
                      one_slash.replace(0, std::string_view("https://").size(), "https:/");
                      answer.replace(answer.find(https_store), https_store.size(), one_slash);
                      f.server_.route("POST", kUrlsPath, ScriptedResponse::json(200, answer));
                      // A 307 keeps the method and the body, so a client that followed it would
                      // send the whole transcript to the store without TLS.
                      f.server_.route(
                          "PUT", "/store/transcript",
                          ScriptedResponse{.status = 307,
                                           .headers = {{"Location", plain_http_store().url(
                                                                        "/store/transcript")}}});
                    },
                    "Upload refused: the upload address is not https", true, true,
                    [](UploadFixture& f) {
                      EXPECT_EQ(plain_http_store().request_count(), 0u);
                      // The first server sees no PUT either, so the refusal rests on the address
                      // and not on the redirect.
                      EXPECT_TRUE(f.requests_to("PUT", "/store/transcript").empty());
                      EXPECT_FALSE(f.logs_.contains("Uploaded to S3"));
                    }},
        FailureCase{"DebugLogsRefused",
                    [](UploadFixture& f) {
                      // By this step the transcript is stored. The caller still gets an error, but
                      // the body is not queued and the meeting log's file is removed.
                      ScriptedResponse refused;
                      refused.status = 500;
                      refused.body = "down";
                      f.server_.route("PUT", "/store/debug", refused);
                    },
                    "Upload failed: 500 Internal Server Error down", false, false,
                    [](UploadFixture& f) {
                      EXPECT_TRUE(
                          f.logs_.has(log::Level::Error, "Failed to upload capture debug logs"));
                    }},
        FailureCase{"NoSessionToken", [](UploadFixture& f) { f.auth_->clear_persisted_token(); },
                    "cannot upload transcript without auth token", true, true,
                    [](UploadFixture& f) {
                      // The token is needed before the first request, so without one not even the
                      // addresses are asked for.
                      EXPECT_EQ(f.server_.request_count(), 0u);
                      EXPECT_TRUE(f.logs_.has(
                          log::Level::Error,
                          "Failed to get auth token. Adding transcript to retry queue"));
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// Unlike the failures in the table, this one is found before the queue or the meeting log is
// touched: the log stays active, so a recording in progress goes on.
TEST_F(UploadFixture, BodyWithoutCaptureIdIsNeitherSentNorQueued) {
  start_meeting_log("capture-1", {"still recording\n"});
  auto result = upload(body_for(""));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "cannot upload a transcript without a capture id");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(meetings_->is_active());
}

TEST_F(UploadFixture, RemovingTheMeetingLogIsQuietEvenWhenItFails) {
  remove_meeting_log(app_, "capture-1");          // no file
  // write_file() creates missing parents, so the meeting log's path becomes a folder with a file
  // in it, which a plain file removal cannot delete.
  write_file(meeting_log() / "in the way", "x");  // a folder that cannot be removed
  remove_meeting_log(app_, "capture-1");
  EXPECT_FALSE(logs_.contains("meeting log"));
  // Shows that the second removal did fail, so the silence checked above covers a real failure.
  EXPECT_TRUE(std::filesystem::exists(meeting_log()));
}

TEST_F(UploadFixture, UnreadableLogsStillCountAsStored) {
  serve_everything("capture-1");
  // No meeting log and no global log: the transcript is stored, the debug logs are skipped.
  auto result = upload(body_for("capture-1"));
  // Logs that cannot be read only lead to a log record, while a refused debug PUT is returned as
  // an error, as in DebugLogsRefused.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(requests_to("PUT", "/store/transcript").size(), 1u);
  // The server has a route for this PUT, so its absence comes from the client, which had nothing
  // to send.
  EXPECT_TRUE(requests_to("PUT", "/store/debug").empty());
  EXPECT_TRUE(
      logs_.contains("Failed to retrieve meeting capture logs: Failed to read meeting log ("));
  EXPECT_TRUE(logs_.has(log::Level::Warn,
                        "Meeting log finish requested but no active meeting log was present"));
  EXPECT_TRUE(queued_ids().empty());
}

}  // namespace
}  // namespace murmurscope::test_support
