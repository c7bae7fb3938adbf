// libcurl behind HttpClient: one multi handle per client, driven by one thread that adds new
// transfers, aborts cancelled ones and hands finished ones back to their awaiting tasks.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "base/error.h"
#include "base/named_thread.h"
#include "base/text.h"
#include "log_pipeline/log.h"
#include "net/http_client/http_client.h"
#include "net/url/request_url.h"

namespace murmurscope::net {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "Murmurscope::net::http_client";

using base::equals_ignoring_ascii_case;

// A line break in a value would end its header line and start another one, and a NUL would cut
// short the C string handed to curl_slist_append.
bool header_text_is_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Accepts visible ASCII except the colon, which would move the border between name and value.
bool header_name_is_valid(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
  });
}

// Every client passes through here, but libcurl's process-wide setup runs once; a second caller
// waits until the first has finished it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns whatever libcurl reaches through raw pointers during one transfer: the body, header list,
// URL handle, error buffer and callback target. It is therefore held by shared_ptr and must stay
// at one address for as long as the easy handle is in use.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  CURLU* parsed_url = nullptr;
  std::string body;
  std::string method;
  HttpResponse response;
  std::size_t max_response_bytes = 0;
  bool too_large = false;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  // Set by async_transfer() before submit(), then called with the outcome: a response, a failure,
  // a cancellation or the shutdown.
  std::function<void(HttpResult)> complete;

  // The easy handle goes first because it still refers to the URL handle and the header list.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (parsed_url != nullptr) curl_url_cleanup(parsed_url);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }
};

// Checks the limit before storing, so the body never grows past it. With a limit of 100 and 90
// bytes held, a chunk of 10 fits exactly; a chunk of 16 would make 106, so none of it is kept and
// finish() reports TooLarge.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > transfer->max_response_bytes) {
    transfer->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// libcurl calls this once per header line, without a terminating NUL. Returning anything but the
// full byte count would abort the transfer, so lines that are not stored still return it.
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: only the headers of the final response are kept.
    transfer->response.headers.clear();
    return bytes;
  }
  auto colon = line.find(':');
  // The blank line that ends a header block has no colon and leaves here.
  if (colon == std::string_view::npos) return bytes;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  transfer->response.headers.push_back({std::string(name), std::string(value)});
  return bytes;
}

// A URL handle set part by part, so that libcurl parses nothing of the address again.
CURLU* url_handle(const RequestUrl& url) {
  // The caller owns the result and must release it with curl_url_cleanup; null means that libcurl
  // refused a part or had no memory.
  CURLU* handle = curl_url();
  if (handle == nullptr) return nullptr;
  std::string port = url.port ? std::to_string(*url.port) : std::string();
  // An absent port or query counts as set, which leaves the port to the scheme's default. The
  // chain stops at the first refusal.
  bool set =
      curl_url_set(handle, CURLUPART_SCHEME, url.scheme.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_HOST, url.host.c_str(), 0) == CURLUE_OK &&
      (port.empty() || curl_url_set(handle, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK) &&
      curl_url_set(handle, CURLUPART_PATH, url.path.c_str(), 0) == CURLUE_OK &&
      (!url.query || curl_url_set(handle, CURLUPART_QUERY, url.query->c_str(), 0) == CURLUE_OK);
  if (!set) {
    curl_url_cleanup(handle);
    return nullptr;
  }
  return handle;
}

// Judges by the code alone. A write error or an unsupported protocol falls to Transport here;
// finish() knows the circumstances and sorts out the body limit and refused redirects.
HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpError::Kind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpError::Kind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::Redirect;
    default:
      return HttpError::Kind::Transport;
  }
}

// One wait of the transfer thread, at most (milliseconds).
constexpr int kBusyWaitMs = 1000;
// One hour; curl_multi_wakeup ends the wait early.
constexpr int kIdleWaitMs = 3'600'000;

