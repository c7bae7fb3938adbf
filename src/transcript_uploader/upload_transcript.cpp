/*
 * Carries one transcript from its queue entry to the store, then sends the meeting's log lines,
 * and separately marks finished captures as completed. An attempt gets a token, asks the service
 * for two upload addresses within a time limit, PUTs the transcript and then the debug logs.
 * Failures travel as UploadError values whose status decides the entry's fate: a refusal is
 * counted against the body, anything else just puts it back. The caller holds the uploader's lock
 * throughout, since the attempt changes the retry queue and the completion pass reads it.
 */
#include "transcript_uploader/upload_transcript.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth_manager/auth_manager.h"
#include "base/uuid.h"
#include "log_pipeline/log.h"
#include "net/url/percent_encoding.h"
#include "runtime/with_timeout.h"
#include "transcript_uploader/capture_logs.h"
#include "transcript_uploader/meeting_log_steps.h"
#include "transcript_uploader/upload_address.h"

namespace murmurscope::transcript_uploader {
namespace {

// A status of 0 means that no answer with a status is behind the error. refused() is then false,
// so the body is queued again without a refusal being counted.
UploadError upload_error(std::string message, int status = 0) {
  return UploadError{std::move(message), status};
}

// A client's text could quote the address it failed on; an upload address must not leak.
std::string without_address(std::string message, std::string_view address) {
  auto erase_all = [&](std::string_view piece) {
    // An empty piece is found at any position, so the loop below would never end.
    if (piece.empty()) return;
    for (auto at = message.find(piece); at != std::string::npos; at = message.find(piece, at)) {
      message.replace(at, piece.size(), "<upload address>");
    }
  };
  // The whole address goes first: replacing the query first would break it up and leave its front
  // part in the text. The second step catches a message that quotes only the part after the '?'.
  erase_all(address);
  if (auto question = address.find('?'); question != std::string_view::npos) {
    erase_all(address.substr(question + 1));
  }
  return message;
}

std::string status_error_text(int status) {
  const char* kind = status >= 500 ? "server error" : "client error";
  return fmt::format("HTTP status {} ({})", kind, net::status_text(status));
}

// A client of the uploader's own: its certificates, the common connect limit and the request's
// whole limit.
std::expected<std::shared_ptr<net::HttpClient>, net::HttpError> uploader_client(
    const TranscriptUploader& uploader, std::chrono::milliseconds total_timeout) {
  // The callers differ in the whole limit: 60 seconds for the requests of an upload attempt, 20
  // for a completion.
  net::HttpClientOptions client_options;
  client_options.connect_timeout = kUploadConnectTimeout;
  client_options.total_timeout = total_timeout;
  client_options.ca_file = uploader.options().ca_file;
  return net::make_http_client(std::move(client_options));
}

// Any outcome of the bounded address request as a value: time-out, an abnormal end, or the loop's
// own result.
runtime::Task<std::expected<ResolvedUrlsResponse, UploadError>> bounded_resolve(
    std::shared_ptr<net::HttpClient> client, std::string address, std::string token,
    std::string version, const UploaderOptions& options) {
  // Shared with the inner task, so the last status can still be read here after the time limit has
  // cut that task short. If the service answers 403 until the limit, the time-out error carries
  // 403 and counts as a refusal; if the latest try was a transport error, it carries 0 and does
  // not.
  auto last_status = std::make_shared<int>(0);
  // An exception let through here would leave upload_attempt before the entry is settled, so it is
  // turned into an error with status 0.
  try {
    auto bounded = co_await runtime::with_timeout(
        options.resolve_limit,
        resolve_upload_urls(std::move(client), std::move(address), std::move(token),
                            std::move(version), options.resolve_pause, last_status));
    // Every answer within the limit may have been a refusal: the error keeps the last one.
    if (!bounded)
      co_return std::unexpected(upload_error("timed out resolving upload URLs", *last_status));
    co_return std::move(*bounded);
  } catch (const std::exception& failure) {
    co_return std::unexpected(upload_error(
        fmt::format("resolving upload URLs ended without a result: {}", failure.what())));
  }
}

// Every path settles the entry once: back to the front (or aside), or forgotten (stored or
// dropped).
runtime::Task<UploadResult> upload_attempt(TranscriptUploader& uploader,
                                           const QueuedTranscript& entry) {
  // `body` and `capture_id` refer into `entry`, which must therefore outlive all the awaits below.
  const transcript::TranscriptUpload& body = entry.body;
  const shell::AppHandle& app = uploader.app();
  const std::string& capture_id = body.capture_id;
  auto leave_queue = [&] { uploader.forget(entry); };
  // Hands the queue a copy of the entry. The status picks the road: 403 or 404 goes to refused,
  // which may set the body aside, while 503, 429 or 0 goes straight back to the front.
  auto queue_again = [&](const UploadError& error) {
    if (error.refused()) {
      uploader.refused(entry);
    } else {
      uploader.requeue_front(entry);
    }
  };
  // Nothing could ever store such a body: retrying it would only hold updates back.
  if (capture_id.empty()) {
    leave_queue();
    co_return std::unexpected(upload_error("cannot upload a transcript without a capture id"));
  }

  auto client = uploader_client(uploader, kUploadRequestTimeout);
  if (!client) {
    // Out of resources for now: nothing says the body is bad, so it waits for the next try.
    log::error(kTarget, "Failed to create an HTTP client: {}. Adding transcript to retry queue",
               client.error().display());
    UploadError error = upload_error(client.error().display());
    queue_again(error);
    // The failing paths that queue the body also close the meeting log but leave its file; it is
    // removed only after the debug logs have been offered to the store.
    finalize_meeting_log(app, capture_id);
    co_return std::unexpected(std::move(error));
  }

  log::info(kTarget, "Uploading transcript");

  // Checked before anything is sent. The error has status 0, so being signed out never counts
  // towards setting a body aside.
  auto token = upload_auth_token(app);
  if (!token) {
    log::error(kTarget, "Failed to get auth token. Adding transcript to retry queue");
    queue_again(token.error());
    finalize_meeting_log(app, capture_id);
    co_return std::unexpected(token.error());
  }

  std::string address = upload_urls_address(uploader.options().api_base, capture_id);
  auto urls = co_await bounded_resolve(*client, std::move(address), std::move(*token),
                                       uploader.app_version(), uploader.options());
  if (!urls) {
    log::error(kTarget, "Failed to generate upload urls. Adding to retry queue");
    queue_again(urls.error());
    finalize_meeting_log(app, capture_id);
    co_return std::unexpected(urls.error());
  }

  log::info(kTarget, "Resolved transcript upload URLs");
  log::info(kTarget, "Preparing serialized transcript for upload. Sentence count: {}",
            body.sentences.size());

  std::string transcript_json;
  transcript_json.reserve(128);
  // A body that cannot be serialised is dropped, not queued: its content stays the same between
  // attempts, so a retry would start from the same data.
  if (auto serialized = transcript::serialize_transcript_upload(transcript_json, body);
      !serialized) {
    leave_queue();
    co_return std::unexpected(upload_error(serialized.error().display()));
  }

  // The error keeps the store's status, so a 4xx from the store counts as a refusal in the same
  // way as one from the service.
  auto stored = co_await upload_to_s3(**client, urls->transcript_json_url,
                                      std::move(transcript_json), kUploadContentType);
  if (!stored) {
    log::error(kTarget, "Failed to upload transcript. Adding to retry queue");
    queue_again(stored.error());
    finalize_meeting_log(app, capture_id);
    co_return std::unexpected(stored.error());
  }
  // Stored: a crash from here on must not store it twice.
  leave_queue();

  finalize_meeting_log(app, capture_id);

  // From here on the transcript is stored and the entry is gone. Logs that cannot be read
  // therefore still end in success.
  auto logs = read_capture_logs(app, capture_id);
  if (!logs) {
    log::error(kTarget, "Failed to retrieve meeting capture logs: {}", logs.error());
    co_return UploadResult{};
  }

  auto sent = co_await upload_to_s3(**client, urls->capture_debug,
                                    capture_debug_logs_to_json(*logs), kUploadContentType);
  // Removed whether or not the PUT succeeded: the entry has left the queue, so no later attempt
  // would send these lines.
  remove_meeting_log(app, capture_id);
  if (!sent) {
    log::error(kTarget, "Failed to upload capture debug logs");
    // This error concerns the debug logs alone. A caller must not queue the body again because of
    // it, as its transcript is already stored.
    co_return std::unexpected(sent.error());
  }
  co_return UploadResult{};
}

}  // namespace

// 401 is about the session, 408 and 429 about timing, so the same body may be accepted later. A
// status of 0 or from 500 up falls outside the range.
bool UploadError::refused() const {
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

runtime::Task<UploadResult> upload_transcript(TranscriptUploader& uploader,
                                              const transcript::TranscriptUpload& body) {
  const QueuedTranscript entry = uploader.write_ahead(body);
  // Awaited here instead of returning the inner task, because the attempt refers to `entry`, which
  // lives in this frame.
  co_return co_await upload_attempt(uploader, entry);
}

// The entry must be out of the queue already, since a failure pushes it in again and would
// otherwise leave it there twice.
runtime::Task<UploadResult> upload_queued_transcript(TranscriptUploader& uploader,
                                                     const QueuedTranscript& taken) {
  co_return co_await upload_attempt(uploader, taken);
}

runtime::Task<void> complete_captures(TranscriptUploader& uploader) {
  // A list of its own, so that calling done() inside the loop below does not disturb the
  // iteration.
  std::vector<PendingCompletion> due = uploader.completions().pending();
  // Leaves out captures that still have a body in the queue. With captures A and B pending and a
  // body of A queued, only B is sent in this pass.
  std::erase_if(due, [&](const PendingCompletion& completion) {
    return std::ranges::any_of(uploader.retry_queue(), [&](const QueuedTranscript& entry) {
      return entry.body.capture_id == completion.capture_id;
    });
  });
  // With nothing due, neither the token is asked for nor a client built.
  if (due.empty()) co_return;
  auto token = upload_auth_token(uploader.app());
  if (!token) {
    log::info(kTarget, "{} capture(s) wait to be marked completed until the user signs in",
              due.size());
    co_return;
  }
  auto client = uploader_client(uploader, kCompletionRequestTimeout);
  if (!client) {
    log::warn(kTarget, "Failed to create an HTTP client for capture completions: {}",
              client.error().display());
    co_return;
  }
  // A view into the uploader's options, used across the awaits below; the uploader must stay in
  // place until the loop is done.
  std::string_view base = uploader.options().api_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  for (const PendingCompletion& completion : due) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Patch;
    request.url =
        fmt::format("{}/captures/{}", base, net::encode_path_segment(completion.capture_id));
    request.headers = {{"Authorization", "Bearer " + *token},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"X-Request-ID", base::uuid_v4()},
                       {"X-Client-Version", uploader.app_version()},
                       {"X-Client-Name", "windows"}};
    // completed_at is the value kept with the completion, so a request sent hours later does not
    // report the time of sending.
    request.body =
        nlohmann::json{{"id", completion.capture_id}, {"completed_at", completion.completed_at}}
            .dump();
    auto response = co_await (*client)->request(request);
    // One capture's outcome does not stop the rest. A 204 or a 404 takes the capture off the list,
    // the latter with a warning; a 401, a 503 or no answer leaves it for a later pass.
    if (response && response->is_success()) {
      log::info(kTarget, "Capture {} marked completed", completion.capture_id);
      uploader.completions().done(completion.capture_id);
    } else if (response && UploadError{"", response->status}.refused()) {
      log::warn(kTarget, "The service refused to mark capture {} completed: {}",
                completion.capture_id, status_error_text(response->status));
      // Dropped although it was not marked: the service would be asked the same thing again in
      // each pass.
      uploader.completions().done(completion.capture_id);
    } else {
      log::warn(kTarget, "Failed to mark capture {} completed; it is tried again later: {}",
                completion.capture_id,
                response ? status_error_text(response->status) : response.error().display());
    }
  }
}

