// The release description an update endpoint serves, and the version texts in it: never a
// crash; a description read for Linux came from its own platform entry, never the top-level
// form; a version that reads writes back to the same text; and versions order consistently.
#include <compare>

#include "base/json.h"
#include "base/semver.h"
#include "fuzz_support.h"
#include "shell/plugins/updater/release.h"

using namespace murmurscope;
using base::SemVer;

namespace {

std::strong_ordering reversed(std::strong_ordering order) {
  if (order < 0) return std::strong_ordering::greater;
  if (order > 0) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

void check_versions(std::string_view first, std::string_view second) {
  auto a = SemVer::parse(first);
  auto b = SemVer::parse(second);
  if (a) {
    fuzz::require(a->to_string() == first, "a version does not write back to its own text");
    fuzz::require(base::compare_with_build(*a, *a) == 0, "a version differs from itself");
  }
  if (!a || !b) return;
  fuzz::require((*a <=> *b) == reversed(*b <=> *a), "precedence is not antisymmetric");
  fuzz::require(base::compare_with_build(*a, *b) == reversed(base::compare_with_build(*b, *a)),
                "the update order is not antisymmetric");
  if ((*a <=> *b) != 0)
    fuzz::require(base::compare_with_build(*a, *b) == (*a <=> *b),
                  "build metadata overturned precedence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  if (auto document = base::parse_json_strict(text)) {
    for (std::string_view target : {"linux-x86_64", "windows-x86_64"}) {
      auto release = shell::plugins::updater::parse_release(*document, target);
      if (!release) continue;
      fuzz::require(release->version.to_string() == release->version_text,
                    "a release's version is not the text it was read from");
      if (target.starts_with("linux")) {
        auto platforms = document->find("platforms");
        fuzz::require(
            platforms != document->end() && platforms->is_object() && platforms->contains(target),
            "a Linux release was read from outside its own platform entry");
      }
    }
  }
  auto newline = text.find('\n');
  check_versions(text.substr(0, newline),
                 newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1));
  return 0;
}