// Shared by the calling threads and one transfer thread. Callers only fill the two queues under
// the mutex and then wake the poll; adding, driving and removing handles is left to run(), because
// a multi handle must not be used by two threads at once, curl_multi_wakeup excepted. start() must
// succeed before submit() or cancel() is called.
class Engine {
 public:
  explicit Engine(HttpClientOptions options) : options_(std::move(options)) {}

  // The flag is set before the wake-up; the other way round the thread could wake, see no stop and
  // go back to an idle wait of up to an hour.
  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
      if (auto joined = thread_.join_for(std::chrono::seconds(5)); !joined) {
        log::error(kTarget, "HTTP client thread did not stop: {}",
                   base::join_error_text(joined.error()));
        return;  // the thread keeps the multi handle; leaking it beats a crash
      }
    }
    // Reached when the thread has ended or was never started, so nothing is polling the handle any
    // more.
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // The multi handle must exist before the thread, since run() uses it at once. If the thread
  // cannot be started, the destructor still frees the handle.
  std::expected<void, HttpError> start() {
    global_init();
    multi_ = curl_multi_init();
    if (multi_ == nullptr)
      return std::unexpected(HttpError{HttpError::Kind::Transport, "curl_multi_init failed"});
    auto thread = base::spawn_named("murmurscope-http", [this] { run(); });
    if (!thread) {
      return std::unexpected(
          HttpError{HttpError::Kind::Transport,
                    fmt::format("Failed to start the HTTP thread: {}", thread.error())});
    }
    thread_ = std::move(*thread);
    return {};
  }

  // Runs on the caller's side without the lock: it reads the options, which stay unchanged after
  // construction, takes an atomic id and otherwise fills a Transfer nobody else knows yet. On an
  // early return, ~Transfer releases whatever had been created so far.
  std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest request) {
    auto transfer = std::make_shared<Transfer>();
    transfer->id = next_id_.fetch_add(1);
    transfer->url = std::move(request.url);
    // Moved in before any option is set, because CURLOPT_POSTFIELDS keeps the pointer instead of
    // copying the bytes.
    transfer->body = std::move(request.body);
    transfer->max_response_bytes = request.max_response_bytes.value_or(options_.max_response_bytes);
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) {
      return std::unexpected(HttpError{HttpError::Kind::Transport, "curl_easy_init failed"});
    }
    CURL* easy = transfer->easy;

    // The address is read once, here; libcurl gets its parts and never reads the text itself.
    auto url = parse_request_url(transfer->url);
    if (!url) {
      return std::unexpected(
          HttpError{HttpError::Kind::InvalidRequest, fmt::format("Invalid URL: {}", url.error())});
    }
    if (url->scheme != "http" && url->scheme != "https") {
      return std::unexpected(
          HttpError{HttpError::Kind::InvalidRequest, "Invalid URL: not an http or https address"});
    }
    transfer->parsed_url = url_handle(*url);
    if (transfer->parsed_url == nullptr) {
      return std::unexpected(
          HttpError{HttpError::Kind::InvalidRequest, "Invalid URL: libcurl refused its parts"});
    }

    // Headers: defaults first, a request header of the same name replaces the default.
    std::vector<HttpHeader> headers;
    // With a default "Accept: a" and a request header "accept: b", only the second is sent. Two
    // request headers of the same name both stay.
    for (const auto& header : options_.default_headers) {
      bool replaced = std::any_of(
          request.headers.begin(), request.headers.end(),
          [&](const HttpHeader& h) { return equals_ignoring_ascii_case(h.name, header.name); });
      if (!replaced) headers.push_back(header);
    }
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    bool has_content_type = false;
    for (const auto& header : headers) {
      // Covers the defaults as well as the request's own headers, before any of them becomes a
      // line of text.
      if (!header_name_is_valid(header.name) || !header_text_is_safe(header.value)) {
        // The header itself is never put into the text: it may carry a secret.
        return std::unexpected(
            HttpError{HttpError::Kind::InvalidRequest, "Invalid request header"});
      }
      if (equals_ignoring_ascii_case(header.name, "Content-Type")) has_content_type = true;
      // libcurl reads "Name:" with nothing after it as an order to leave that header out, and
      // "Name;" as a header with an empty value. An empty X-Flag must thus be passed as "X-Flag;".
      // The lines "Content-Type:" and "Expect:" below use the first form on purpose.
      std::string line =
          header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
    }
    // libcurl would otherwise add a form content type to bodies and wait for 100-continue.
    if (!has_content_type)
      transfer->header_list = curl_slist_append(transfer->header_list, "Content-Type:");
    transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");

    auto connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
    auto total_timeout = request.total_timeout.value_or(options_.total_timeout);

    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    // libcurl uses this handle without taking ownership, so it has to stay alive with the
    // transfer.
    curl_easy_setopt(easy, CURLOPT_CURLU, transfer->parsed_url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https a redirect may not fall back to plain http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, url->secure() ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Going past the limit ends in CURLE_TOO_MANY_REDIRECTS, which kind_of() reports as Redirect.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.max_redirects);
    // Custom headers (the bearer token) never go to another host after a redirect, nor to a proxy.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    // Zero does not mean "at once" to libcurl: here it selects the built-in connect time-out, and
    // for the total time-out below it means no limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // Covers the whole transfer, connecting included, so a total shorter than the connect time-out
    // wins.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name; the peer check above only
    // establishes that its chain is trusted.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str());
      // Without this, a default certificate directory could still be consulted, and the given
      // bundle would add to the system's trust instead of replacing it.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (!options_.user_agent.empty())
      curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // The list is not copied; it is freed in ~Transfer, after the easy handle.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
    // A raw pointer is enough for the callbacks: run() keeps a shared_ptr to the transfer while
    // its handle is in the multi handle.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

    switch (request.method) {
      case HttpMethod::Get:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        break;
      case HttpMethod::Head:
        // This option also tells libcurl to expect no body; merely renaming a GET to HEAD would
        // leave it waiting for one.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
      case HttpMethod::Post:
      case HttpMethod::Put:
      case HttpMethod::Patch:
      case HttpMethod::Delete:
        // POST, PUT and PATCH set even an empty body, so that a length of 0 is announced. A DELETE
        // without a body skips this and goes out with no body at all.
        if (request.method != HttpMethod::Delete || !transfer->body.empty()) {
          // The explicit size lets a body contain NUL bytes; otherwise libcurl would measure it
          // with strlen.
          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(transfer->body.size()));
          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
        }
        // Setting the post fields makes the request a POST, so the other methods replace the verb.
        // For an empty DELETE this is the only change to what would be a GET.
        if (request.method != HttpMethod::Post) {
          transfer->method = std::string(method_name(request.method));
          curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer->method.c_str());
        }
        break;
    }
    return transfer;
  }

  // The stop flag is tested under the same lock that guards the queue. A transfer is thus either
  // queued where run() will still pick it up, or refused here, and its completion is called in
  // both cases.
  void submit(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    // Still set only if the queue did not take it. The completion runs after the lock is released,
    // so it may call back into the engine.
    if (transfer) {
      transfer->complete(
          std::unexpected(HttpError{HttpError::Kind::Shutdown, "HTTP client is shut down"}));
      return;
    }
    curl_multi_wakeup(multi_);
  }

  // Takes an id rather than a pointer because the transfer may end at any moment; run() ignores an
  // id it no longer finds.
  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      cancels_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // Each turn takes over the queues, adds and cancels transfers, lets libcurl work, hands out the
  // finished ones and then sleeps in the poll. The map belongs to this thread alone and needs no
  // lock; its references keep the transfers alive while libcurl holds their handles.
  void run() {
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    while (true) {
      std::deque<std::shared_ptr<Transfer>> incoming;
      std::vector<std::uint64_t> cancels;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: libcurl calls and completions below run without it, so
        // callers are not held up and a completion may enter the engine again.
        incoming.swap(incoming_);
        cancels.swap(cancels_);
        stopping = stopping_;
      }
      // New transfers come before cancels. If id 7 is in both queues, it is first added and then
      // found and cancelled; in the reverse order the cancel would miss it and the request would
      // run on.
      for (auto& transfer : incoming) {
        CURLMcode added = curl_multi_add_handle(multi_, transfer->easy);
        // A transfer that could not be added never enters the map, so this is its one completion.
        if (added != CURLM_OK) {
          transfer->complete(
              std::unexpected(HttpError{HttpError::Kind::Transport, curl_multi_strerror(added)}));
          continue;
        }
        // Read before the move below leaves the pointer empty.
        CURL* easy = transfer->easy;
        active.emplace(easy, std::move(transfer));
      }
      for (std::uint64_t id : cancels) {
        auto found = std::find_if(active.begin(), active.end(),
                                  [id](const auto& entry) { return entry.second->id == id; });
        if (found == active.end()) continue;  // already finished
        // Taking the reference before the erase keeps the easy handle alive until it has been
        // removed from the multi handle.
        std::shared_ptr<Transfer> transfer = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi_, transfer->easy);
        transfer->complete(
            std::unexpected(HttpError{HttpError::Kind::Cancelled, "Request cancelled"}));
      }
      // Checked only after the queue was emptied into the map, so transfers accepted just before
      // the stop also get their Shutdown result below.
      if (stopping) break;

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Both values are copied out first: the message is no longer valid once the handle has
        // been removed.
        CURL* easy = message->easy_handle;
        CURLcode code = message->data.result;
        auto found = active.find(easy);
        if (found == active.end()) continue;
        std::shared_ptr<Transfer> transfer = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi_, easy);
        finish(*transfer, code);
      }
      // Idle, nothing but a new transfer, a cancel or the stop can give it work, and each wakes
      // the poll; while transfers run, curl's own timers cut the wait short.
      curl_multi_poll(multi_, nullptr, 0, active.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
    }
    // The stop flag now keeps submit() from queueing more, so what is left in the map is all that
    // still awaits a result.
    for (auto& [easy, transfer] : active) {
      curl_multi_remove_handle(multi_, easy);
      transfer->complete(
          std::unexpected(HttpError{HttpError::Kind::Shutdown, "HTTP client is shut down"}));
    }
  }

  // Turns libcurl's verdict into the one result of the transfer. It runs on the transfer thread,
  // after the handle has left the multi handle but before it is destroyed, so its details can
  // still be queried.
  static void finish(Transfer& transfer, CURLcode code) {
    // A 404 or 500 also arrives as CURLE_OK, since libcurl is not told to fail on such statuses;
    // judging the status is left to the caller.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      transfer.response.status = static_cast<int>(status);
      transfer.complete(std::move(transfer.response));
      return;
    }
    HttpError error;
    // The flag is needed too, because the code alone only says that writing failed.
    if (code == CURLE_WRITE_ERROR && transfer.too_large) {
      error.kind = HttpError::Kind::TooLarge;
      error.message = fmt::format("Response body exceeds {} bytes", transfer.max_response_bytes);
    } else {
      error.kind = kind_of(code);
      long redirects = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
      // After at least one redirect, this code means that the new address has a scheme the
      // redirect rule forbids, such as http after https.
      if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
        error.kind = HttpError::Kind::Redirect;
      // The buffer holds the more detailed text but can stay empty; the generic text for the code
      // then stands in.
      error.message = transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer.data())
                                                       : std::string(curl_easy_strerror(code));
      while (!error.message.empty() &&
             (error.message.back() == '\n' || error.message.back() == ' ')) {
        error.message.pop_back();
      }
    }
    transfer.complete(std::unexpected(std::move(error)));
  }

  HttpClientOptions options_;
  // Set in start() before the thread exists and not changed afterwards, so other threads may read
  // it for the wake-up without the lock.
  CURLM* multi_ = nullptr;
  base::NamedThread thread_;
  std::atomic<std::uint64_t> next_id_{1};
  // Guards the two queues and the stop flag below.
  std::mutex mutex_;
  std::deque<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancels_;
  bool stopping_ = false;
};