std::expected<std::string, UploadError> upload_auth_token(const shell::AppHandle& app) {
  auto token = app.state<auth_manager::AuthManager>()->auth_token();
  if (!token) return std::unexpected(upload_error("cannot upload transcript without auth token"));
  // Moves the string out of the local optional-like result instead of copying it.
  return *std::move(token);
}

runtime::Task<std::expected<ResolvedUrlsResponse, UploadError>> resolve_upload_urls(
    std::shared_ptr<net::HttpClient> client, std::string address, std::string token,
    std::string version, std::chrono::steady_clock::duration pause,
    std::shared_ptr<int> last_status) {
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = std::move(address);
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Accept", "application/json"},
                     {"X-Client-Version", std::move(version)},
                     {"X-Client-Name", "windows"}};
  // The request is built once and sent unchanged in each round. With the default limit of 3
  // seconds and pause of 200 milliseconds, even instant refusals allow only about 15 rounds.
  while (true) {
    auto response = co_await client->request(request);
    // Cancelled by the caller's limit: no warn line, no further request.
    if (!response && response.error().kind == net::HttpError::Kind::Cancelled) {
      co_return std::unexpected(upload_error(response.error().display()));
    }
    // Set after the check for cancellation, so a request cut off by the limit does not overwrite
    // the last real status with 0. It is also set before the pause, where the limit may strike as
    // well.
    if (last_status) *last_status = response ? response->status : 0;
    if (!response || (response->status >= 400 && response->status <= 599)) {
      std::string why = response ? status_error_text(response->status)
                                 : without_address(response.error().display(), request.url);
      log::warn(kTarget, "Failed to resolve upload URLs; retrying: {}", why);
      co_await runtime::sleep_for(pause);
      continue;
    }
    // Only answers outside 400 to 599 get here. One that cannot be decoded ends the loop at once,
    // without another try.
    auto decoded = decode_resolve_urls_response(response->body);
    if (!decoded) co_return std::unexpected(upload_error(std::move(decoded.error())));
    co_return std::move(decoded->data);
  }
}

