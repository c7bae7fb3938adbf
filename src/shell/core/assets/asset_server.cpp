/*
 * Answers a request path with an embedded file and adds the page values to HTML. serve() first
 * reduces the path to a plain absolute one, then looks up a short list of candidate names in the
 * embedded files and decompresses the first that exists. The content type follows from the name of
 * the file found. HTML bodies then pass through with_page_values, which inserts the settings
 * element near the start of the head, and receive the policy header if one is set.
 */
#include "shell/core/assets/asset_server.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/html_text.h"
#include "log_pipeline/log.h"
#include "net/url/percent_encoding.h"

namespace murmurscope::shell {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::core::assets";
constexpr std::string_view kIndex = "/index.html";

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array kMimeTypes{
    MimeEntry{"html", "text/html"},       MimeEntry{"htm", "text/html"},
    MimeEntry{"js", "text/javascript"},   MimeEntry{"mjs", "text/javascript"},
    MimeEntry{"css", "text/css"},         MimeEntry{"png", "image/png"},
    MimeEntry{"svg", "image/svg+xml"},    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"}, MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ico", "image/x-icon"},
};

// The answer for a name without an extension or with one that the table lacks.
constexpr std::string_view kOctetStream = "application/octet-stream";

// Changes ASCII letters only and ignores the locale, which suits tag names and file extensions.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

AssetResponse plain(int status, std::string_view text) {
  return {status, "text/plain", std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::size_t head_content_start(std::string_view html);

// Where the page values go: just after "<head…>" and the character set declaration that opens
// it (which must stay in the page's first bytes), or at the start.
std::size_t insertion_point(std::string_view html) {
  std::size_t at = head_content_start(html);
  // Only the first thing after the head tag is examined. For "<head>", a newline and "<meta
  // charset="utf-8">", at is 6, next is 7, the closing ">" is at 28 and the result is 29. A
  // charset declared later in the head does not move the insertion point.
  std::size_t next = html.find_first_not_of(" \t\r\n", at);
  if (next == std::string_view::npos) return at;
  // Without a ">" the count becomes huge and substr stops at the end of the page; the second find
  // below then rejects the unfinished tag.
  const std::string_view tag = html.substr(next, html.find('>', next) - next);
  if (tag.size() > 5 && equals_ignoring_case(tag.substr(0, 5), "<meta")) {
    std::string lowered(tag);
    for (char& c : lowered) c = lower(c);
    if (lowered.find("charset") != std::string::npos &&
        html.find('>', next) != std::string_view::npos)
      return html.find('>', next) + 1;
  }
  return at;
}

std::size_t head_content_start(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::string_view rest = html.substr(at + 1);
    if (rest.size() < 5 || !equals_ignoring_case(rest.substr(0, 4), "head")) continue;
    const char after = rest[4];
    // The character after the name must end it, so that "<header>" is not taken for the head.
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
    const auto close = html.find('>', at);
    // A head tag that never closes counts as no head, and the values go to the start of the page.
    return close == std::string_view::npos ? 0 : close + 1;
  }
  return 0;
}

}  // namespace

std::string with_page_values(std::string_view html, const PageValues& values) {
  std::string inserted;
  if (!values.settings_json.empty()) {
    inserted += fmt::format(R"(<meta name="{}" content=")", kPageSettingsMetaName);
    // JSON is full of double quotes; unescaped, the first one would end the content attribute.
    inserted += base::escape_html_attribute(values.settings_json);
    inserted += "\">";
  }
  const std::size_t at = insertion_point(html);
  std::string page;
  page.reserve(html.size() + inserted.size());
  page.append(html.substr(0, at));
  page += inserted;
  page.append(html.substr(at));
  return page;
}

std::string_view mime_type_for(std::string_view path) {
  // Directories are cut off first, so the dot in "/v1.2/readme" is not read as the start of an
  // extension. The last dot counts: "app.min.JS" gives "JS" and thus text/javascript.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  const std::string_view extension = name.substr(dot + 1);
  for (const MimeEntry& entry : kMimeTypes) {
    if (equals_ignoring_case(entry.extension, extension)) return entry.mime;
  }
  return kOctetStream;
}

std::optional<std::string> normalize_request_path(std::string_view request_path) {
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the path. For
  // example, "/a/%2e%2e/b//c?x=1" is cut to "/a/%2e%2e/b//c", decoded to "/a/../b//c" and reduced
  // to "/b/c".
  if (const auto end = request_path.find_first_of("?#"); end != std::string_view::npos) {
    request_path = request_path.substr(0, end);
  }

  std::string decoded;
  decoded.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // Both digits must lie inside the path: in "/%4" the sign is at 1 and 1 + 2 reaches the size
      // 3, so the path is refused.
      if (i + 2 >= request_path.size()) return std::nullopt;
      const int high = net::hex_digit_value(request_path[i + 1]);
      const int low = net::hex_digit_value(request_path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Checked after decoding, so "%00" and "%5C" are refused like the raw characters.
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }

  // Splitting works on the decoded text, so "%2F" separates segments and "%2e%2e" climbs like
  // "..". The segments are views into decoded, which must stay unchanged until they are joined.
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }

  std::string normalized;
  for (const std::string_view segment : segments) {
    normalized += '/';
    normalized += segment;
  }
  if (normalized.empty()) normalized = "/";
  return normalized;
}

AssetResponse AssetServer::serve(std::string_view request_path) const {
  const std::optional<std::string> path = normalize_request_path(request_path);
  if (!path) return plain(400, "Bad Request");

  std::array<std::string, 4> candidates;
  std::size_t count = 0;
  candidates[count++] = *path;
  // For the root, the two derived names would be "/.html" and "//index.html", so only "/" and the
  // index page are tried.
  if (*path != "/") {
    candidates[count++] = *path + ".html";
    candidates[count++] = *path + "/index.html";
  }
  candidates[count++] = std::string(kIndex);

  for (std::size_t i = 0; i < count; ++i) {
    const EmbeddedFile* file = files_.find(candidates[i]);
    if (file == nullptr) continue;
    std::optional<std::vector<std::uint8_t>> body = brotli_decompress(file->stored);
    if (!body) {
      // A damaged entry is a build fault; answering with another page would hide it.
      log::error(kTarget, "Embedded file {} does not decompress", file->path);
      return plain(500, "Internal Server Error");
    }
    // The type comes from the file found, not from the request: "/auth" answered by "/index.html"
    // is sent as text/html.
    AssetResponse response{200, std::string(mime_type_for(file->path)), std::move(*body)};
    if (response.mime == "text/html") {
      const std::string_view html(reinterpret_cast<const char*>(response.body.data()),
                                  response.body.size());
      // The page is built in a string of its own because html is a view into the body that the
      // next line overwrites.
      std::string page = with_page_values(html, pages_);
      response.body.assign(page.begin(), page.end());
      if (!pages_.content_security_policy.empty())
        response.headers.emplace_back("Content-Security-Policy", pages_.content_security_policy);
    }
    return response;
  }
  // Reached only when the table has no "/index.html", since that is the last candidate for any
  // valid path.
  return plain(404, "Not Found");
}

}  // namespace murmurscope::shell