// The completions of the transfers that resume on one execution context. The context shuts its
// services down before it destroys its queued handlers; this gate then withholds every
// completion not yet posted and cancels its transfer, so that the transfer thread never posts
// to a context that is gone. The handlers it withholds are destroyed there, as the context
// destroys its own. A completion is posted under the lock, hence before the gate closes or not.
class CompletionGate {
 public:
  struct Pending {
    std::function<void(HttpResult)> deliver;  // posts the awaiting handler with the result
    std::function<void()> cancel;             // aborts the transfer
  };

  // Keeps `pending` until complete(); false when the context has already shut down.
  bool open(std::uint64_t ticket, Pending pending) {
    // Checking and inserting under one lock means close() either sees this entry or makes open()
    // fail.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.emplace(ticket, std::move(pending));
    return true;
  }

  // Transfer thread (or the caller): delivers the result unless the context shut down first.
  void complete(std::uint64_t ticket, HttpResult result) {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(ticket);
    // The ticket is gone when close() has withheld it or a result was already delivered. A late
    // result is dropped, so a handler is resumed at most once.
    if (found == pending_.end()) return;
    std::function<void(HttpResult)> deliver = std::move(found->second.deliver);
    pending_.erase(found);
    // Still under the lock, so deliver must only post: a handler run right here could come back to
    // the gate and block on the same mutex.
    deliver(std::move(result));
  }