// The client is taken by reference, so the caller has to keep it alive until the PUT has finished.
runtime::Task<UploadResult> upload_to_s3(net::HttpClient& client, std::string address,
                                         std::string body, std::string_view content_type) {
  if (!is_https_address(address))
    co_return std::unexpected(upload_error("Upload refused: the upload address is not https"));
  const std::string request_id = base::uuid_v4();
  net::HttpRequest request;
  request.method = net::HttpMethod::Put;
  // The address is moved into the request, so the error texts below are cleaned with request.url
  // instead.
  request.url = std::move(address);
  request.headers = {{"Content-Type", std::string(content_type)}, {"X-Request-ID", request_id}};
  request.body = std::move(body);
  auto response = co_await client.request(request);
  if (!response) {
    co_return std::unexpected(
        upload_error(without_address(response.error().display(), request.url)));
  }
  if (response->is_success()) {
    log::info(kTarget, "Uploaded to S3 with X-Request-ID: {}", request_id);
    co_return UploadResult{};
  }
  // The store's answer may quote the address, so the finished text is cleaned as a whole. The
  // status goes along separately, because refused() reads the number and not the message.
  std::string text = net::body_text(*response);
  co_return std::unexpected(upload_error(
      without_address(fmt::format("Upload failed: {} {}", net::status_text(response->status), text),
                      request.url),
      response->status));
}

}  // namespace murmurscope::transcript_uploader
