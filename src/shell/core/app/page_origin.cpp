/*
 * Tells whether an address lies in the shell's own origin, builds the address a window loads, and
 * makes and compares page secrets. The functions share no state; the origin test and the address
 * builder both work from kAppOrigin, so what page_address() builds for an interface path passes
 * is_app_page_url().
 */
#include "shell/core/app/page_origin.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>
#include <sys/random.h>

namespace murmurscope::shell {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_app_page_url(std::string_view url) {
  if (url.size() < kAppOrigin.size()) return false;
  if (!equal_ignoring_case(url.substr(0, kAppOrigin.size()), kAppOrigin)) return false;
  if (url.size() == kAppOrigin.size()) return true;
  char next = url[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string page_address(const WindowConfig& config) {
  if (config.url_is_external()) return config.url;
  std::string_view path = config.url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, path);
}

std::string new_page_secret() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  // getrandom() may be interrupted by a signal or fill only part of the buffer, so each round asks
  // for what is left.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the kernel gave no random bytes for a page secret");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string text;
  text.reserve(64);
  for (auto byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A differing pair sets a bit that later pairs cannot clear: 'a' ^ 'b' leaves 0x03.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace murmurscope::shell