  void close() {
    std::map<std::uint64_t, Pending> withheld;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      withheld.swap(pending_);
    }
    // Runs without the lock, since cancel takes the engine's mutex and the handlers destroyed with
    // the map may run other code. The cancelled transfers still call complete() later and find no
    // ticket.
    for (auto& [ticket, pending] : withheld) {
      if (pending.cancel) pending.cancel();
    }
  }

  // Transfer ids would not do as keys: each engine counts from 1, and several clients can share
  // the gate of one context.
  std::uint64_t next_ticket() { return next_ticket_.fetch_add(1); }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::map<std::uint64_t, Pending> pending_;
  std::atomic<std::uint64_t> next_ticket_{1};
};

// Ties one gate to each execution context: asio creates the service on first use and calls
// shutdown() when the context ends.
class CompletionService final : public asio::execution_context::service {
 public:
  // The key by which asio finds this service in a context.
  static asio::execution_context::id id;
  explicit CompletionService(asio::execution_context& context)
      : asio::execution_context::service(context) {}
  const std::shared_ptr<CompletionGate>& gate() const { return gate_; }

 private:
  void shutdown() override { gate_->close(); }
  // Shared, because completions held by transfers can reach the gate after the context has
  // destroyed this service.
  std::shared_ptr<CompletionGate> gate_ = std::make_shared<CompletionGate>();
};

