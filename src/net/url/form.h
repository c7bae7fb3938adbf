// application/x-www-form-urlencoded, as browsers read and write it. Decoding is lenient ("+"
// is a space, a bad "%" escape stays as it is, invalid UTF-8 becomes U+FFFD); encoding keeps
// ASCII letters, digits and "*-._", writes a space as "+" and every other byte as "%XX".
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurscope::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Pairs in order; empty pieces between "&" are skipped; a piece without "=" has an empty value.
FormPairs parse_form(std::string_view query);

std::string form_encode(std::string_view text);
// "k=v&k2=v2" without a leading "?".
std::string encode_form(const FormPairs& pairs);

}  // namespace murmurscope::net
