// One upload attempt of a stopped recording's transcript: the session token, the capture's
// upload addresses from the service, the transcript PUT, the meeting log closed, its lines PUT
// as the capture's debug logs and its file removed. A body whose token, addresses or transcript
// PUT failed goes to the front of the retry queue. Run as a task on the application's runtime
// while holding the uploader's lock (SharedTranscriptUploader::mutex) for the whole call.
//
// Upload addresses carry signatures: they never appear in a log line or an error text.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client/http_client.h"
#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"
#include "transcript/transcript_upload.h"
#include "transcript_uploader/resolved_urls.h"
#include "transcript_uploader/retry_queue_store.h"
#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {

struct UploadError {
  std::string message;
  int status = 0;  // the service's status when it answered with one
  const std::string& display() const { return message; }
  // The service will not take this body as it is: a 4xx other than 401, 408 and 429.
  bool refused() const;
};

using UploadResult = std::expected<void, UploadError>;

inline constexpr std::string_view kUploadContentType = "application/text";
inline constexpr std::chrono::seconds kUploadConnectTimeout{30};
inline constexpr std::chrono::seconds kUploadRequestTimeout{60};
// As long as the page gives its completion of a capture, retries included.
inline constexpr std::chrono::seconds kCompletionRequestTimeout{20};

// The attempt for `body` (which must outlive the call; co_await it at once), written to the
// queue's folder first. A body without a capture id is neither uploaded nor queued. Errors:
// "cannot upload transcript without auth token", "timed out resolving upload URLs", the
// decoder's, the serialiser's and the uploads' texts ("Upload failed: {status} {body text}").
runtime::Task<UploadResult> upload_transcript(TranscriptUploader& uploader,
                                              const transcript::TranscriptUpload& body);
// The same for a body already on disk (taken from the retry queue, or written ahead by the
// stop): a failure that queues puts the entry back at the front with its file (or sets it aside,
// TranscriptUploader::refused); its file is removed once, as soon as its transcript is stored or
// when the attempt drops the body. A body the store took while its answer was lost (a crash, a
// kill, a store that never answers) is still on disk and is sent once more by the next attempt.
runtime::Task<UploadResult> upload_queued_transcript(TranscriptUploader& uploader,
                                                     const QueuedTranscript& taken);

// Marks completed, with the page's request (PATCH "captures/{id}" with {"id", "completed_at"}),
// each capture of uploader.completions() whose transcript is no longer queued: stored, or set
// aside. One attempt each; one that fails stays for the next pass, one the service refuses (a
// 4xx other than 401, 408 and 429) goes, logged. While signed out nothing is sent.
runtime::Task<void> complete_captures(TranscriptUploader& uploader);

// The signed-in session's token, else "cannot upload transcript without auth token".
std::expected<std::string, UploadError> upload_auth_token(const shell::AppHandle& app);

// POSTs the upload-address request until an answer can be decoded: a transport error or a
// status from 400 to 599 is logged as a warning and repeated after `pause`. Runs until it
// returns or its task is cancelled (the caller bounds it). `last_status`, when given, holds the
// status of the latest answer (0 for a transport error), for a caller that cuts it short.
runtime::Task<std::expected<ResolvedUrlsResponse, UploadError>> resolve_upload_urls(
    std::shared_ptr<net::HttpClient> client, std::string address, std::string token,
    std::string version, std::chrono::steady_clock::duration pause,
    std::shared_ptr<int> last_status = nullptr);

// PUTs `body` to `address` with "Content-Type" and a new "X-Request-ID" (UUID v4), and logs the
// identifier on success. An address that is not https is refused before anything is sent.
runtime::Task<UploadResult> upload_to_s3(net::HttpClient& client, std::string address,
                                         std::string body, std::string_view content_type);

}  // namespace murmurscope::transcript_uploader