asio::execution_context::id CompletionService::id;

// Hands the transfer to the engine and completes on the caller's executor. Kept out of the
// coroutine body: the initiation owns shared state only, so copies of it stay harmless.
//
// The transfer thread posts to the plain executor under the handler's (runtime::plain_executor)
// and the completion hops to the handler's own executor from there.
template <typename Token>
auto async_transfer(std::weak_ptr<Engine> weak_engine, std::shared_ptr<Transfer> transfer,
                    Token&& token) {
  return asio::async_initiate<Token, void(HttpResult)>(
      [weak_engine, transfer](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto& context = asio::query(executor, asio::execution::context);
        std::shared_ptr<CompletionGate> gate = asio::use_service<CompletionService>(context).gate();
        // std::function needs copyable contents, whereas the handler of an awaiting coroutine can
        // only be moved; sharing it solves that.
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        // Runs on the handler's side. It clears the slot first, so that a later cancellation
        // signal does not reach for this finished transfer and the resumed task can use the slot
        // again.
        auto resume = [slot](auto& awaiting, HttpResult result) mutable {
          if (slot.is_connected()) slot.clear();
          (*awaiting)(std::move(result));
        };
        CompletionGate::Pending pending;
        // A strand is reached through its own type: a copy of the handler's executor dropped on
        // the worker shows up as a race when the task drops the last one.
        pending.deliver = [shared_handler, resume, plain = runtime::plain_executor(executor),
                           strand = runtime::held_strand(executor)](HttpResult result) mutable {
          // Moving the handler out makes deliver usable once, and lets the last reference end with
          // the posted work rather than on the transfer thread.
          auto run = [awaiting = std::move(shared_handler), resume,
                      result = std::move(result)]() mutable {
            resume(awaiting, std::move(result));
          };
          if (strand) {
            runtime::post_onto_strand(*strand, std::move(run));
          } else {
            asio::post(plain, std::move(run));  // the handler's own executor
          }
        };
        // Holds the engine weakly: a waiting entry must not keep a client alive that its owner has
        // dropped.
        pending.cancel = [weak_engine, id = transfer->id] {
          if (auto alive = weak_engine.lock()) alive->cancel(id);
        };
        const std::uint64_t ticket = gate->next_ticket();
        // Opened before the transfer is handed over, so a fast completion finds its ticket. On
        // refusal nothing is submitted, and the handler is destroyed without being resumed.
        if (!gate->open(ticket, std::move(pending))) return;  // the context is shutting down
        // Captures the gate but not the transfer, which would otherwise own itself through its own
        // completion.
        transfer->complete = [gate, ticket](HttpResult result) {
          gate->complete(ticket, std::move(result));
        };
        // The strong reference lasts until submit() has returned. If the client is already gone,
        // the error takes the same posted route as any other result.
        auto engine = weak_engine.lock();
        if (!engine) {
          transfer->complete(
              std::unexpected(HttpError{HttpError::Kind::Shutdown, "HTTP client is shut down"}));
          return;
        }
        // Assigned before submit(): afterwards the transfer may finish at once, and resume() could
        // touch the slot from another thread at the same time.
        if (slot.is_connected()) {
          slot.assign([weak_engine, id = transfer->id](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto alive = weak_engine.lock()) alive->cancel(id);
          });
        }
        engine->submit(transfer);
      },
      token);
}

