// The sign-in callback as the loopback server hands it over (the request target's query, read
// by the form codec, last value of a key winning): never a crash, and no result with another
// state than this sign-in's reaches the waiting sign-in.
#include <boost/asio/io_context.hpp>

#include "fuzz_support.h"
#include "net/url/form.h"
#include "oauth/server.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  static boost::asio::io_context io;
  static const oauth::OAuthServerOptions options{.site_url = "https://site.example",
                                                 .expected_state = "n0nce-of-this-sign-in"};
  auto target = fuzz::as_text(data, size);
  std::string_view query = target.substr(
      target.find('?') == std::string_view::npos ? target.size() : target.find('?') + 1);
  std::map<std::string, std::string> values;
  for (auto& [key, value] : net::parse_form(query)) values[key] = std::move(value);

  oauth::ResultChannel results(io, 1);
  oauth::CallbackLogs logs;
  auto page = oauth::oauth_callback(values, results, options, logs);
  fuzz::require(page.status == 200, "the callback answered something other than its page");
  bool delivered = false;
  results.try_receive([&](boost::system::error_code, oauth::OAuthCallbackResult result) {
    delivered = true;
    fuzz::require(result.state == options.expected_state,
                  "a callback with another state reached the sign-in");
  });
  if (values.count("state") == 0 || values["state"] != options.expected_state)
    fuzz::require(!delivered, "a callback without this sign-in's state was delivered");
  return 0;
}
