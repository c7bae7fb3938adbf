/*
 * Turns the JSON description from an update endpoint into a RemoteRelease for one target.
 * parse_release reads the version and the optional texts from the top level, then picks the object
 * that holds the address and signature, either the target's platform entry or the document itself.
 * The two helpers report a missing or mistyped field as an error text, and the first such error
 * ends the reading. Neither the address nor the signature is checked here beyond being a text.
 */
#include "shell/plugins/updater/release.h"

#include <fmt/format.h>

#include "base/error.h"

namespace murmurscope::shell::plugins::updater {
namespace {

std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                     std::string_view key) {
  auto found = object.find(key);
  // Absent and null both give an empty optional, which is a success; only a value of another type
  // is an error.
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(fmt::format("\"{}\" is not a text", key));
  return found->get<std::string>();
}

std::expected<std::string, std::string> required_text(const nlohmann::json& object,
                                                      std::string_view key,
                                                      std::string_view where) {
  auto found = object.find(key);
  // Null is refused here like any other type, but an empty text passes.
  if (found == object.end() || !found->is_string()) {
    return std::unexpected(fmt::format("{} has no text \"{}\"", where, key));
  }
  return found->get<std::string>();
}

}  // namespace

std::expected<RemoteRelease, std::string> parse_release(const nlohmann::json& document,
                                                        std::string_view target) {
  if (!document.is_object()) return std::unexpected("the release description is not a JSON object");
  RemoteRelease release;
  release.raw = document;
  auto version = required_text(document, "version", "the release description");
  if (!version) return std::unexpected(version.error());
  release.version_text = *version;
  auto parsed = base::SemVer::parse(*version);
  if (!parsed)
    return std::unexpected(fmt::format("the release version {} is not valid: {}",
                                       base::debug_quote(*version), parsed.error()));
  release.version = std::move(*parsed);

  auto notes = optional_text(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(document, "pub_date");
  if (!date) return std::unexpected(date.error());
  release.pub_date = std::move(*date);

  // `entry` and `where` move together, so that an error names the object that was really read.
  const nlohmann::json* entry = &document;
  std::string where = "the release description";
  auto platforms = document.find("platforms");
  // "platforms": null counts as no platforms at all.
  const bool has_platforms = platforms != document.end() && !platforms->is_null();
  if (!has_platforms && !target.starts_with("windows-"))
    return std::unexpected(fmt::format("the release offers nothing for the platform {}", target));
  // Once platforms are listed, a Windows target needs its own entry as well: with only
  // "linux-x86_64" listed, "windows-x86_64" gets an error even when the top level has a "url".
  if (has_platforms) {
    if (!platforms->is_object()) return std::unexpected("\"platforms\" is not an object");
    auto found = platforms->find(target);
    if (found == platforms->end()) {
      return std::unexpected(fmt::format("the release offers nothing for the platform {}", target));
    }
    if (!found->is_object())
      return std::unexpected(fmt::format("the platform entry {} is not an object", target));
    entry = &*found;
    where = fmt::format("the platform entry {}", target);
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  release.download_url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace murmurscope::shell::plugins::updater