// Owns the engine; async_transfer() gets only a weak reference, so a running request does not
// prolong it. Dropping the client stops the thread, and open requests end with Shutdown.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // The request is taken by value so that the coroutine owns it. A request that prepare() refuses
  // returns its error without involving the transfer thread.
  runtime::Task<HttpResult> request(HttpRequest request) override {
    auto prepared = engine_->prepare(std::move(request));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    co_return co_await async_transfer(engine_, std::move(*prepared), asio::use_awaitable);
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

// prepare() sends these names as the verb of PUT, PATCH and DELETE, so their spelling goes out on
// the wire.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

// The view points into this response and is valid only while its headers stay unchanged. A present
// but empty header gives an empty view, not nullopt.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::string_view http_error_kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::InvalidRequest:
      return "InvalidRequest";
    case HttpError::Kind::Connect:
      return "Connect";
    case HttpError::Kind::Tls:
      return "Tls";
    case HttpError::Kind::Timeout:
      return "Timeout";
    case HttpError::Kind::Cancelled:
      return "Cancelled";
    case HttpError::Kind::TooLarge:
      return "TooLarge";
    case HttpError::Kind::Redirect:
      return "Redirect";
    case HttpError::Kind::Transport:
      return "Transport";
    case HttpError::Kind::Shutdown:
      return "Shutdown";
  }
  return "Transport";
}

// Puts the kind's name in front of the text that display() returns alone.
std::string HttpError::debug() const {
  return base::debug_variant(http_error_kind_name(kind), message);
}

std::expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(HttpClientOptions options) {
  auto engine = std::make_shared<Engine>(std::move(options));
  // On failure the engine is released here, and its destructor frees what start() had already
  // created.
  if (auto started = engine->start(); !started) return std::unexpected(started.error());
  return std::make_shared<CurlHttpClient>(std::move(engine));
}

}  // namespace murmurscope::net
