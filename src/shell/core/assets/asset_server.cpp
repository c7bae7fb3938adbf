#include "shell/core/assets/asset_server.h"

#include <array>
#include <optional>
#include <utility>

#include "log_pipeline/log.h"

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

constexpr std::string_view kOctetStream = "application/octet-stream";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

AssetResponse plain(int status, std::string_view text) {
  return {status, "text/plain", std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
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
  if (const auto end = request_path.find_first_of("?#"); end != std::string_view::npos) {
    request_path = request_path.substr(0, end);
  }

  std::string decoded;
  decoded.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      if (i + 2 >= request_path.size()) return std::nullopt;
      const int high = hex_value(request_path[i + 1]);
      const int low = hex_value(request_path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Checked after decoding, so "%00" and "%5C" are refused like the raw characters.
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }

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
    return {200, std::string(mime_type_for(file->path)), std::move(*body)};
  }
  return plain(404, "Not Found");
}

}  // namespace murmurscope::shell
