/*
 * Makes the program the user's default handler for a list of URL schemes. register_schemes()
 * checks each scheme and turns it into a MIME type, writes one desktop entry that lists them all,
 * waits for GIO to find that entry, then sets it as the default for one type after another. The
 * entry has to be on disk before GIO is asked, since GIO loads it from there.
 */
#include "shell/linux/xdg_deep_link_registrar.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "log_pipeline/log.h"
#include "shell/linux/desktop_entry.h"
#include "shell/linux/gerror_text.h"

namespace murmurscope::shell::linux {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::deep_link";

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace

bool is_valid_scheme(std::string_view scheme) {
  // front() below is undefined on an empty view, so this test comes first.
  if (scheme.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme.front())) return false;
  // For example "a+b" and "x-1" pass, while "1x" fails on its first character and "a:b" on the
  // colon.
  return std::all_of(scheme.begin(), scheme.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

XdgDeepLinkRegistrar::XdgDeepLinkRegistrar(Options options) : options_(std::move(options)) {}

std::string XdgDeepLinkRegistrar::desktop_id() const {
  return options_.identifier + "-handler.desktop";
}

std::filesystem::path XdgDeepLinkRegistrar::desktop_file_path() const {
  return std::filesystem::path(g_get_user_data_dir()) / "applications" / desktop_id();
}

std::expected<void, std::string> XdgDeepLinkRegistrar::register_schemes(
    std::span<const std::string> schemes) {
  if (schemes.empty()) return {};
  std::vector<std::string> types;
  // The whole list is checked before anything is written, so one bad scheme leaves both the entry
  // and the defaults untouched.
  for (const auto& scheme : schemes) {
    if (!is_valid_scheme(scheme))
      return std::unexpected(fmt::format("\"{}\" is not a URL scheme", scheme));
    types.push_back("x-scheme-handler/" + lower(scheme));
  }
  // Each type ends in a semicolon, the last one too: "Foo" and "bar" give
  // "x-scheme-handler/foo;x-scheme-handler/bar;".
  std::string mime_types;
  for (const auto& type : types) mime_types += type + ";";

  // The " %u" is added after quoting, so it stays a field code that the launcher replaces with the
  // address and does not become part of the program's path.
  DesktopEntry entry = {
      {"Type", "Application"},
      {"Name", options_.product_name},
      {"Exec", quote_exec_argument(options_.executable.string()) + " %u"},
      {"Terminal", "false"},
      {"NoDisplay", "true"},
      {"MimeType", mime_types},
  };
  const auto path = desktop_file_path();
  if (auto written = write_desktop_entry(path, entry); !written) return written;

  // By desktop id, so that mimeapps.list names the entry itself; GIO would otherwise save a copy
  // of a file it cannot name under a made-up id. GIO learns of a new file in a folder it has read
  // before through a file monitor, a moment later.
  GDesktopAppInfo* info = nullptr;
  // The lookup runs before the clock is read, so an entry GIO already knows costs no wait.
  // Otherwise the calling thread sleeps in 20 ms steps, at most about 100 of them in the 2
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((info = g_desktop_app_info_new(desktop_id().c_str())) == nullptr &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Last resort when the id is still unknown: load the file by its path.
  if (info == nullptr) info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) return std::unexpected(fmt::format("GIO cannot read {}", path.string()));
  // Releases the reference on the error return inside the loop as well as at the end.
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> owned(info, &g_object_unref);
  // Stops at the first type that fails; defaults already set for earlier types stay set, and so
  // does the written entry.
  for (const auto& type : types) {
    GError* error = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      std::string text = take_gerror_text(error);
      return std::unexpected(
          fmt::format("cannot make {} the handler of {}: {}", desktop_id(), type, text));
    }
  }
  log::info(kTarget, "Registered {} as the handler of {}", path.string(), mime_types);
  return {};
}

}  // namespace murmurscope::shell::linux
